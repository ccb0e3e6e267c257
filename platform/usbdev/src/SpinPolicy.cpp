/*
 * Decides whether a wait is worth spinning on before it sleeps: ShouldSpin is asked first and
 * Record then reports how that spin ended, with the loss count and skip count kept per thread and
 * per descriptor.
 */
#include "usbdev/SpinPolicy.h"

namespace usbdev {

bool SpinPolicy::ShouldSpin() {
  if (losses_ < kLossesToStop) return true;
  if (++sleptSince_ < kRetryEvery) return false;
  sleptSince_ = 0;
  return true;
}

void SpinPolicy::Record(bool won) {
  if (won) losses_ = 0;
  else if (losses_ < kLossesToStop) ++losses_;
}

SpinPolicy& ThisThreadsSpinPolicy(int fd) {
  struct Entry {
    int fd = -1;
    SpinPolicy policy;
  };
  constexpr int kKept = 4;
  thread_local Entry entries[kKept];
  thread_local int oldest = 0;
  for (Entry& e : entries)
    if (e.fd == fd) return e.policy;
  // Entries are replaced in rotation, so a fifth descriptor takes the place of the one added
  // first, whose losses are forgotten.
  Entry& e = entries[oldest];
  oldest = (oldest + 1) % kKept;
  e = Entry{fd, SpinPolicy{}};
  return e.policy;
}

}  // namespace usbdev
