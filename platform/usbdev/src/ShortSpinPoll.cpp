#include "usbdev/ShortSpinPoll.h"

#include <chrono>

#include "usbdev/SpinPolicy.h"

namespace usbdev {

int ShortSpinPoll(pollfd* fds, nfds_t n, int timeoutMs) {
  if (timeoutMs != 0) {
    SpinPolicy& policy = ThisThreadsSpinPolicy(n > 0 ? fds[0].fd : -1);
    if (policy.ShouldSpin()) {
      // A socket's readiness has no cheaper test than a poll that does not wait.
      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(kShortSpinMicros);
      do {
        const int r = ::poll(fds, n, 0);
        if (r > 0) policy.Record(true);
        if (r != 0) return r;
      } while (std::chrono::steady_clock::now() < until);
      policy.Record(false);
    }
  }
  return ::poll(fds, n, timeoutMs);
}

}  // namespace usbdev
