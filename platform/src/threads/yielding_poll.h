// poll() that looks again for a short while before it sleeps, giving its CPU away between looks:
// for a local-server client waiting for its reply. A client that sleeps at once is woken by the
// server's send, and the kernel tends to wake it on the server thread's CPU, where that thread
// goes on looking for its next message: the client waits out that spin before it runs. Looking
// finds the reply without a wake-up, and yielding between looks lets a peer on this CPU run at
// once. A yield that took long means another thread ran (the machine is busy): looking again
// would only hand the CPU to it once more, so the wait sleeps instead.
#pragma once

#include <poll.h>
#include <sched.h>

#include <chrono>

namespace platform::detail {

inline constexpr std::chrono::microseconds kYieldingSpin{50};
inline constexpr std::chrono::microseconds kBusyYield{4};

// As ::poll(fds, n, timeoutMs); a time-out of 0 looks once.
inline int YieldingPoll(pollfd* fds, nfds_t n, int timeoutMs) {
  if (timeoutMs != 0) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point until = Clock::now() + kYieldingSpin;
    for (;;) {
      const int r = ::poll(fds, n, 0);
      if (r != 0) return r;
      const Clock::time_point before = Clock::now();
      if (before >= until) break;
      ::sched_yield();
      if (Clock::now() - before >= kBusyYield) break;
    }
  }
  return ::poll(fds, n, timeoutMs);
}

}  // namespace platform::detail
