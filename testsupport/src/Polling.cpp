// The condition is asked once more after the last sleep, even when that sleep ran past the
// deadline, so a test descheduled past its time does not fail a condition that holds.
#include "testsupport/Polling.h"

#include <chrono>
#include <thread>

namespace testsupport {

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs, int intervalMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
  }
  return true;
}

}  // namespace testsupport
