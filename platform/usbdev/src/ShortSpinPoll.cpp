#include "usbdev/ShortSpinPoll.h"

#include <chrono>

namespace usbdev {

int ShortSpinPoll(pollfd* fds, nfds_t n, int timeoutMs) {
  if (timeoutMs != 0) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(kShortSpinMicros);
    do {
      const int r = ::poll(fds, n, 0);
      if (r != 0) return r;
    } while (std::chrono::steady_clock::now() < until);
  }
  return ::poll(fds, n, timeoutMs);
}

}  // namespace usbdev
