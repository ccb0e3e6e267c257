// A front end's wait for the scanner another client holds: the open and the lock share one
// deadline, the lock time-out, and each is asked again while the answer is "in use". The service is
// never asked to wait itself: a wait there would hold its one thread from every other client.
#pragma once

#include <chrono>
#include <functional>

#include "platform/base.h"

namespace frontend {

class ScannerWait {
 public:
  using Clock = std::chrono::steady_clock;
  // The time-out runs from here. `now` and `pause` stand in for the clock and the sleep in tests.
  explicit ScannerWait(std::chrono::milliseconds timeout, std::chrono::milliseconds every = std::chrono::milliseconds(20),
                       std::function<Clock::time_point()> now = Clock::now,
                       std::function<void(std::chrono::milliseconds)> pause = nullptr);

  // Runs `ask` until it answers anything but `inUse`, or the time-out has passed: its last answer.
  platform::HRESULT Until(const std::function<platform::HRESULT()>& ask, platform::HRESULT inUse);
  // Whether an answer was "in use" and asked again.
  bool Waited() const { return waited_; }

 private:
  Clock::time_point deadline_;
  std::chrono::milliseconds every_;
  std::function<Clock::time_point()> now_;
  std::function<void(std::chrono::milliseconds)> pause_;
  bool waited_ = false;
};

}  // namespace frontend
