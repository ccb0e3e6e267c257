// The new command set: 12-byte blocks through the control pipe, typed reads and sends. One table
// entry per opcode (where its block holds the data phase and the fault key, its handler) and one
// per data type of the typed reads and sends; a code no table lists is refused.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <string>

#include "CommandTable.h"
#include "EngineOpcodes.h"
#include "enginesim/Engine.h"

namespace enginesim {

namespace {
// The length byte counts the header itself: Header4(36) gives 0, 0, 0, 36 and then 32 zero bytes.
// It is one byte wide, so it can state totals up to 255.
Bytes Header4(std::size_t total) {
  Bytes b(total, 0);
  if (total >= 4) b[3] = static_cast<std::uint8_t>(total);
  return b;
}
}  // namespace

// ExecuteNew finds the opcode in kCommands and passes the handler a Call. The typed opcodes go
// back through Engine::ReadTyped and Engine::SendTyped, which search kReads or kSends and pass a
// Typed. The handlers are static and keep their state in the Engine, so a value set by a send,
// such as the tray height, shows up in a later read.
struct Engine::NewSet {
  // One command as its handler sees it.
  struct Call {
    // These are references, so a Call is valid just for the duration of the handler it is passed
    // to.
    Engine& e;
    const Bytes& blk;
    const Bytes& d;  // data-out
  };
  // One typed read or send: its data type, the length its block gives, the data sent.
  struct Typed {
    Engine& e;
    std::uint16_t type;
    // For a read this is the length the host asks for. For a send, SendTyped has already checked
    // that it equals d.size(), so a handler that tests length first may index d up to it.
    std::uint32_t length;
    // Empty for reads.
    const Bytes& d;

    // Whether the data begins with these bytes (-1: any value).
    bool Begins(std::initializer_list<int> expect) const {
      // Data shorter than the pattern fails the match instead of being read past its end. A -1
      // position is skipped without any test, so {-1, -1, 2, 0x44, 0, 0} first looks at byte 2.
      std::size_t i = 0;
      for (int v : expect) {
        if (v >= 0 && (i >= d.size() || d[i] != v)) return false;
        ++i;
      }
      return true;
    }
    // The block stays the last one sent with its data type.
    void Keep() const { e.sent_[type] = d; }
  };

  // Status 2 with this sense; a refused read still hands over a byte.
  static Result Refused(const Sense& s, const std::string& why, std::size_t dataBytes = 0) {
    // Building a refusal changes nothing in the engine, so handlers return it before they touch
    // any state.
    Result r;
    r.check = true;
    r.sense = s;
    r.note = why;
    r.data.assign(dataBytes, 0);
    return r;
  }
  static Result ReadRefused(const Sense& s, const std::string& why) { return Refused(s, why, 1); }

  // Commands.

  static Result Inquiry(const Call& c) {
    Engine& e = c.e;
    Result r;
    Bytes inq = BuildNewInquiry(e.profile_);
    // The revision fills bytes 152 to 155, hence the size test of 156. With a revision that isn't
    // 4 characters long, the text from the builder stays.
    if (e.revision_.size() == 4 && inq.size() >= 156) PutText(&inq[152], 4, e.revision_);
    // Patches come after the revision, so a profile can override those bytes too. Offsets beyond
    // the record are ignored.
    for (auto [off, v] : e.profile_.inquiryPatch)
      if (off < inq.size()) inq[off] = v;
    // Cuts the record to the allocation length in byte 10 and never pads it. An allocation of 0
    // gives an empty reply.
    inq.resize(std::min<std::size_t>(inq.size(), c.blk[10]));
    r.data = inq;
    r.note = "inquiry";
    return r;
  }

  static Result RequestSense(const Call& c) {
    Engine& e = c.e;
    // Polling reports the unit's present state and leaves lastSense_ for a later collect.
    if (c.blk[11] == 1) return e.Poll();
    Result r;
    // Collecting sense clears it, so the value and the flag are both taken before the reset. A
    // second collect in a row reports no condition.
    Sense s = e.lastSense_.value_or(Sense{});
    bool condition = e.lastSense_.has_value();
    e.lastSense_.reset();
    s.asByte = e.CurrentBytesPerLine();
    r.data = EncodeNewSense(s, condition);
    r.note = "collect: " + s.Text();
    return r;
  }

  static Result SetWindow(const Call& c) {
    Result r;
    std::string why;
    // The window is replaced after a successful parse, so a refused one leaves the previous window
    // in force.
    auto w = ParseNewWindow(c.d, &why);
    if (!w) return Refused(cond::InvalidParameter(), "window refused: " + why);
    c.e.window_ = *w;
    r.note = "window " + w->Describe();
    return r;
  }

  static Result ReserveUnit(const Call& c) { return c.e.ReserveUnit(c.blk[11]); }
  static Result ReleaseUnit(const Call& c) { return c.e.ReleaseUnit(c.blk[11]); }

  static Result StatusPage(const Call& c) {
    Engine& e = c.e;
    Result r;
    // Byte 9 picks the page: 0 is a 5-byte media page and 3 a 36-byte page, both with their value
    // in byte 4.
    if (c.blk[9] == 0) {
      r.data.assign(5, 0);
      r.data[4] = e.tray_.empty() ? 0 : 0x01;
      r.note = e.tray_.empty() ? "media: tray empty" : "media: sheet in tray";
    } else if (c.blk[9] == 3) {
      r.data.assign(36, 0);
      r.data[4] = e.dfSelection_;
      r.note = "double-feed selection " + std::to_string(e.dfSelection_);
    } else {
      return Refused(cond::InvalidField(), "unknown status page");
    }
    return r;
  }

  // The type is at bytes 3 and 4 and the length at bytes 7 to 10, both big-endian. These offsets
  // must agree with kTypedType and kTypedLength, which describe the same fields to the table.
  static Result ReadTyped(const Call& c) { return c.e.ReadTyped(GetBe16(&c.blk[3]), GetBe32(&c.blk[7])); }
  static Result SendTyped(const Call& c) { return c.e.SendTyped(GetBe16(&c.blk[3]), GetBe32(&c.blk[7]), c.d); }

  static Result FirmwareReset(const Call& c) {
    Engine& e = c.e;
    Result r;
    // Ends the page and the job and forgets a condition deferred to the next poll. The flags in
    // unit_ are not touched here, so an open cover is still reported afterwards.
    e.DropPage();
    e.pageOpen_ = false;
    e.reserved_ = false;
    e.deferred_ = Deferred::kNone;
    r.note = "firmware reset";
    return r;
  }

  // Typed reads.

  static Result Image(const Typed& t) { return t.e.ImageRead(t.length); }

  static Result CalibrationFormat(const Typed&) {
    Result r;
    Bytes& b = r.data;
    // Offsets below are written as 4 + n, where n counts from the end of the header.
    b = Header4(36);
    PutBe16(&b[4], 5104);
    // These bytes hold their own position: payload byte 2 is 2, and so on up to byte 8, which is
    // 8.
    for (int i = 2; i <= 8; ++i) b[4 + i] = static_cast<std::uint8_t>(i);
    // Six 16-bit values lie back to back from payload byte 9 to byte 20, so they start at odd
    // offsets. Payload byte 21 stays zero before the next pair.
    for (int off : {9, 11, 13, 15, 17, 19}) PutBe16(&b[4 + off], 0x3000);
    PutBe16(&b[4 + 22], 600);
    PutBe16(&b[4 + 24], 600);
    r.note = "calibration format";
    return r;
  }

  static Result Nvm(const Typed& t) {
    Engine& e = t.e;
    Result r;
    Bytes& b = r.data;
    // The profile decides between a 4-byte header with a one-byte total and a 5-byte header with a
    // 16-bit total at bytes 3 and 4. Both totals include the header.
    if (e.profile_.nvmShortHeader) {
      b.assign(4, 0);
      b[3] = static_cast<std::uint8_t>(4 + kNvmSize);
    } else {
      b = {0, 0, 2, 0, 0};
      PutBe16(&b[3], 5 + kNvmSize);
    }
    b.insert(b.end(), e.nvm_.begin(), e.nvm_.end());
    r.note = "NVM";
    return r;
  }

  static Result CalibrationStep(const Typed& t) {
    Engine& e = t.e;
    // CalibrationStart must come first, and again after a finished run, because the last step
    // clears calibrating_.
    if (!e.calibrating_) return ReadRefused(cond::SequenceError(), "calibration step without a start");
    Result r;
    Bytes& b = r.data;
    b = Header4(8);
    // Reading the record is what performs a step. The count goes up first, so with 3 steps in the
    // profile the reads return 2, 1 and 0, and a fourth is refused.
    ++e.calibrationDone_;
    // The minimum keeps the subtraction from going below zero once the done count passes the
    // profile's number.
    b[4] = static_cast<std::uint8_t>(e.profile_.calibrationSteps -
                                     std::min(e.calibrationDone_, e.profile_.calibrationSteps));
    if (b[4] == 0) e.calibrating_ = false;
    r.note = "calibration step " + std::to_string(e.calibrationDone_);
    return r;
  }

  static Result CalibrationStepCount(const Typed& t) {
    Result r;
    Bytes& b = r.data;
    b = Header4(8);
    std::uint16_t n = t.e.profile_.calibrationSteps;
    // The count is sent one hex digit per byte, highest first: 300 is 0x012C and goes out as 0, 1,
    // 2, 12.
    for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<std::uint8_t>((n >> (12 - 4 * i)) & 0xF);
    r.note = "calibration step count " + std::to_string(n);
    return r;
  }

  static Result Background(const Typed& t) {
    Engine& e = t.e;
    // The limit is twice the current bytes per line. The maximum with 1 still lets a read of up to
    // 2 bytes through when the line width is 0.
    if (t.length > std::max<std::uint32_t>(e.CurrentBytesPerLine(), 1) * 2)
      return ReadRefused(cond::BadLength(), "background read longer than a line");
    Result r;
    // Even reads give the front value and odd ones the back. ReserveUnit zeroes the counter when a
    // new job starts, so a job begins with the front; a refused read does not advance it.
    std::uint8_t v = e.backgroundReads_ % 2 == 0 ? kBackgroundFront : kBackgroundBack;
    ++e.backgroundReads_;
    r.data.assign(t.length, v);
    r.note = v == kBackgroundFront ? "background front" : "background back";
    return r;
  }

  static Result Lamp(const Typed& t) {
    Result r;
    r.data = Header4(5);
    // The old set also serves this record, through OldSet::Record, which strips the header and
    // leaves this one byte.
    r.data[4] = t.e.unit_.lamp;
    r.note = "lamp " + std::to_string(t.e.unit_.lamp);
    return r;
  }

  static Result ButtonStatus(const Typed& t) {
    Result r;
    r.data = Header4(20);
    // Returns at byte 10 the function number that an LED send stored.
    r.data[4 + 6] = t.e.functionNumber_;
    r.note = "button status";
    return r;
  }

  static Result TransferMode(const Typed& t) {
    Engine& e = t.e;
    Result r;
    Bytes& b = r.data;
    int mode = 0;
    std::uint32_t lines = 16;
    // No window or a one-sided one gives mode 0. A two-sided window gives 3, or 6 with JPEG.
    if (e.window_ && e.window_->TwoSided()) mode = e.window_->Jpeg() ? 6 : 3;
    // A test may make a one-sided window report any mode too.
    if (e.window_ && e.forcedMode_ >= 0) {
      mode = e.forcedMode_;
      lines = e.forcedLines_;
    }
    // Records what the host was told, forced values included, rather than what the window alone
    // would give.
    e.reportedMode_ = mode;
    e.reportedLines_ = lines;
    b = Header4(7);
    b[4] = static_cast<std::uint8_t>(mode);
    PutBe16(&b[5], lines);
    r.note = "transfer mode " + std::to_string(mode);
    return r;
  }

  static Result TrayAbility(const Typed& t) {
    Result r;
    r.data = Header4(32);
    // The last two bytes of the record, holding the value stored by the tray height send.
    PutBe16(&r.data[30], t.e.trayHeight_);
    r.note = "tray ability";
    return r;
  }

  static Result DisplayStringHeader(const Typed& t) {
    const Profile& p = t.e.profile_;
    // Bit 0x10 of b96 gates both display-string reads, so a host sees either the pair or neither.
    if (!(p.b96 & 0x10)) return ReadRefused(cond::InvalidField(), "no display strings");
    Result r;
    Bytes& b = r.data;
    b.assign(20, 0);
    // This record has a 16-bit length at bytes 0 and 1, so Header4 does not fit it.
    PutBe16(&b[0], 20);
    PutBe32(&b[4], 1);
    // Counts the profile's own strings. Those sent by the host go to displayStrings_ and don't
    // appear here.
    PutBe16(&b[8], static_cast<std::uint32_t>(p.ownStrings.size()));
    r.note = "display-string header";
    return r;
  }

  static Result DisplayStrings(const Typed& t) {
    const Profile& p = t.e.profile_;
    if (!(p.b96 & 0x10)) return ReadRefused(cond::InvalidField(), "no display strings");
    Result r;
    Bytes& b = r.data;
    std::size_t n = p.ownStrings.size();
    // A 7-byte header is followed by 260 bytes per string: a 2-byte id and 258 bytes of text. Two
    // strings make 527 bytes, with the second record at byte 267. No strings leave just the
    // header.
    b.assign(7 + 260 * n, 0);
    // Bytes 0 and 1 hold the low 16 bits of the size and bytes 3 to 6 the full size. They part
    // company from 253 strings on, where the total is 65787.
    PutBe16(&b[0], static_cast<std::uint32_t>(b.size() & 0xFFFF));
    PutBe32(&b[3], static_cast<std::uint32_t>(b.size()));
    for (std::size_t i = 0; i < n; ++i) {
      std::uint8_t* rec = &b[7 + 260 * i];
      PutBe16(rec, p.ownStrings[i].id);
      PutText(rec + 2, 258, p.ownStrings[i].text);
    }
    r.note = "display strings";
    return r;
  }

  // The imprinter's records: zero-filled at their sizes, with plausible values where the host looks.
  static Result ImprinterRecord(const Typed& t) {
    Engine& e = t.e;
    // Bit 0x04 of b97 also guards ImprinterBlock, so reads and sends agree on whether an imprinter
    // exists.
    if (!(e.profile_.b97 & 0x04)) return ReadRefused(cond::InvalidField(), "no imprinter");
    Result r;
    Bytes& b = r.data;
    // The inquiry and information records share the last size, 71. A further type added to this
    // handler would get 71 too unless it is named here.
    std::size_t size = t.type == dtype::kImprinterNvm ? 521 : t.type == dtype::kInkRemaining ? 9 : 71;
    b.assign(size, 0);
    if (t.type == dtype::kImprinterInquiry) PutBe32(&b[14], 1);
    // The highest offset, 38, ends at byte 41, well inside the 71 bytes.
    if (t.type == dtype::kImprinterInformation)
      for (int off : {3, 7, 11, 15, 19, 26, 30, 34, 38}) PutBe32(&b[off], 100);
    if (t.type == dtype::kImprinterNvm) PutBe32(&b[17], e.imprinter_.printed);
    if (t.type == dtype::kInkRemaining) {
      b[7] = 80;
      b[8] = 5;
    }
    r.note = "imprinter record";
    return r;
  }

  // Typed sends (the data is taken whole before they run).

  static Result CalibrationStart(const Typed& t) {
    // Just the length is checked; the content of the block is not looked at. A start during a
    // running calibration begins the count again from 0.
    if (t.length != 8) return Refused(cond::BadLength(), "calibration start length");
    Result r;
    t.e.calibrating_ = true;
    t.e.calibrationDone_ = 0;
    r.note = "calibration started";
    return r;
  }

  static Result Gamma(const Typed& t) {
    const Bytes& d = t.d;
    // An 8-byte header plus 256 or 512 bytes of table. This test comes first because the header
    // checks below index up to d[7].
    if (t.length != 264 && t.length != 520) return Refused(cond::BadLength(), "gamma length");
    std::uint16_t ch = GetBe16(&d[5]);
    // Bytes 3 and 4 repeat the total length, header included, and bytes 5 and 6 name the channel,
    // 0 to 2, which is also the index into gamma_.
    if (GetBe16(&d[3]) != t.length || ch > 2 || d[7] != 0x10) return Refused(cond::InvalidParameter(), "gamma header");
    Result r;
    // The table is stored without its header, the same form the old set stores.
    t.e.gamma_[ch].assign(d.begin() + 8, d.end());
    r.note = "gamma channel " + std::to_string(ch);
    return r;
  }

  static Result Matrix(const Typed& t) {
    if (t.length != 22) return Refused(cond::BadLength(), "matrix length");
    // 0x16 is the total of 22; the 18 bytes after the header are what is kept.
    if (!t.Begins({0, 0, 2, 0x16})) return Refused(cond::InvalidParameter(), "matrix header");
    Result r;
    t.e.matrix_.assign(t.d.begin() + 4, t.d.end());
    r.note = "matrix";
    return r;
  }

  static Result NvmWrite(const Typed& t) {
    if (t.length != 174) return Refused(cond::BadLength(), "NVM length");
    // 0xAE is 174, the total length. The header takes 7 bytes, so 167 are stored.
    if (!t.Begins({0, 0, 2, 0, 0xAE, 0, 0x12})) return Refused(cond::InvalidParameter(), "NVM header");
    Result r;
    t.e.nvm_.assign(t.d.begin() + 7, t.d.end());
    // Saved at once, so the written NVM goes into the stored state without waiting for a page end.
    t.e.SaveState();
    r.note = "NVM written";
    return r;
  }

  static Result Firmware(const Typed& t) {
    const Bytes& d = t.d;
    // The length test must stay first: below 9 the unsigned subtraction would wrap and d[8] would
    // not exist. Bytes 3 to 6 give the payload length without the header, so a 10-byte summary
    // arrives as 19 bytes with a 10 there.
    if (t.length < 9 || !t.Begins({0, 0, 2}) || GetBe32(&d[3]) != t.length - 9 || d[7] != 0 || d[8] != 2)
      return Refused(cond::FirmwareRefused(), "firmware header");
    return t.e.FirmwareSend(d, 9);
  }

  static Result QuantisationTables(const Typed& t) {
    const Bytes& d = t.d;
    if (t.length != 132) return Refused(cond::BadLength(), "JPEG table length");
    if (!t.Begins({0, 0, 0x64, 0x84})) return Refused(cond::InvalidParameter(), "JPEG table header");
    // JPEG coding divides by these entries, so a zero is refused before either table is
    // overwritten.
    if (std::count(d.begin() + 4, d.end(), 0) != 0) return Refused(cond::InvalidParameter(), "JPEG table entry 0");
    Result r;
    auto& tables = t.e.tables_;
    // The 64 luminance entries start at byte 4 and the 64 chrominance entries at byte 68, which
    // with the header makes 132.
    std::memcpy(tables.luminance, &d[4], 64);
    std::memcpy(tables.chrominance, &d[68], 64);
    tables.set = true;
    r.note = "JPEG tables";
    return r;
  }

  static Result UltrasonicSensors(const Typed& t) {
    if (t.length != 7) return Refused(cond::BadLength(), "ultrasonic length");
    if (!t.Begins({0, 0, 1, 7})) return Refused(cond::InvalidParameter(), "ultrasonic header");
    Result r;
    // The block has no other effect here than being kept whole, header included, for its data
    // type.
    t.Keep();
    r.note = "ultrasonic sensors";
    return r;
  }

  static Result Truncation(const Typed& t) {
    if (t.length != 10) return Refused(cond::BadLength(), "truncation length");
    if (!t.Begins({0, 0, 0x64, 0x0A, 0, 1})) return Refused(cond::InvalidParameter(), "truncation header");
    Result r;
    // Head and tail truncation share this handler but are kept apart, since the data type is the
    // key.
    t.Keep();
    r.note = t.type == dtype::kTailTruncation ? "tail truncation" : "head truncation";
    return r;
  }

  static Result ImageProcessing(const Typed& t) {
    if (t.length != 68) return Refused(cond::BadLength(), "image-processing length");
    // The first two bytes may hold anything; 0x44 is the length of 68.
    if (!t.Begins({-1, -1, 2, 0x44, 0, 0})) return Refused(cond::InvalidParameter(), "image-processing header");
    Result r;
    t.Keep();
    r.note = "image-processing block";
    return r;
  }

  static Result ObjectPosition(const Typed& t) {
    const Bytes& d = t.d;
    if (t.length != 7) return Refused(cond::BadLength(), "object position length");
    // Byte 3 selects the movement. The request is recorded and noted, and neither the tray nor the
    // open page changes.
    if (!t.Begins({0, 0, 2}) || (d[3] != 1 && d[3] != 2)) return Refused(cond::InvalidParameter(), "object position code");
    Result r;
    t.Keep();
    r.note = d[3] == 1 ? "eject" : "rewind";
    return r;
  }

  static Result Led(const Typed& t) {
    if (t.length != 12) return Refused(cond::BadLength(), "LED length");
    if (!t.Begins({0, 0, 2, 0x0C})) return Refused(cond::InvalidParameter(), "LED header");
    Result r;
    // Byte 4 is what a button status read later returns.
    t.e.functionNumber_ = t.d[4];
    t.Keep();
    r.note = "function number " + std::to_string(t.d[4]);
    return r;
  }

  static Result TrayHeight(const Typed& t) {
    if (t.length != 6) return Refused(cond::BadLength(), "tray height length");
    if (!t.Begins({0, 0, 0, 6})) return Refused(cond::InvalidParameter(), "tray height header");
    Result r;
    t.e.trayHeight_ = GetBe16(&t.d[4]);
    r.note = "tray height " + std::to_string(t.e.trayHeight_);
    return r;
  }

  static Result StoreDisplayString(const Typed& t) {
    const Bytes& d = t.d;
    if (t.length != 265) return Refused(cond::BadLength(), "display string length");
    // Byte 8 is the text length. Text starts at byte 11, so the limit of 254 ends it exactly at
    // the 265th byte.
    if (d[2] != 2 || GetBe16(&d[3]) != 265 || d[8] > 254) return Refused(cond::InvalidParameter(), "display string header");
    Result r;
    std::uint16_t id = GetBe16(&d[5]);
    // Copies the stated number of bytes, embedded zeros included. A second string with the same id
    // replaces the first.
    t.e.displayStrings_[id] = std::string(reinterpret_cast<const char*>(&d[11]), d[8]);
    r.note = "display string " + std::to_string(id);
    return r;
  }

  static Result DisplayScreen(const Typed& t) {
    const Bytes& d = t.d;
    const std::uint32_t length = t.length;
    // A 10-byte header plus whole units of 1086 bytes: two units make 2182. A bare header passes
    // and stores an empty screen. Lengths under 10 are caught first because the subtraction is
    // unsigned.
    if (length < 10 || (length - 10) % 1086 != 0) return Refused(cond::BadLength(), "display screen length");
    if (d[2] != 2) return Refused(cond::InvalidParameter(), "display screen header");
    Result r;
    std::uint16_t id = GetBe16(&d[7]);
    // Wrong counts in the header are logged as a violation and the screen is still accepted, with
    // the real data length deciding what is stored.
    if (GetBe32(&d[3]) != length || d[9] != (length - 10) / 1086)
      t.e.log_.Add(0, "violation", "display screen header counts differ from the data length (kept by length)");
    t.e.screens_[id].assign(d.begin() + 10, d.end());
    r.note = "display screen " + std::to_string(id);
    return r;
  }

  static Result SelectionReset(const Typed& t) {
    if (t.length != 12) return Refused(cond::BadLength(), "selection reset length");
    if (!t.Begins({0, 0, 1, 0x0C, 1})) return Refused(cond::InvalidParameter(), "selection reset header");
    Result r;
    // Status page 3 reports 0 from here on.
    t.e.dfSelection_ = 0;
    r.note = "double-feed selection reset";
    return r;
  }

  // Sleep, power-off and ERP times, kept in the NVM.
  static Result Time(const Typed& t) {
    Engine& e = t.e;
    if (t.length != 6) return Refused(cond::BadLength(), "time length");
    if (!t.Begins({0, 0, 0, 6})) return Refused(cond::InvalidParameter(), "time header");
    Result r;
    // Offsets count from the start of the stored NVM, without any transfer header. The old set
    // writes its sleep and power-off times to the same 70 and 122.
    std::size_t off = t.type == dtype::kSleepTime ? 70 : t.type == dtype::kPowerOffTime ? 122 : 148;
    // The value stays big-endian: 15 minutes of sleep time puts 0 at offset 70 and 15 at offset
    // 71.
    e.nvm_[off] = t.d[4];
    e.nvm_[off + 1] = t.d[5];
    e.SaveState();
    r.note = "time " + std::to_string(GetBe16(&t.d[4])) + " min at NVM " + std::to_string(off);
    return r;
  }

  static Result ImprinterBlock(const Typed& t) {
    Engine& e = t.e;
    const Bytes& d = t.d;
    if (!(e.profile_.b97 & 0x04)) return Refused(cond::InvalidField(), "no imprinter");
    // At least 8 bytes are needed because byte 7 is read below. Bytes 3 to 6 must give the full
    // length, head included.
    if (t.length < 8 || d[0] != 0 || d[1] != 0 || d[2] != 1 || GetBe32(&d[3]) != t.length)
      return Refused(cond::InvalidParameter(), "imprinter head");
    Result r;
    // Every accepted block is kept whole under its type. The enable and start blocks also switch a
    // flag, on for a 1 in byte 7 and off for any other value.
    e.imprinter_.blocks[t.type] = d;
    if (t.type == dtype::kImprinterEnable) e.imprinter_.enabled = d[7] == 1;
    if (t.type == dtype::kImprinterStart) e.imprinter_.started = d[7] == 1;
    r.note = "imprinter block " + std::to_string(t.type);
    return r;
  }

  // The tables.

  using CommandHandler = CommandEntry<Result, Call>;
  using TypedHandler = TypedEntry<Result, Typed>;

  // Each field is an offset and a width in bytes. The handlers read the same offsets directly from
  // the block, so a change here needs the same change there.
  static constexpr BlockField kAllocation{10, 1};
  static constexpr BlockField kTypedLength{7, 4};
  static constexpr BlockField kTypedType{3, 2};

  // The layout tells DescribeNew where the data length and the mode, poll or type byte lie; the
  // handler does the work. An opcode without a data phase has neither DataIn nor DataOut.
  static constexpr CommandHandler kCommands[] = {
      {newop::kInquiry, BlockLayout{}.DataIn(kAllocation), Inquiry},
      {newop::kSense, BlockLayout{}.DataIn(kAllocation).PollAt({11, 1}), RequestSense},
      {newop::kSetWindow, BlockLayout{}.DataOut(kAllocation), SetWindow},
      {newop::kReserveUnit, BlockLayout{}.ModeAt({11, 1}), ReserveUnit},
      {newop::kReleaseUnit, BlockLayout{}.ModeAt({11, 1}), ReleaseUnit},
      {newop::kStatusPage, BlockLayout{}.DataIn(kAllocation).ModeAt({9, 1}), StatusPage},
      {newop::kReadTyped, BlockLayout{}.DataIn(kTypedLength).TypeAt(kTypedType), ReadTyped},
      {newop::kSendTyped, BlockLayout{}.DataOut(kTypedLength).TypeAt(kTypedType), SendTyped},
      {newop::kFirmwareReset, BlockLayout{}, FirmwareReset},
  };

  // The four imprinter records share one handler, which tells them apart by the type passed in.
  static constexpr TypedHandler kReads[] = {
      {dtype::kImage, Image},
      {dtype::kCalibrationFormat, CalibrationFormat},
      {dtype::kNvm, Nvm},
      {dtype::kCalibrationStep, CalibrationStep},
      {dtype::kCalibrationStepCount, CalibrationStepCount},
      {dtype::kBackground, Background},
      {dtype::kLamp, Lamp},
      {dtype::kButtonStatus, ButtonStatus},
      {dtype::kTransferMode, TransferMode},
      {dtype::kTrayAbility, TrayAbility},
      {dtype::kDisplayStringHeader, DisplayStringHeader},
      {dtype::kDisplayStrings, DisplayStrings},
      {dtype::kImprinterInquiry, ImprinterRecord},
      {dtype::kImprinterInformation, ImprinterRecord},
      {dtype::kImprinterNvm, ImprinterRecord},
      {dtype::kInkRemaining, ImprinterRecord},
  };

  // Types that share a handler differ in the key they are stored under, and for Time in the NVM
  // offset.
  static constexpr TypedHandler kSends[] = {
      {dtype::kCalibrationStart, CalibrationStart},
      {dtype::kGamma, Gamma},
      {dtype::kMatrix, Matrix},
      {dtype::kNvmWrite, NvmWrite},
      {dtype::kFirmware, Firmware},
      {dtype::kJpegTables, QuantisationTables},
      {dtype::kUltrasonicSensors, UltrasonicSensors},
      {dtype::kTailTruncation, Truncation},
      {dtype::kHeadTruncation, Truncation},
      {dtype::kImageProcessing, ImageProcessing},
      {dtype::kObjectPosition, ObjectPosition},
      {dtype::kLed, Led},
      {dtype::kTrayHeight, TrayHeight},
      {dtype::kDisplayString, StoreDisplayString},
      {dtype::kDisplayScreen, DisplayScreen},
      {dtype::kSelectionReset, SelectionReset},
      {dtype::kSleepTime, Time},
      {dtype::kPowerOffTime, Time},
      {dtype::kErpTime, Time},
      {dtype::kImprinterParameters, ImprinterBlock},
      {dtype::kImprinterPageSetting, ImprinterBlock},
      {dtype::kImprinterSeparatorFont, ImprinterBlock},
      {dtype::kImprinterDigitFont, ImprinterBlock},
      {dtype::kImprinterPrintOut, ImprinterBlock},
      {dtype::kImprinterDateTime, ImprinterBlock},
      {dtype::kImprinterEnable, ImprinterBlock},
      {dtype::kImprinterStart, ImprinterBlock},
      {dtype::kImprinterClean, ImprinterBlock},
  };
};

void Engine::DescribeNew(const Bytes& blk, Command& c) const {
  // Leaves the command as it was when the block is too short to hold the fields.
  if (blk.size() < 12) return;
  const NewSet::CommandHandler* h = FindEntry(NewSet::kCommands, blk[0]);
  // An unknown opcode gets an empty layout here; the refusal comes from ExecuteNew.
  DescribeBlock(h ? h->layout : BlockLayout{}, blk, c);
}

Engine::Result Engine::ExecuteNew(const Bytes& blk, const Bytes& d) {
  // The exact size is what lets the handlers index up to byte 11 without tests of their own.
  if (blk.size() != 12) return NewSet::Refused(cond::InvalidCommand(), "command block not 12 bytes");
  const NewSet::CommandHandler* h = FindEntry(NewSet::kCommands, blk[0]);
  if (!h) return NewSet::Refused(cond::InvalidCommand(), "unknown opcode");
  return h->handle({*this, blk, d});
}

// The old set calls this too, for records the two sets share.
Engine::Result Engine::ReadTyped(std::uint16_t type, std::uint32_t length) {
  const NewSet::TypedHandler* h = FindEntry(NewSet::kReads, type);
  if (!h) return NewSet::ReadRefused(cond::InvalidField(), "unknown data type");
  // Typed holds a reference, so the empty block needs a name that lives until the handler returns.
  const Bytes none;
  return h->handle({*this, type, length, none});
}

Engine::Result Engine::SendTyped(std::uint16_t type, std::uint32_t length, const Bytes& d) {
  // Any difference is refused, longer data as well as shorter. This comes before the type lookup,
  // so a wrong length with an unknown type is reported as a length error.
  if (d.size() != length) return NewSet::Refused(cond::BadLength(), "data shorter than the block says");
  const NewSet::TypedHandler* h = FindEntry(NewSet::kSends, type);
  if (!h) return NewSet::Refused(cond::InvalidField(), "unknown data type");
  return h->handle({*this, type, length, d});
}

Engine::Result Engine::Poll() {
  Result r;
  Sense s;
  // The first condition that holds wins, and those below it stay hidden until it clears.
  if (unit_.coverOpen) s = cond::CoverOpen();
  else if (unit_.locked) s = cond::Locked();
  else if (unit_.notReady) s = cond::NotReady();
  else if (unit_.busyPolls > 0) {
    --unit_.busyPolls;
    s = cond::Busy();
  } else if (unit_.jammed) s = cond::Jam();
  else if (unit_.doubleFeedAtPolls) s = cond::DoubleFeed();
  else {
    // Reached when the unit itself reports nothing. Polling does not clear the deferred condition,
    // so repeated polls give the same answer.
    switch (deferred_) {
      case Deferred::kDoubleFeed: s = cond::DoubleFeed(); break;
      case Deferred::kKey3: s = Sense::Of(3, 0, 0); break;
      case Deferred::kJam: s = cond::Jam(); break;
      case Deferred::kMisfeed: s = cond::Misfeed(); break;
      case Deferred::kNone: break;
    }
  }
  s.asByte = CurrentBytesPerLine();
  // The condition travels in the data and check stays false, so the poll itself succeeds. The old
  // set's test unit ready picks the key and codes back out of these bytes.
  r.data = EncodeNewSense(s, !s.IsNone());
  r.note = "poll: " + s.Text();
  return r;
}

Engine::Result Engine::ReserveUnit(std::uint8_t mode) {
  Result r;
  if (mode == 2) {
    // Tested before the flag is set, so reserving again within a job keeps the front and back
    // alternation going.
    if (!reserved_) backgroundReads_ = 0;
    reserved_ = true;
    r.note = "reserved for a job";
    return r;
  }
  // Mode 2 reserves the job, mode 0 starts a page within it.
  if (mode == 0) return StartPage();
  r.check = true;
  r.sense = cond::InvalidField();
  r.note = "unknown reserve mode";
  return r;
}

Engine::Result Engine::ReleaseUnit(std::uint8_t mode) {
  Result r;
  switch (mode) {
    case 0: {
      // A repeated page end succeeds without counting a sheet twice.
      if (!pageOpen_) {
        r.note = "page end with no page open";
        return r;
      }
      // The page is closed and the sheet counted before any double feed is reported, so the page
      // is over even when the command ends with a check. The code below still reads sheet_, which
      // must therefore survive these calls.
      pageOpen_ = false;
      DropPage();
      CountSheet();
      // Double feeds count just when a window is set and its bit 0x10 asks for detection.
      bool detect = window_ && (window_->doubleFeed & 0x10);
      if (sheet_.doubleFeed == DoubleFeed::kAtPageEnd && detect) {
        BumpNvm32(77);
        r.check = true;
        r.sense = cond::DoubleFeed();
        r.note = "double feed at page end";
      }
      // With more sheets waiting, a condition is left for the next poll instead of failing this
      // page end. With an empty tray deferred_ keeps its value.
      if (!tray_.empty()) {
        deferred_ = sheet_.deferred;
        // Overrides the sheet's own deferred condition when detection is on.
        if (sheet_.doubleFeed == DoubleFeed::kDeferred && detect) deferred_ = Deferred::kDoubleFeed;
        if (deferred_ == Deferred::kDoubleFeed) BumpNvm32(77);
        if (deferred_ == Deferred::kJam || deferred_ == Deferred::kMisfeed) BumpNvm32(81);
      }
      // Comes after the counters above are raised, so the saved state includes them.
      SaveState();
      // Keeps the double-feed note if one was set.
      if (r.note.empty()) r.note = "page end, sheet " + std::to_string(sheet_.number) + " ejected";
      return r;
    }
    case 1:
      // Cancelling neither counts the sheet nor touches the reservation or a deferred condition.
      // It is logged when a page was really open.
      if (pageOpen_) log_.Add(0, "condition", "page cancelled, sheet " + std::to_string(sheet_.number) + " ejected");
      pageOpen_ = false;
      DropPage();
      r.note = "cancel";
      return r;
    case 2:
      pageOpen_ = false;
      DropPage();
      reserved_ = false;
      // Without this the next job's first poll could report a condition left from this one.
      deferred_ = Deferred::kNone;
      r.note = "job released";
      return r;
    default:
      r.check = true;
      r.sense = cond::InvalidField();
      r.note = "unknown release mode";
      return r;
  }
}

Engine::Result Engine::FirmwareSend(const Bytes& d, std::size_t headerSize) {
  Result r;
  // Any refusal drops the pending image, so the host must send the image again before another
  // summary.
  auto refuse = [&](const std::string& why) {
    r.check = true;
    r.sense = cond::FirmwareRefused();
    r.note = "firmware refused: " + why;
    pendingFirmware_.clear();
    return r;
  };
  // The new set passes a header size of 9; the old set passes 0 because its data has no header.
  Bytes payload(d.begin() + static_cast<std::ptrdiff_t>(headerSize), d.end());
  // The update takes two sends, an image and then a 10-byte summary. Ten bytes with no image
  // pending fall through and are refused as too short for an image.
  if (payload.size() == 10 && !pendingFirmware_.empty()) {
    std::uint32_t sum = 0;
    for (std::uint8_t v : pendingFirmware_) sum += v;
    // The sum is little-endian, unlike the big-endian header fields: 1, 2, 0, 0 is 513. The cast
    // keeps the top byte from being shifted into the sign bit of an int.
    std::uint32_t sent = payload[0] | (payload[1] << 8) | (payload[2] << 16) | (std::uint32_t(payload[3]) << 24);
    // The summary's last six bytes must repeat the first six of the image, which has at least 28
    // by the test below. The byte sum wraps at 32 bits.
    if (sent != sum || !std::equal(payload.begin() + 4, payload.end(), pendingFirmware_.begin()))
      return refuse("summary does not match the image");
    firmware_ = pendingFirmware_;
    pendingFirmware_.clear();
    // Image bytes 24 to 27 become the revision that both inquiries report, which is why an image
    // needs 28 bytes.
    revision_.assign(reinterpret_cast<const char*>(&firmware_[24]), 4);
    SaveState();
    r.note = "firmware written, revision " + revision_;
    return r;
  }
  static const char kIdent[] = "master firmware";
  // The size is tested first so the comparison stays inside the payload. The 15 characters at
  // bytes 8 to 22 are compared without the terminating zero.
  if (payload.size() < 28 || std::memcmp(&payload[8], kIdent, 15) != 0) return refuse("not a firmware image");
  // Held until the summary confirms it. Another image sent before that replaces this one.
  pendingFirmware_ = payload;
  r.note = "firmware image of " + std::to_string(payload.size()) + " bytes";
  return r;
}

}  // namespace enginesim
