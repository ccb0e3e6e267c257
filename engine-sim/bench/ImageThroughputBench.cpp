// Image bytes per second the engine serves over the device socket at zero engine delay, and the
// engine's CPU per block: a raw duplex page read in blocks the size the host asks for, phases and
// automatic sense included. The page is the whole road's: a 300-dpi colour letter sheet, both
// sides in one stream of 16-line chunks, read in blocks of whole lines under 0x40000 bytes; with
// the host's tables as they are sent for an unchanged picture, or with a gamma that tones.
#include <benchmark/benchmark.h>
#include <time.h>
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

double CpuSeconds(clockid_t id) {
  timespec t{};
  clock_gettime(id, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// state.range(0): 0 = identity tables, 1 = a gamma that changes every sample.
void BM_RawDuplexPage(benchmark::State& state) {
  const std::uint32_t ppl = 2552, bpl = 3 * ppl, lines = 3312;  // colour, 300 dpi letter
  const std::uint32_t L = 0x40000 / bpl * bpl;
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
  PutBe16(&win[23], 300);
  PutBe16(&win[25], 300);
  PutBe32(&win[27], ppl);
  PutBe32(&win[31], 2 * lines);
  PutBe32(&win[35], bpl);
  PutBe32(&win[39], 128);
  PutBe16(&win[43], 4);
  Bytes setWindow = Block(0xE4);
  setWindow[10] = 0x60;
  Command(h, setWindow, 0, win);
  Command(h, Block(0xA8, 0xB2, 7), 7, {});
  Command(h, Block(0xAA, 0x83, 22), 0, Bytes{0, 0, 2, 0x16, 0, 4, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 4});
  for (std::uint16_t ch = 0; ch < 3; ++ch) {
    Bytes g(264, 0);
    PutBe16(&g[3], 264);
    PutBe16(&g[5], ch);
    g[7] = 0x10;
    for (int v = 0; v < 256; ++v) g[8 + v] = static_cast<std::uint8_t>(state.range(0) ? 255 - v / 2 : v);
    Command(h, Block(0xAA, 0x81, 264), 0, g);
  }
  std::uint64_t bytes = 0, blocks = 0;
  double engineCpu = 0;
  for (auto _ : state) {
    scanner.GetEngine().LoadSheets({enginesim::Sheet{}});
    const double process = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID), host = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    Command(h, Block(0xE6), 0, {});
    for (;;) {
      std::size_t got = 0;
      const std::uint8_t ss = Command(h, Block(0xA8, 0, L), L, {}, &got);
      bytes += got;
      ++blocks;
      if (ss == 2 || got == 0) break;
    }
    Command(h, Block(0xE7), 0, {});
    // Everything but this (the host's) thread: the engine's threads.
    engineCpu += (CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process) - (CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - host);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["engine_us_per_block"] = blocks ? engineCpu * 1e6 / static_cast<double>(blocks) : 0;
  h.Disconnect();
  scanner.Unplug();
  std::string cmd = "rm -rf '" + dir + "'";
  (void)!std::system(cmd.c_str());
}
BENCHMARK(BM_RawDuplexPage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
