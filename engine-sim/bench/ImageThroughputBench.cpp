// Image bytes per second the engine serves over the device socket at zero engine delay: a raw
// duplex page read in blocks the size the host asks for, phases and automatic sense included.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "enginesim/Be.h"
#include "enginesim/SimulatedScanner.h"
#include "usbdev/UsbHostClient.h"

namespace {

using enginesim::Bytes;
using enginesim::PutBe16;
using enginesim::PutBe32;

Bytes Block(std::uint8_t op, std::uint16_t type = 0, std::uint32_t length = 0) {
  Bytes b(12, 0);
  b[0] = op;
  PutBe16(&b[3], type);
  PutBe32(&b[7], length);
  return b;
}

// One command with its phases; the status byte.
std::uint8_t Command(usbdev::UsbHostClient& h, const Bytes& blk, std::uint32_t in, const Bytes& out,
                     std::size_t* got = nullptr) {
  h.Control({0x40, 4, 0, 0, 12}, blk);
  if (!out.empty()) h.BulkOut(out);
  if (in) {
    auto a = h.BulkIn(in);
    if (got) *got = a ? a->data.size() : 0;
  }
  auto s = h.BulkIn(3);
  std::uint8_t ss = s && s->data.size() == 3 ? s->data[2] : 0xFF;
  if (ss == 2) {
    Bytes c = Block(0xE3);
    c[10] = 0x2C;
    Command(h, c, 44, {});
  }
  return ss;
}

void BM_RawDuplexPage(benchmark::State& state) {
  const std::uint32_t bpl = 3 * 1700, lines = 2200;  // colour, 200 dpi letter
  const std::uint32_t L = 0x40000 / (2 * bpl) * 2 * bpl;
  char tmpl[] = "/tmp/engine-sim-bench-XXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  enginesim::Profile profile;
  enginesim::SimulatedScanner scanner(profile, dir + "/dev.usb", dir);
  std::string why;
  if (!scanner.Plug(&why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  usbdev::UsbHostClient h;
  h.Connect(dir + "/dev.usb");
  Bytes win(96, 0);
  win[2] = 2;
  PutBe16(&win[3], 96);
  PutBe16(&win[5], 1200);
  PutBe16(&win[23], 200);
  PutBe16(&win[25], 200);
  PutBe32(&win[27], bpl / 3);
  PutBe32(&win[31], 2 * lines);
  PutBe32(&win[35], bpl);
  PutBe32(&win[39], 128);
  PutBe16(&win[43], 4);
  Bytes setWindow = Block(0xE4);
  setWindow[10] = 0x60;
  Command(h, setWindow, 0, win);
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    scanner.GetEngine().LoadSheets({enginesim::Sheet{}});
    Bytes start = Block(0xE6);
    Command(h, start, 0, {});
    int ends = 0;
    while (ends < 1) {
      std::size_t got = 0;
      if (Command(h, Block(0xA8, 0, L), L, {}, &got) == 2) ++ends;
      bytes += got;
      if (got == 0) break;
    }
    Bytes end = Block(0xE7);
    Command(h, end, 0, {});
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  h.Disconnect();
  scanner.Unplug();
  std::string cmd = "rm -rf '" + dir + "'";
  (void)!std::system(cmd.c_str());
}
BENCHMARK(BM_RawDuplexPage)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
