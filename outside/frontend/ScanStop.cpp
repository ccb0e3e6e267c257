#include "ScanStop.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace frontend {
namespace {

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

ScanStop::ScanStop() {
  ::signal(SIGXFSZ, SIG_IGN);
  const sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  watcher_ = std::thread([this, set] {
    for (;;) {
      int signal = 0;
      if (sigwait(&set, &signal) != 0) continue;
      if (signal == SIGTERM && signal_.load() == -1) return;  // the destructor's own
      if (signal_.load() != 0) {
        static const char kNow[] = "\ntt35-frontend: ended at once\n";
        if (::write(2, kNow, sizeof kNow - 1) < 0) {
        }
        ::_exit(128 + signal);
      }
      signal_.store(signal);
      std::fprintf(stderr, "\ntt35-frontend: %s: stopping after the read under way (again to end at once)\n",
                   strsignal(signal));
    }
  });
}

ScanStop::~ScanStop() {
  // The watcher ends on a signal of its own; the program's exit code keeps the one that came.
  const int came = signal_.exchange(-1);
  pthread_kill(watcher_.native_handle(), SIGTERM);
  watcher_.join();
  signal_.store(came);
}

}  // namespace frontend
