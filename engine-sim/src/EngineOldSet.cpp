// The old command set of the older family: 10-byte blocks on the bulk pipes, 1-byte status,
// records without the new set's headers. One table entry per opcode (where its block holds the
// data phase and the fault key, its handler) and one per data type of the reads and sends; a code
// no table lists is refused.
#include <algorithm>
#include <cstring>
#include <string>

#include "CommandTable.h"
#include "EngineOpcodes.h"
#include "enginesim/Engine.h"

namespace enginesim {

// ExecuteOld picks the command by opcode, and Read and Send then search their own tables by the
// data type in byte 2. State lives in the same Engine members the new set uses, and several
// handlers call the shared Engine methods or reuse a new-set record with its header cut off.
struct Engine::OldSet {
  // One command as its handler sees it.
  struct Call {
    Engine& e;
    const Bytes& blk;
    const Bytes& d;  // data-out
  };
  // One read or send: its data type, the qualifier and length its block gives, the data sent.
  struct Typed {
    Engine& e;
    std::uint8_t type;
    // Taken from bytes 4 and 5 for sends, where it replaces the header fields of the new set.
    // Reads pass 0.
    std::uint16_t qualifier;
    std::uint32_t length;
    const Bytes& d;
  };

  // Status 2 with this sense; a refused command with a data-in still hands over a byte.
  static Result Refused(const Engine& e, const Sense& s, const std::string& why) {
    Result r;
    r.check = true;
    r.sense = s;
    r.note = why;
    // Relies on cmd_ describing the command now being run, which is why this version needs the
    // engine.
    if (e.cmd_.dataIn) r.data.assign(1, 0);
    return r;
  }

  // Commands.

  // With byte 5 = 1 it resets the unit.
  static Result TestUnitReady(const Call& c) {
    Engine& e = c.e;
    Result r;
    // The reset closes the page and the job but does not touch deferred_, so a later poll can
    // still report it.
    if (c.blk[5] == 0x01) {
      e.DropPage();
      e.pageOpen_ = false;
      e.reserved_ = false;
      r.note = "reset unit";
      return r;
    }
    // This is a real poll, so it also uses up one busy count if the unit is busy.
    Result p = e.Poll();
    Sense s;
    // The poll's reply carries the condition; the old set reports it through status and sense.
    s.key = p.data[5];
    s.asc = p.data[7];
    s.ascq = p.data[8];
    // Just the low four bits of the key byte decide whether the unit is ready.
    if ((s.key & 0x0F) != 0) return Refused(e, s, "test unit ready: " + s.Text());
    r.note = "ready";
    return r;
  }

  static Result RequestSense(const Call& c) {
    Engine& e = c.e;
    Result r;
    // The sense is copied before it is cleared, so collecting it twice gives the condition once.
    // Byte 4 passes the allocation length to the encoder.
    Sense s = e.lastSense_.value_or(Sense{});
    bool condition = e.lastSense_.has_value();
    e.lastSense_.reset();
    s.asByte = e.CurrentBytesPerLine();
    r.data = EncodeOldSense(s, condition, c.blk[4]);
    r.note = "sense: " + s.Text();
    return r;
  }

  static Result MediaCheck(const Call& c) {
    Result r;
    // A single byte with no header, 1 for a loaded tray.
    r.data = {static_cast<std::uint8_t>(c.e.tray_.empty() ? 0 : 1)};
    r.note = c.e.tray_.empty() ? "media: tray empty" : "media: sheet in tray";
    return r;
  }

  static Result Inquiry(const Call& c) {
    Engine& e = c.e;
    Result r;
    Bytes inq = BuildOldInquiry(e.profile_);
    // The revision sits at bytes 32 to 35 here. The profile's patches follow and can override it,
    // and the cut to the allocation length in byte 4 comes last.
    if (e.revision_.size() == 4) PutText(&inq[32], 4, e.revision_);
    for (auto [off, v] : e.profile_.inquiryPatch)
      if (off < inq.size()) inq[off] = v;
    inq.resize(std::min<std::size_t>(inq.size(), c.blk[4]));
    r.data = inq;
    r.note = "inquiry (old form)";
    return r;
  }

  static Result ReserveUnit(const Call& c) { return c.e.ReserveUnit(c.blk[5]); }
  static Result ReleaseUnit(const Call& c) { return c.e.ReleaseUnit(c.blk[5]); }

  static Result Scan(const Call& c) {
    Engine& e = c.e;
    // A page must be open before the scan, and the scan must be started before Image will hand
    // over that page.
    if (!e.pageOpen_) return Refused(e, cond::SequenceError(), "scan without a reserved page");
    Result r;
    e.oldScanStarted_ = true;
    r.note = "scan started";
    return r;
  }

  static Result SetWindow(const Call& c) {
    Engine& e = c.e;
    Result r;
    std::string why;
    auto w = ParseOldWindow(c.d, &why);
    // A refused window leaves the earlier one in force.
    if (!w) return Refused(e, cond::InvalidParameter(), "window refused: " + why);
    e.window_ = *w;
    r.note = "window " + w->Describe();
    return r;
  }

  static Result Read(const Call& c) {
    const TypedHandler* h = FindEntry(kReads, c.blk[2]);
    if (!h) return Refused(c.e, cond::InvalidField(), "unknown data type");
    // The length is the 24-bit value at bytes 6 to 8, so a single transfer can ask for at most
    // 16777215 bytes.
    return h->handle({c.e, c.blk[2], 0, GetBe24(&c.blk[6]), c.d});
  }

  static Result Send(const Call& c) {
    std::uint16_t q = GetBe16(&c.blk[4]);
    std::uint32_t length = GetBe24(&c.blk[6]);
    // Checked before the type lookup, and for longer data too, so the send handlers can rely on
    // t.length being the size of t.d.
    if (c.d.size() != length) return Refused(c.e, cond::BadLength(), "data shorter than the block says");
    const TypedHandler* h = FindEntry(kSends, c.blk[2]);
    if (!h) return Refused(c.e, cond::InvalidField(), "unknown data type");
    return h->handle({c.e, c.blk[2], q, length, c.d});
  }

  // Succeeds without changing the tray or the page.
  static Result ObjectPosition(const Call&) {
    Result r;
    r.note = "object position: eject";
    return r;
  }

  // Reads.

  static Result Image(const Typed& t) {
    Engine& e = t.e;
    // The order is checked just while a page is open. With no page, ImageRead decides the answer.
    if (e.pageOpen_ && !e.oldScanStarted_) return Refused(e, cond::SequenceError(), "image read before the scan");
    return e.ImageRead(t.length);
  }

  // The new set's record without its 4-byte header.
  static Result Record(const Typed& t) {
    // A length of 0 is enough because the records fetched this way have fixed sizes and their
    // handlers don't look at it.
    Result n = t.e.ReadTyped(t.type, 0);
    if (n.check) return n;
    // Cuts the 36-byte calibration format to 32 bytes and the 5-byte lamp record to its one value.
    // A refusal has returned above with its single byte untouched.
    if (n.data.size() > 4) n.data.erase(n.data.begin(), n.data.begin() + 4);
    return n;
  }

  static Result ButtonStatus(const Typed& t) {
    Result n = Record(t);
    if (n.check) return n;
    // The new record is 20 bytes, so 16 remain after the cut, with the function number at byte 6.
    n.data.resize(16);
    return n;
  }

  // Goes straight to the new set because background data has no header to cut and its length
  // matters. Both sets share the front and back counter.
  static Result Background(const Typed& t) { return t.e.ReadTyped(dtype::kBackground, t.length); }

  static Result Nvm(const Typed& t) {
    Result r;
    // Hands over the whole NVM whatever length was asked for.
    r.data = t.e.nvm_;
    r.note = "NVM (old form)";
    return r;
  }

  // Sends.

  static Result NvmWrite(const Typed& t) {
    Engine& e = t.e;
    // Requiring the full size keeps the NVM from shrinking, on which the fixed offsets in Time
    // depend.
    if (t.length != kNvmSize || t.qualifier != 0x12) return Refused(e, cond::InvalidParameter(), "NVM send");
    Result r;
    e.nvm_ = t.d;
    e.SaveState();
    r.note = "NVM written";
    return r;
  }

  static Result Gamma(const Typed& t) {
    Engine& e = t.e;
    const std::uint16_t q = t.qualifier;
    // The qualifier is the channel, 0 to 2. The sizes are the new set's 264 and 520 less its
    // 8-byte header, so gamma_ has the same form from either set.
    if (q > 2 || (t.length != 256 && t.length != 512)) return Refused(e, cond::InvalidParameter(), "gamma send");
    Result r;
    e.gamma_[q] = t.d;
    r.note = "gamma channel " + std::to_string(q);
    return r;
  }

  static Result Matrix(const Typed& t) {
    Engine& e = t.e;
    // The 18 bytes match what the new set keeps after cutting its 4-byte header.
    if (t.qualifier != 0x0D0A || t.length != 18) return Refused(e, cond::InvalidParameter(), "matrix send");
    Result r;
    e.matrix_ = t.d;
    r.note = "matrix (big-endian)";
    return r;
  }

  static Result Firmware(const Typed& t) {
    // The image and its summary both come through here, and FirmwareSend tells them apart by size.
    if (t.qualifier != 2) return Refused(t.e, cond::FirmwareRefused(), "firmware qualifier");
    return t.e.FirmwareSend(t.d, 0);
  }

  static Result QuantisationTables(const Typed& t) {
    Engine& e = t.e;
    const Bytes& d = t.d;
    // Zero entries are refused for the same reason as in the new set, and before any table is
    // changed.
    if (t.qualifier != 0x0A0D || t.length != 128 || std::count(d.begin(), d.end(), 0))
      return Refused(e, cond::InvalidParameter(), "JPEG tables send");
    Result r;
    std::memcpy(e.tables_.luminance, d.data(), 64);
    std::memcpy(e.tables_.chrominance, d.data() + 64, 64);
    e.tables_.set = true;
    r.note = "JPEG tables";
    return r;
  }

  static Result Truncation(const Typed& t) {
    Engine& e = t.e;
    if (t.qualifier != 1 || (t.length != 2 && t.length != 4)) return Refused(e, cond::InvalidParameter(), "truncation send");
    Result r;
    // Stored without a header, as 2 or 4 bytes. The new set keeps a 10-byte block under the same
    // key, so a reader of sent_ must allow for both forms.
    e.sent_[t.type] = t.d;
    r.note = "truncation";
    return r;
  }

  static Result Lamp(const Typed& t) {
    Engine& e = t.e;
    if (t.qualifier != 0 || t.length != 1) return Refused(e, cond::InvalidParameter(), "lamp send");
    Result r;
    // Any nonzero byte is stored as 1, which a lamp read then returns.
    e.unit_.lamp = t.d[0] ? 1 : 0;
    r.note = t.d[0] ? "lamp on" : "lamp off";
    return r;
  }

  // Sleep and power-off times, kept in the NVM.
  static Result Time(const Typed& t) {
    Engine& e = t.e;
    if (t.qualifier != 0 || t.length != 2) return Refused(e, cond::InvalidParameter(), "time send");
    Result r;
    // The two bytes are copied in the order sent, so the NVM stays big-endian as with the new
    // set's times.
    std::memcpy(&e.nvm_[t.type == dtype::kOldSleepTime ? 70 : 122], t.d.data(), 2);
    e.SaveState();
    r.note = "time " + std::to_string(GetBe16(t.d.data()));
    return r;
  }

  static Result Led(const Typed& t) {
    Engine& e = t.e;
    if (t.qualifier != 0x0A0D || t.length != 8) return Refused(e, cond::InvalidParameter(), "LED send");
    Result r;
    // The function number is the first byte here, where the new set has it at byte 4 behind a
    // header.
    e.functionNumber_ = t.d[0];
    r.note = "LED " + std::to_string(t.d[0]);
    return r;
  }

  // The tables.

  using CommandHandler = CommandEntry<Result, Call>;
  using TypedHandler = TypedEntry<Result, Typed>;

  // Offsets and widths in the 10-byte block. They must agree with the bytes the handlers read
  // themselves.
  static constexpr BlockField kAllocation{4, 1};
  static constexpr BlockField kMode{5, 1};
  static constexpr BlockField kTypedLength{6, 3};
  static constexpr BlockField kTypedType{2, 1};

  // Set window is the one command here that gives its length at byte 8, in a single byte.
  static constexpr CommandHandler kCommands[] = {
      {oldop::kTestUnitReady, BlockLayout{}, TestUnitReady},
      {oldop::kRequestSense, BlockLayout{}.DataIn(kAllocation), RequestSense},
      {oldop::kMediaCheck, BlockLayout{}.DataIn(kAllocation), MediaCheck},
      {oldop::kInquiry, BlockLayout{}.DataIn(kAllocation), Inquiry},
      {oldop::kReserveUnit, BlockLayout{}.ModeAt(kMode), ReserveUnit},
      {oldop::kReleaseUnit, BlockLayout{}.ModeAt(kMode), ReleaseUnit},
      {oldop::kScan, BlockLayout{}, Scan},
      {oldop::kSetWindow, BlockLayout{}.DataOut({8, 1}), SetWindow},
      {oldop::kRead, BlockLayout{}.DataIn(kTypedLength).TypeAt(kTypedType), Read},
      {oldop::kSend, BlockLayout{}.DataOut(kTypedLength).TypeAt(kTypedType), Send},
      {oldop::kObjectPosition, BlockLayout{}, ObjectPosition},
  };

  // Record serves the types whose new-set reply differs just by the 4-byte header. The others need
  // the length, a fixed size or the bare NVM.
  static constexpr TypedHandler kReads[] = {
      {dtype::kImage, Image},
      {dtype::kCalibrationFormat, Record},
      {dtype::kBackground, Background},
      {dtype::kLamp, Record},
      {dtype::kButtonStatus, ButtonStatus},
      {dtype::kNvm, Nvm},
  };

  // The lamp type stands in both tables with different handlers, since here it can be set as well
  // as read.
  static constexpr TypedHandler kSends[] = {
      {dtype::kNvmWrite, NvmWrite},
      {dtype::kGamma, Gamma},
      {dtype::kMatrix, Matrix},
      {dtype::kFirmware, Firmware},
      {dtype::kJpegTables, QuantisationTables},
      {dtype::kTailTruncation, Truncation},
      {dtype::kHeadTruncation, Truncation},
      {dtype::kLamp, Lamp},
      {dtype::kOldSleepTime, Time},
      {dtype::kOldPowerOffTime, Time},
      {dtype::kLed, Led},
  };
};

void Engine::DescribeOld(const Bytes& blk, Command& c) const {
  // A block of any other size leaves the command undescribed.
  if (blk.size() != 10) return;
  const OldSet::CommandHandler* h = FindEntry(OldSet::kCommands, blk[0]);
  DescribeBlock(h ? h->layout : BlockLayout{}, blk, c);
}

Engine::Result Engine::ExecuteOld(const Bytes& blk, const Bytes& d) {
  // With exactly 10 bytes the handlers can index up to byte 9 without checking. Refused gets the
  // engine so that it can add the byte a data-in command expects.
  if (blk.size() != 10) return OldSet::Refused(*this, cond::InvalidCommand(), "command block not 10 bytes");
  const OldSet::CommandHandler* h = FindEntry(OldSet::kCommands, blk[0]);
  if (!h) return OldSet::Refused(*this, cond::InvalidCommand(), "unknown opcode");
  return h->handle({*this, blk, d});
}

}  // namespace enginesim
