// Round trip of a named event set and wait between two processes through platformd.
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/named.h"
#include "platform/sync.h"
#include "platform/test/root.h"

using namespace platform;

namespace {

void BM_CrossProcessEventRoundTrip(benchmark::State& state) {
  test::TempRoot root;
  // Auto-reset events: a successful wait consumes the signal, so the loop needs no ResetEvent.
  // They exist before the fork, so the helper finds them by name.
  UniqueHandle ping(CreateEventW(nullptr, FALSE, FALSE, u"Global\\BenchPing"));
  UniqueHandle pong(CreateEventW(nullptr, FALSE, FALSE, u"Global\\BenchPong"));
  int out[2];
  if (!ping || !pong || ::pipe(out) != 0) {
    state.SkipWithError("setup failed");
    return;
  }
  // The helper is looked for beside the benchmark's own executable, so the working directory does
  // not matter.
  std::string helper = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "daemon_helper").string();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::execl(helper.c_str(), helper.c_str(), "pingpong", "Global\\BenchPing", "Global\\BenchPong", nullptr);
    ::_exit(127);
  }
  ::close(out[1]);
  char ready[6] = {};
  // Blocks until the helper reports ready. The parent has closed its write end, so a helper that
  // exits early gives end of file here and not a hang.
  if (::read(out[0], ready, 6) != 6) {
    state.SkipWithError("helper did not start");
    return;
  }
  for (auto _ : state) {
    SetEvent(ping.get());
    if (WaitForSingleObject(pong.get(), 5000) != WAIT_OBJECT_0) {
      state.SkipWithError("no answer");
      break;
    }
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ::close(out[0]);
}
BENCHMARK(BM_CrossProcessEventRoundTrip)->UseRealTime();

}  // namespace
