// Runs tasks after a delay on one thread (simulated mechanical delays and delayed answers).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace enginesim {

class Scheduler {
 public:
  Scheduler();
  ~Scheduler();
  void After(int ms, std::function<void()> task);
  void Stop();

 private:
  void Loop();
  std::mutex mu_;
  std::condition_variable cv_;
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> tasks_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace enginesim
