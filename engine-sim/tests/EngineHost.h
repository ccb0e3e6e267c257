// Test side of the engine: a simulated scanner in a temporary folder and a host that drives it
// at the USB-socket level with command blocks built by hand.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "enginesim/Be.h"
#include "enginesim/SimulatedScanner.h"
#include "usbdev/UsbHostClient.h"
#include "testsupport/SimulatedScanner.h"

namespace enginesim::test {

struct TempDir {
  TempDir() : path(testsupport::MakeTempFolder("engine-sim")) {}
  ~TempDir() { testsupport::RemoveFolder(path); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string path;
};

// What one command brought back.
struct Outcome {
  bool transportOk = true;      // every phase completed
  std::uint32_t failedStatus = 0;  // the Win32 status of the first failed transfer
  Bytes data;                   // data-in
  std::uint32_t accepted = 0;   // data-out accepted
  Bytes status;                 // status bytes as read
  std::uint8_t ss = 0xFF;       // the status byte (last byte read)
  Bytes sense;                  // automatic collect after a check condition (44 bytes, or old form)
  std::uint8_t Key() const { return sense.size() > 5 ? sense[5] : 0; }
  std::uint8_t Asc() const { return sense.size() > 7 ? sense[7] : 0; }
  std::uint8_t Ascq() const { return sense.size() > 8 ? sense[8] : 0; }
  std::uint32_t Info() const { return sense.size() >= 13 ? GetBe32(&sense[9]) : 0; }
  std::uint32_t A() const { return sense.size() >= 23 ? GetBe32(&sense[19]) : 0; }
  std::uint32_t B() const { return sense.size() >= 27 ? GetBe32(&sense[23]) : 0; }
  std::uint32_t AsByte() const { return sense.size() >= 37 ? GetBe32(&sense[33]) : 0; }
};

inline Bytes Blk(std::uint8_t op) {
  Bytes b(12, 0);
  b[0] = op;
  return b;
}
inline Bytes Blk(std::uint8_t op, std::size_t at, std::uint8_t v) {
  Bytes b = Blk(op);
  b[at] = v;
  return b;
}
inline Bytes Typed(std::uint8_t op, std::uint16_t type, std::uint32_t length) {
  Bytes b = Blk(op);
  PutBe16(&b[3], type);
  PutBe32(&b[7], length);
  return b;
}
inline Bytes Poll() { Bytes b = Blk(0xE3, 10, 0x2C); b[11] = 1; return b; }
inline Bytes Collect() { return Blk(0xE3, 10, 0x2C); }

class EngineHost {
 public:
  explicit EngineHost(Profile p = Profile{}, std::string stateDir = "") {
    p.serial = p.serial.empty() ? "SIM1" : p.serial;
    socket = dir.path + "/dev.usb";
    Start(p, stateDir.empty() ? dir.path : stateDir);
  }
  void Start(const Profile& p, const std::string& stateDir) {
    host.reset();
    scanner.reset();
    scanner = std::make_unique<SimulatedScanner>(p, socket, stateDir);
    std::string why;
    EXPECT_TRUE(scanner->Plug(&why)) << why;
    host = std::make_unique<usbdev::UsbHostClient>();
    EXPECT_TRUE(host->Connect(socket));
  }
  Engine& engine() { return scanner->GetEngine(); }

  // One new-set command with its phases, then the automatic sense after status 2.
  Outcome New(const Bytes& blk, std::uint32_t inLength = 0, const Bytes& out = {}) {
    Outcome o;
    auto ctl = host->Control({0x40, 4, 0, 0, 12}, blk, 3000);
    if (!ctl || ctl->status) return Failed(o, ctl);
    if (!out.empty()) {
      auto a = host->BulkOut(out, 3000);
      if (!a || a->status) return Failed(o, a);
      o.accepted = a->count;
    }
    if (inLength) {
      auto a = host->BulkIn(inLength, 3000);
      if (!a || a->status) return Failed(o, a);
      o.data = a->data;
    }
    auto st = host->BulkIn(3, 3000);
    if (!st || st->status) return Failed(o, st);
    o.status = st->data;
    o.ss = o.status.empty() ? 0xFF : o.status.back();
    if (o.ss == 2) {
      Outcome s = New(Collect(), 44);
      o.sense = s.data;
    }
    return o;
  }
  static Outcome Failed(Outcome o, const std::optional<usbdev::Answer>& a) {
    o.transportOk = false;
    o.failedStatus = a ? a->status : 0xFFFFFFFFu;
    return o;
  }

  TempDir dir;
  std::string socket;
  std::unique_ptr<SimulatedScanner> scanner;
  std::unique_ptr<usbdev::UsbHostClient> host;
};

// A 96-byte window block as the host builds it.
struct WindowSpec {
  std::uint16_t res = 200;
  std::uint32_t bytesPerLine = 200;
  std::uint32_t linesPerSide = 40;
  std::uint32_t composition = 16;
  std::uint16_t feeder = 4;
  std::uint8_t compression = 0;
  std::uint8_t compressArg = 4;
  std::uint8_t doubleFeed = 0;
};
inline Bytes WindowBlock(const WindowSpec& s) {
  Bytes b(96, 0);
  b[2] = 2;
  PutBe16(&b[3], 96);
  PutBe16(&b[5], 1200);
  PutBe16(&b[23], s.res);
  PutBe16(&b[25], s.res);
  std::uint32_t ppl = s.composition == 128 ? s.bytesPerLine / 3 : s.composition == 16 ? s.bytesPerLine : s.bytesPerLine * 8;
  PutBe32(&b[27], ppl);
  PutBe32(&b[31], s.feeder == 4 ? 2 * s.linesPerSide : s.linesPerSide);
  PutBe32(&b[35], s.bytesPerLine);
  PutBe32(&b[39], s.composition);
  PutBe16(&b[43], s.feeder);
  b[45] = s.compression;
  b[46] = s.compressArg;
  b[62] = s.doubleFeed;
  return b;
}

}  // namespace enginesim::test
