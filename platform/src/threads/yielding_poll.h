// poll() that looks again for a short while before it sleeps, giving its CPU away between looks.
// A local-server call is one request and one reply; the kernel tends to wake the peer on the CPU
// of the thread that woke it, and a thread that spins there right after its send (a server going
// back to its message wait, a client waiting for its reply) keeps the peer it woke off that CPU
// until the spin ends. Yielding between looks lets the peer run at once, and a peer on another
// CPU still finds the answer without a wake-up. A yield that took long means another thread ran
// (the machine is busy): looking again would only hand the CPU to it once more, so the wait
// sleeps instead.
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
