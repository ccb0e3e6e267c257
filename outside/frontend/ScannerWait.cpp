/*
 * Repeats a call in short steps while it answers "in use", measuring every pause against the one
 * deadline set at construction.
 */
#include "ScannerWait.h"

#include <algorithm>
#include <thread>

namespace frontend {

ScannerWait::ScannerWait(std::chrono::milliseconds timeout, std::chrono::milliseconds every,
                         std::function<Clock::time_point()> now, std::function<void(std::chrono::milliseconds)> pause)
    : deadline_(now() + timeout), every_(every), now_(std::move(now)), pause_(std::move(pause)) {
  if (!pause_) pause_ = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); };
}

platform::HRESULT ScannerWait::Until(const std::function<platform::HRESULT()>& ask, platform::HRESULT inUse) {
  for (;;) {
    const platform::HRESULT hr = ask();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - now_());
    // Checked after asking, so `ask` runs at least once even when the time is spent; less than a
    // millisecond left counts as 0.
    if (hr != inUse || left.count() <= 0) return hr;
    waited_ = true;
    pause_(std::min(every_, left));
  }
}

}  // namespace frontend
