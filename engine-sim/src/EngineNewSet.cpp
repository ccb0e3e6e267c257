// The new command set: 12-byte blocks through the control pipe, typed reads and sends.
#include <algorithm>
#include <cstring>
#include <ctime>

#include "enginesim/Engine.h"

namespace enginesim {

namespace {
Bytes Header4(std::size_t total) {
  Bytes b(total, 0);
  if (total >= 4) b[3] = static_cast<std::uint8_t>(total);
  return b;
}
}  // namespace

void Engine::DescribeNew(const Bytes& blk, Command& c) const {
  if (blk.size() < 12) return;
  c.key.opcode = blk[0];
  switch (blk[0]) {
    case 0xE2:
      c.dataIn = true;
      c.length = blk[10];
      break;
    case 0xE3:
      c.dataIn = true;
      c.length = blk[10];
      c.key.poll = blk[11];
      break;
    case 0xE4:
      c.dataOut = true;
      c.length = blk[10];
      break;
    case 0xE6:
    case 0xE7:
      c.key.mode = blk[11];
      break;
    case 0xE8:
      c.dataIn = true;
      c.length = blk[10];
      c.key.mode = blk[9];
      break;
    case 0xA8:
    case 0xAA:
      c.dataIn = blk[0] == 0xA8;
      c.dataOut = blk[0] == 0xAA;
      c.key.dataType = GetBe16(&blk[3]);
      c.length = GetBe32(&blk[7]);
      break;
    default:
      break;
  }
  // A direction with length 0 is no data phase at all.
  if (c.length == 0) c.dataIn = c.dataOut = false;
}

Engine::Result Engine::Poll() {
  Result r;
  Sense s;
  if (unit_.coverOpen) s = cond::CoverOpen();
  else if (unit_.locked) s = cond::Locked();
  else if (unit_.notReady) s = cond::NotReady();
  else if (unit_.busyPolls > 0) {
    --unit_.busyPolls;
    s = cond::Busy();
  } else if (unit_.jammed) s = cond::Jam();
  else if (unit_.doubleFeedAtPolls) s = cond::DoubleFeed();
  else {
    switch (deferred_) {
      case Deferred::kDoubleFeed: s = cond::DoubleFeed(); break;
      case Deferred::kKey3: s = Sense::Of(3, 0, 0); break;
      case Deferred::kJam: s = cond::Jam(); break;
      case Deferred::kMisfeed: s = cond::Misfeed(); break;
      case Deferred::kNone: break;
    }
  }
  s.asByte = CurrentBytesPerLine();
  r.data = EncodeNewSense(s, !s.IsNone());
  r.note = "poll: " + s.Text();
  return r;
}

Engine::Result Engine::ExecuteNew(const Bytes& blk, const Bytes& d) {
  Result r;
  auto fail = [&](Sense s, const std::string& why) {
    r.check = true;
    r.sense = s;
    r.note = why;
    return r;
  };
  if (blk.size() != 12) return fail(cond::InvalidCommand(), "command block not 12 bytes");
  switch (blk[0]) {
    case 0xE2: {
      Bytes inq = BuildNewInquiry(profile_);
      if (revision_.size() == 4 && inq.size() >= 156) PutText(&inq[152], 4, revision_);
      for (auto [off, v] : profile_.inquiryPatch)
        if (off < inq.size()) inq[off] = v;
      inq.resize(std::min<std::size_t>(inq.size(), blk[10]));
      r.data = inq;
      r.note = "inquiry";
      return r;
    }
    case 0xE3: {
      if (blk[11] == 1) return Poll();
      Sense s = lastSense_.value_or(Sense{});
      bool condition = lastSense_.has_value();
      lastSense_.reset();
      s.asByte = CurrentBytesPerLine();
      r.data = EncodeNewSense(s, condition);
      r.note = "collect: " + s.Text();
      return r;
    }
    case 0xE4: {
      std::string why;
      auto w = ParseNewWindow(d, &why);
      if (!w) return fail(cond::InvalidParameter(), "window refused: " + why);
      window_ = *w;
      r.note = "window " + w->Describe();
      return r;
    }
    case 0xE6: return ReserveUnit(blk[11]);
    case 0xE7: return ReleaseUnit(blk[11]);
    case 0xE8: {
      if (blk[9] == 0) {
        r.data.assign(5, 0);
        r.data[4] = tray_.empty() ? 0 : 0x01;
        r.note = tray_.empty() ? "media: tray empty" : "media: sheet in tray";
      } else if (blk[9] == 3) {
        r.data.assign(36, 0);
        r.data[4] = dfSelection_;
        r.note = "double-feed selection " + std::to_string(dfSelection_);
      } else {
        return fail(cond::InvalidField(), "unknown status page");
      }
      return r;
    }
    case 0xA8: return ReadTyped(GetBe16(&blk[3]), GetBe32(&blk[7]));
    case 0xAA: return SendTyped(GetBe16(&blk[3]), GetBe32(&blk[7]), d);
    case 0xFF:
      DropPage();
      pageOpen_ = false;
      reserved_ = false;
      deferred_ = Deferred::kNone;
      r.note = "firmware reset";
      return r;
    default:
      return fail(cond::InvalidCommand(), "unknown opcode");
  }
}

Engine::Result Engine::ReserveUnit(std::uint8_t mode) {
  Result r;
  if (mode == 2) {
    if (!reserved_) backgroundReads_ = 0;
    reserved_ = true;
    r.note = "reserved for a job";
    return r;
  }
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
      if (!pageOpen_) {
        r.note = "page end with no page open";
        return r;
      }
      pageOpen_ = false;
      DropPage();
      CountSheet();
      bool detect = window_ && (window_->doubleFeed & 0x10);
      if (sheet_.doubleFeed == DoubleFeed::kAtPageEnd && detect) {
        BumpNvm32(77);
        r.check = true;
        r.sense = cond::DoubleFeed();
        r.note = "double feed at page end";
      }
      if (!tray_.empty()) {
        deferred_ = sheet_.deferred;
        if (sheet_.doubleFeed == DoubleFeed::kDeferred && detect) deferred_ = Deferred::kDoubleFeed;
        if (deferred_ == Deferred::kDoubleFeed) BumpNvm32(77);
        if (deferred_ == Deferred::kJam || deferred_ == Deferred::kMisfeed) BumpNvm32(81);
      }
      SaveState();
      if (r.note.empty()) r.note = "page end, sheet " + std::to_string(sheet_.number) + " ejected";
      return r;
    }
    case 1:
      if (pageOpen_) log_.Add(0, "condition", "page cancelled, sheet " + std::to_string(sheet_.number) + " ejected");
      pageOpen_ = false;
      DropPage();
      r.note = "cancel";
      return r;
    case 2:
      pageOpen_ = false;
      DropPage();
      reserved_ = false;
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

Engine::Result Engine::ReadTyped(std::uint16_t type, std::uint32_t length) {
  Result r;
  auto fail = [&](Sense s, const std::string& why) {
    r.check = true;
    r.sense = s;
    r.note = why;
    r.data.assign(1, 0);
    return r;
  };
  Bytes& b = r.data;
  switch (type) {
    case 0x00: return ImageRead(length);
    case 0x60:
      b = Header4(36);
      PutBe16(&b[4], 5104);
      for (int i = 2; i <= 8; ++i) b[4 + i] = static_cast<std::uint8_t>(i);
      for (int off : {9, 11, 13, 15, 17, 19}) PutBe16(&b[4 + off], 0x3000);
      PutBe16(&b[4 + 22], 600);
      PutBe16(&b[4 + 24], 600);
      r.note = "calibration format";
      break;
    case 0x69:
      if (profile_.nvmShortHeader) {
        b.assign(4, 0);
        b[3] = static_cast<std::uint8_t>(4 + kNvmSize);
      } else {
        b = {0, 0, 2, 0, 0};
        PutBe16(&b[3], 5 + kNvmSize);
      }
      b.insert(b.end(), nvm_.begin(), nvm_.end());
      r.note = "NVM";
      break;
    case 0x6D:
      if (!calibrating_) return fail(cond::SequenceError(), "calibration step without a start");
      b = Header4(8);
      ++calibrationDone_;
      b[4] = static_cast<std::uint8_t>(profile_.calibrationSteps - std::min(calibrationDone_, profile_.calibrationSteps));
      if (b[4] == 0) calibrating_ = false;
      r.note = "calibration step " + std::to_string(calibrationDone_);
      break;
    case 0x6F: {
      b = Header4(8);
      std::uint16_t n = profile_.calibrationSteps;
      for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<std::uint8_t>((n >> (12 - 4 * i)) & 0xF);
      r.note = "calibration step count " + std::to_string(n);
      break;
    }
    case 0x9B: {
      if (length > std::max<std::uint32_t>(CurrentBytesPerLine(), 1) * 2)
        return fail(cond::BadLength(), "background read longer than a line");
      std::uint8_t v = backgroundReads_ % 2 == 0 ? kBackgroundFront : kBackgroundBack;
      ++backgroundReads_;
      b.assign(length, v);
      r.note = v == kBackgroundFront ? "background front" : "background back";
      break;
    }
    case 0xA0:
      b = Header4(5);
      b[4] = unit_.lamp;
      r.note = "lamp " + std::to_string(unit_.lamp);
      break;
    case 0xA1:
      b = Header4(20);
      b[4 + 6] = functionNumber_;
      r.note = "button status";
      break;
    case 0xB2: {
      int mode = 0;
      std::uint32_t lines = 16;
      if (window_ && window_->TwoSided()) mode = window_->Jpeg() ? 6 : 3;
      // A test may make a one-sided window report any mode too.
      if (window_ && forcedMode_ >= 0) {
        mode = forcedMode_;
        lines = forcedLines_;
      }
      reportedMode_ = mode;
      reportedLines_ = lines;
      b = Header4(7);
      b[4] = static_cast<std::uint8_t>(mode);
      PutBe16(&b[5], lines);
      r.note = "transfer mode " + std::to_string(mode);
      break;
    }
    case 0xD5:
      b = Header4(32);
      PutBe16(&b[30], trayHeight_);
      r.note = "tray ability";
      break;
    case 0xE0:
      if (!(profile_.b96 & 0x10)) return fail(cond::InvalidField(), "no display strings");
      b.assign(20, 0);
      PutBe16(&b[0], 20);
      PutBe32(&b[4], 1);
      PutBe16(&b[8], static_cast<std::uint32_t>(profile_.ownStrings.size()));
      r.note = "display-string header";
      break;
    case 0xE2: {
      if (!(profile_.b96 & 0x10)) return fail(cond::InvalidField(), "no display strings");
      std::size_t n = profile_.ownStrings.size();
      b.assign(7 + 260 * n, 0);
      PutBe16(&b[0], static_cast<std::uint32_t>(b.size() & 0xFFFF));
      PutBe32(&b[3], static_cast<std::uint32_t>(b.size()));
      for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t* rec = &b[7 + 260 * i];
        PutBe16(rec, profile_.ownStrings[i].id);
        PutText(rec + 2, 258, profile_.ownStrings[i].text);
      }
      r.note = "display strings";
      break;
    }
    case 0x200:
    case 0x201:
    case 0x20B:
    case 0x20F: {
      if (!(profile_.b97 & 0x04)) return fail(cond::InvalidField(), "no imprinter");
      std::size_t size = type == 0x20B ? 521 : type == 0x20F ? 9 : 71;
      b.assign(size, 0);
      if (type == 0x200) PutBe32(&b[14], 1);
      if (type == 0x201)
        for (int off : {3, 7, 11, 15, 19, 26, 30, 34, 38}) PutBe32(&b[off], 100);
      if (type == 0x20B) PutBe32(&b[17], imprinter_.printed);
      if (type == 0x20F) {
        b[7] = 80;
        b[8] = 5;
      }
      r.note = "imprinter record";
      break;
    }
    default:
      return fail(cond::InvalidField(), "unknown data type");
  }
  return r;
}

Engine::Result Engine::FirmwareSend(const Bytes& d, std::size_t headerSize) {
  Result r;
  auto refuse = [&](const std::string& why) {
    r.check = true;
    r.sense = cond::FirmwareRefused();
    r.note = "firmware refused: " + why;
    pendingFirmware_.clear();
    return r;
  };
  Bytes payload(d.begin() + static_cast<std::ptrdiff_t>(headerSize), d.end());
  if (payload.size() == 10 && !pendingFirmware_.empty()) {
    std::uint32_t sum = 0;
    for (std::uint8_t v : pendingFirmware_) sum += v;
    std::uint32_t sent = payload[0] | (payload[1] << 8) | (payload[2] << 16) | (std::uint32_t(payload[3]) << 24);
    if (sent != sum || !std::equal(payload.begin() + 4, payload.end(), pendingFirmware_.begin()))
      return refuse("summary does not match the image");
    firmware_ = pendingFirmware_;
    pendingFirmware_.clear();
    revision_.assign(reinterpret_cast<const char*>(&firmware_[24]), 4);
    SaveState();
    r.note = "firmware written, revision " + revision_;
    return r;
  }
  static const char kIdent[] = "master firmware";
  if (payload.size() < 28 || std::memcmp(&payload[8], kIdent, 15) != 0) return refuse("not a firmware image");
  pendingFirmware_ = payload;
  r.note = "firmware image of " + std::to_string(payload.size()) + " bytes";
  return r;
}

Engine::Result Engine::SendTyped(std::uint16_t type, std::uint32_t length, const Bytes& d) {
  Result r;
  auto fail = [&](Sense s, const std::string& why) {
    r.check = true;
    r.sense = s;
    r.note = why;
    return r;
  };
  if (d.size() != length) return fail(cond::BadLength(), "data shorter than the block says");
  auto needLength = [&](std::size_t n) { return length == n; };
  auto hdr = [&](std::initializer_list<int> expect) {
    std::size_t i = 0;
    for (int v : expect) {
      if (v >= 0 && (i >= d.size() || d[i] != v)) return false;
      ++i;
    }
    return true;
  };
  auto keep = [&] { sent_[type] = d; };
  switch (type) {
    case 0x60:
      if (!needLength(8)) return fail(cond::BadLength(), "calibration start length");
      calibrating_ = true;
      calibrationDone_ = 0;
      r.note = "calibration started";
      break;
    case 0x81: {
      if (length != 264 && length != 520) return fail(cond::BadLength(), "gamma length");
      std::uint16_t ch = GetBe16(&d[5]);
      if (GetBe16(&d[3]) != length || ch > 2 || d[7] != 0x10) return fail(cond::InvalidParameter(), "gamma header");
      gamma_[ch].assign(d.begin() + 8, d.end());
      r.note = "gamma channel " + std::to_string(ch);
      break;
    }
    case 0x83:
      if (!needLength(22)) return fail(cond::BadLength(), "matrix length");
      if (!hdr({0, 0, 2, 0x16})) return fail(cond::InvalidParameter(), "matrix header");
      matrix_.assign(d.begin() + 4, d.end());
      r.note = "matrix";
      break;
    case 0x85:
      if (!needLength(174)) return fail(cond::BadLength(), "NVM length");
      if (!hdr({0, 0, 2, 0, 0xAE, 0, 0x12})) return fail(cond::InvalidParameter(), "NVM header");
      nvm_.assign(d.begin() + 7, d.end());
      SaveState();
      r.note = "NVM written";
      break;
    case 0x86:
      if (length < 9 || !hdr({0, 0, 2}) || GetBe32(&d[3]) != length - 9 || d[7] != 0 || d[8] != 2)
        return fail(cond::FirmwareRefused(), "firmware header");
      return FirmwareSend(d, 9);
    case 0x8B:
      if (!needLength(132)) return fail(cond::BadLength(), "JPEG table length");
      if (!hdr({0, 0, 0x64, 0x84})) return fail(cond::InvalidParameter(), "JPEG table header");
      if (std::count(d.begin() + 4, d.end(), 0) != 0) return fail(cond::InvalidParameter(), "JPEG table entry 0");
      std::memcpy(tables_.luminance, &d[4], 64);
      std::memcpy(tables_.chrominance, &d[68], 64);
      tables_.set = true;
      r.note = "JPEG tables";
      break;
    case 0x8E:
      if (!needLength(7)) return fail(cond::BadLength(), "ultrasonic length");
      if (!hdr({0, 0, 1, 7})) return fail(cond::InvalidParameter(), "ultrasonic header");
      keep();
      r.note = "ultrasonic sensors";
      break;
    case 0x95:
    case 0x96:
      if (!needLength(10)) return fail(cond::BadLength(), "truncation length");
      if (!hdr({0, 0, 0x64, 0x0A, 0, 1})) return fail(cond::InvalidParameter(), "truncation header");
      keep();
      r.note = type == 0x95 ? "tail truncation" : "head truncation";
      break;
    case 0x98:
      if (!needLength(68)) return fail(cond::BadLength(), "image-processing length");
      if (!hdr({-1, -1, 2, 0x44, 0, 0})) return fail(cond::InvalidParameter(), "image-processing header");
      keep();
      r.note = "image-processing block";
      break;
    case 0x99:
      if (!needLength(7)) return fail(cond::BadLength(), "object position length");
      if (!hdr({0, 0, 2}) || (d[3] != 1 && d[3] != 2)) return fail(cond::InvalidParameter(), "object position code");
      keep();
      r.note = d[3] == 1 ? "eject" : "rewind";
      break;
    case 0xA4:
      if (!needLength(12)) return fail(cond::BadLength(), "LED length");
      if (!hdr({0, 0, 2, 0x0C})) return fail(cond::InvalidParameter(), "LED header");
      functionNumber_ = d[4];
      keep();
      r.note = "function number " + std::to_string(d[4]);
      break;
    case 0xD5:
      if (!needLength(6)) return fail(cond::BadLength(), "tray height length");
      if (!hdr({0, 0, 0, 6})) return fail(cond::InvalidParameter(), "tray height header");
      trayHeight_ = GetBe16(&d[4]);
      r.note = "tray height " + std::to_string(trayHeight_);
      break;
    case 0xE2: {
      if (!needLength(265)) return fail(cond::BadLength(), "display string length");
      if (d[2] != 2 || GetBe16(&d[3]) != 265 || d[8] > 254) return fail(cond::InvalidParameter(), "display string header");
      std::uint16_t id = GetBe16(&d[5]);
      displayStrings_[id] = std::string(reinterpret_cast<const char*>(&d[11]), d[8]);
      r.note = "display string " + std::to_string(id);
      break;
    }
    case 0xF0: {
      if (length < 10 || (length - 10) % 1086 != 0) return fail(cond::BadLength(), "display screen length");
      if (d[2] != 2) return fail(cond::InvalidParameter(), "display screen header");
      std::uint16_t id = GetBe16(&d[7]);
      if (GetBe32(&d[3]) != length || d[9] != (length - 10) / 1086)
        log_.Add(0, "violation", "display screen header counts differ from the data length (kept by length)");
      screens_[id].assign(d.begin() + 10, d.end());
      r.note = "display screen " + std::to_string(id);
      break;
    }
    case 0xFF:
      if (!needLength(12)) return fail(cond::BadLength(), "selection reset length");
      if (!hdr({0, 0, 1, 0x0C, 1})) return fail(cond::InvalidParameter(), "selection reset header");
      dfSelection_ = 0;
      r.note = "double-feed selection reset";
      break;
    case 0x105:
    case 0x106:
    case 0x10F: {
      if (!needLength(6)) return fail(cond::BadLength(), "time length");
      if (!hdr({0, 0, 0, 6})) return fail(cond::InvalidParameter(), "time header");
      std::size_t off = type == 0x105 ? 70 : type == 0x106 ? 122 : 148;
      nvm_[off] = d[4];
      nvm_[off + 1] = d[5];
      SaveState();
      r.note = "time " + std::to_string(GetBe16(&d[4])) + " min at NVM " + std::to_string(off);
      break;
    }
    case 0x202: case 0x203: case 0x204: case 0x205: case 0x206: case 0x207:
    case 0x20C: case 0x20D: case 0x211: {
      if (!(profile_.b97 & 0x04)) return fail(cond::InvalidField(), "no imprinter");
      if (length < 8 || d[0] != 0 || d[1] != 0 || d[2] != 1 || GetBe32(&d[3]) != length)
        return fail(cond::InvalidParameter(), "imprinter head");
      imprinter_.blocks[type] = d;
      if (type == 0x20C) imprinter_.enabled = d[7] == 1;
      if (type == 0x20D) imprinter_.started = d[7] == 1;
      r.note = "imprinter block " + std::to_string(type);
      break;
    }
    default:
      return fail(cond::InvalidField(), "unknown data type");
  }
  return r;
}

}  // namespace enginesim
