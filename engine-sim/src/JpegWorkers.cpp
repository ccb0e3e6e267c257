/*
 * Runs posted jobs on a fixed set of threads, which sleep on a condition variable until jobs_ has
 * an entry or stop_ is set.
 */
#include "enginesim/JpegWorkers.h"

#include <algorithm>

namespace enginesim {

JpegWorkers::JpegWorkers(std::size_t threads) {
  for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i) threads_.emplace_back([this] { Loop(); });
}

// Jobs still queued are run before the joins finish, as Loop returns only once jobs_ is empty.
JpegWorkers::~JpegWorkers() {
  {
    std::lock_guard<std::mutex> l(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  for (std::thread& t : threads_) t.join();
}

JpegWorkers& JpegWorkers::Shared() {
  static JpegWorkers workers(std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8));
  return workers;
}

void JpegWorkers::Post(std::uint64_t order, std::function<void()> job) {
  {
    std::lock_guard<std::mutex> l(mu_);
    jobs_.emplace(order, std::move(job));
  }
  cv_.notify_one();
}

void JpegWorkers::Loop() {
  std::unique_lock<std::mutex> l(mu_);
  while (true) {
    cv_.wait(l, [this] { return stop_ || !jobs_.empty(); });
    if (jobs_.empty()) return;  // stopping, nothing left
    std::function<void()> job = std::move(jobs_.begin()->second);
    jobs_.erase(jobs_.begin());
    // The job runs without the lock, so it can call Post itself.
    l.unlock();
    job();
    l.lock();
  }
}

}  // namespace enginesim
