// A fixed pool of threads for JPEG work, shared by every page of the process: a bounded number of
// strips encode at once, the earliest page's first, and a page start never waits for a thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace enginesim {

class JpegWorkers {
 public:
  explicit JpegWorkers(std::size_t threads);
  JpegWorkers(const JpegWorkers&) = delete;
  JpegWorkers& operator=(const JpegWorkers&) = delete;
  // Runs what is queued (a cancelled encode ends at its first line), then joins.
  ~JpegWorkers();

  // The process's pool: as many threads as cores, at most 8.
  static JpegWorkers& Shared();

  // Runs job on a worker: lower order first, equal orders in the order posted.
  void Post(std::uint64_t order, std::function<void()> job);
  std::size_t Threads() const { return threads_.size(); }

 private:
  void Loop();
  std::mutex mu_;
  std::condition_variable cv_;
  std::multimap<std::uint64_t, std::function<void()>> jobs_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace enginesim
