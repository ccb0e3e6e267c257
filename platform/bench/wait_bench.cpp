// Round trip of a signal between two threads: set an event, wait for the answer on another.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "platform/sync.h"

namespace {

using namespace platform;

void BM_EventRoundTrip(benchmark::State& state) {
  const BOOL manual = static_cast<BOOL>(state.range(0));
  HANDLE ping = CreateEventW(nullptr, manual, FALSE, nullptr);
  HANDLE pong = CreateEventW(nullptr, manual, FALSE, nullptr);
  std::atomic<bool> stop{false};
  std::thread echo([&] {
    while (WaitForSingleObject(ping, INFINITE) == WAIT_OBJECT_0 && !stop.load()) {
      if (manual) ResetEvent(ping);
      SetEvent(pong);
    }
  });
  for (auto _ : state) {
    SetEvent(ping);
    WaitForSingleObject(pong, INFINITE);
    if (manual) ResetEvent(pong);
  }
  stop = true;
  SetEvent(ping);
  echo.join();
  CloseHandle(ping);
  CloseHandle(pong);
}
BENCHMARK(BM_EventRoundTrip)->Arg(0)->Arg(1)->ArgNames({"manual"})->UseRealTime();

}  // namespace
