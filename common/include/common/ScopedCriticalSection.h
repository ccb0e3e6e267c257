// Releases a critical section the caller has entered when the holder goes out of scope.
#pragma once

#include "platform/sync.h"

class ScopedCriticalSection {
 public:
  // `section` must already be entered by this thread; NULL holds nothing.
  explicit ScopedCriticalSection(platform::CRITICAL_SECTION* section = nullptr) : section_(section) {}
  ~ScopedCriticalSection() { Leave(); }
  ScopedCriticalSection(const ScopedCriticalSection&) = delete;
  ScopedCriticalSection& operator=(const ScopedCriticalSection&) = delete;

  // Takes over an entered section (leaving the one held before).
  void Hold(platform::CRITICAL_SECTION* section) {
    Leave();
    section_ = section;
  }
  // Leaves now; nothing is held afterwards.
  void Leave() {
    if (section_) platform::LeaveCriticalSection(section_);
    section_ = nullptr;
  }
  platform::CRITICAL_SECTION* Get() const { return section_; }

 private:
  platform::CRITICAL_SECTION* section_;
};
