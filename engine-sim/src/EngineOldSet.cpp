// The old command set of the older family: 10-byte blocks on the bulk pipes, 1-byte status,
// records without the new set's headers.
#include <algorithm>
#include <cstring>

#include "enginesim/Engine.h"

namespace enginesim {

void Engine::DescribeOld(const Bytes& blk, Command& c) const {
  if (blk.size() != 10) return;
  c.key.opcode = blk[0];
  switch (blk[0]) {
    case 0x03:
    case 0x12:
      c.dataIn = true;
      c.length = blk[4];
      break;
    case 0x08:
      c.dataIn = true;
      c.length = blk[4];
      break;
    case 0x16:
    case 0x17:
      c.key.mode = blk[5];
      break;
    case 0x24:
      c.dataOut = true;
      c.length = blk[8];
      break;
    case 0x28:
    case 0x2A:
      c.dataIn = blk[0] == 0x28;
      c.dataOut = blk[0] == 0x2A;
      c.key.dataType = blk[2];
      c.length = GetBe24(&blk[6]);
      break;
    default:
      break;
  }
  if (c.length == 0) c.dataIn = c.dataOut = false;
}

Engine::Result Engine::ExecuteOld(const Bytes& blk, const Bytes& d) {
  Result r;
  auto fail = [&](Sense s, const std::string& why) {
    r.check = true;
    r.sense = s;
    r.note = why;
    if (cmd_.dataIn) r.data.assign(1, 0);
    return r;
  };
  if (blk.size() != 10) return fail(cond::InvalidCommand(), "command block not 10 bytes");
  switch (blk[0]) {
    case 0x00: {
      if (blk[5] == 0x01) {
        DropPage();
        pageOpen_ = false;
        reserved_ = false;
        r.note = "reset unit";
        return r;
      }
      Result p = Poll();
      Sense s;
      // The poll's reply carries the condition; the old set reports it through status and sense.
      s.key = p.data[5];
      s.asc = p.data[7];
      s.ascq = p.data[8];
      if ((s.key & 0x0F) != 0) return fail(s, "test unit ready: " + s.Text());
      r.note = "ready";
      return r;
    }
    case 0x03: {
      Sense s = lastSense_.value_or(Sense{});
      bool condition = lastSense_.has_value();
      lastSense_.reset();
      s.asByte = CurrentBytesPerLine();
      r.data = EncodeOldSense(s, condition, blk[4]);
      r.note = "sense: " + s.Text();
      return r;
    }
    case 0x08:
      r.data = {static_cast<std::uint8_t>(tray_.empty() ? 0 : 1)};
      r.note = tray_.empty() ? "media: tray empty" : "media: sheet in tray";
      return r;
    case 0x12: {
      Bytes inq = BuildOldInquiry(profile_);
      if (revision_.size() == 4) PutText(&inq[32], 4, revision_);
      for (auto [off, v] : profile_.inquiryPatch)
        if (off < inq.size()) inq[off] = v;
      inq.resize(std::min<std::size_t>(inq.size(), blk[4]));
      r.data = inq;
      r.note = "inquiry (old form)";
      return r;
    }
    case 0x16: return ReserveUnit(blk[5]);
    case 0x17: return ReleaseUnit(blk[5]);
    case 0x1B:
      if (!pageOpen_) return fail(cond::SequenceError(), "scan without a reserved page");
      oldScanStarted_ = true;
      r.note = "scan started";
      return r;
    case 0x24: {
      std::string why;
      auto w = ParseOldWindow(d, &why);
      if (!w) return fail(cond::InvalidParameter(), "window refused: " + why);
      window_ = *w;
      r.note = "window " + w->Describe();
      return r;
    }
    case 0x28: {
      std::uint8_t type = blk[2];
      std::uint32_t length = GetBe24(&blk[6]);
      switch (type) {
        case 0x00:
          if (pageOpen_ && !oldScanStarted_) return fail(cond::SequenceError(), "image read before the scan");
          return ImageRead(length);
        case 0x60:
        case 0x9B:
        case 0xA0:
        case 0xA1: {
          Result n = ReadTyped(type, type == 0x9B ? length : 0);
          if (n.check) return n;
          // Same records without the 4-byte header.
          if (type != 0x9B && n.data.size() > 4) n.data.erase(n.data.begin(), n.data.begin() + 4);
          if (type == 0xA1) n.data.resize(16);
          return n;
        }
        case 0x69:
          r.data = nvm_;
          r.note = "NVM (old form)";
          return r;
        default:
          return fail(cond::InvalidField(), "unknown data type");
      }
    }
    case 0x2A: {
      std::uint8_t type = blk[2];
      std::uint16_t q = GetBe16(&blk[4]);
      std::uint32_t length = GetBe24(&blk[6]);
      if (d.size() != length) return fail(cond::BadLength(), "data shorter than the block says");
      switch (type) {
        case 0x85:
          if (length != kNvmSize || q != 0x12) return fail(cond::InvalidParameter(), "NVM send");
          nvm_ = d;
          SaveState();
          r.note = "NVM written";
          return r;
        case 0x81:
          if (q > 2 || (length != 256 && length != 512)) return fail(cond::InvalidParameter(), "gamma send");
          gamma_[q] = d;
          r.note = "gamma channel " + std::to_string(q);
          return r;
        case 0x83:
          if (q != 0x0D0A || length != 18) return fail(cond::InvalidParameter(), "matrix send");
          matrix_ = d;
          r.note = "matrix (big-endian)";
          return r;
        case 0x86:
          if (q != 2) return fail(cond::FirmwareRefused(), "firmware qualifier");
          return FirmwareSend(d, 0);
        case 0x8B:
          if (q != 0x0A0D || length != 128 || std::count(d.begin(), d.end(), 0))
            return fail(cond::InvalidParameter(), "JPEG tables send");
          std::memcpy(tables_.luminance, d.data(), 64);
          std::memcpy(tables_.chrominance, d.data() + 64, 64);
          tables_.set = true;
          r.note = "JPEG tables";
          return r;
        case 0x95:
        case 0x96:
          if (q != 1 || (length != 2 && length != 4)) return fail(cond::InvalidParameter(), "truncation send");
          sent_[type] = d;
          r.note = "truncation";
          return r;
        case 0xA0:
          if (q != 0 || length != 1) return fail(cond::InvalidParameter(), "lamp send");
          unit_.lamp = d[0] ? 1 : 0;
          r.note = d[0] ? "lamp on" : "lamp off";
          return r;
        case 0xA2:
        case 0xA9:
          if (q != 0 || length != 2) return fail(cond::InvalidParameter(), "time send");
          std::memcpy(&nvm_[type == 0xA2 ? 70 : 122], d.data(), 2);
          SaveState();
          r.note = "time " + std::to_string(GetBe16(d.data()));
          return r;
        case 0xA4:
          if (q != 0x0A0D || length != 8) return fail(cond::InvalidParameter(), "LED send");
          functionNumber_ = d[0];
          r.note = "LED " + std::to_string(d[0]);
          return r;
        default:
          return fail(cond::InvalidField(), "unknown data type");
      }
    }
    case 0x31:
      r.note = "object position: eject";
      return r;
    default:
      return fail(cond::InvalidCommand(), "unknown opcode");
  }
}

}  // namespace enginesim
