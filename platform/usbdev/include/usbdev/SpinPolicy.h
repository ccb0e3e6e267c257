// Whether a wait should look again before it sleeps: only while looking pays. A look that found
// its answer within the spin is a win; a thread whose last kLossesToStop spins all ran out (its
// peer is slow, or the machine is busy and the peer has no core to answer on) sleeps at once, and
// tries a spin again once every kRetryEvery waits, so that it spins again when answers come fast
// again. One policy for each descriptor a thread waits on (its first, where a wait watches several):
// the waits of one thread differ (for the next request, for an answer), those on one descriptor
// are alike; it needs no lock.
#pragma once

namespace usbdev {

class SpinPolicy {
 public:
  static constexpr int kLossesToStop = 3;
  static constexpr int kRetryEvery = 16;

  // For a wait about to begin.
  bool ShouldSpin();
  // What the spin that ShouldSpin allowed came to.
  void Record(bool won);

 private:
  int losses_ = 0;
  int sleptSince_ = 0;  // waits slept at once since the last spin
};

// The calling thread's own for waits on `fd`; a thread keeps those of its last few descriptors.
SpinPolicy& ThisThreadsSpinPolicy(int fd);

}  // namespace usbdev
