// SIGINT and SIGTERM as a request to stop the scan in order: taken by a thread of their own (the
// signals are blocked in every other thread, so no call of the scan is interrupted), the first
// one asks the job to stop after the read under way, a second one ends the program at once.
// A write beyond a file size limit fails with its reason instead of ending the program.
#pragma once

#include <atomic>
#include <thread>

namespace frontend {

class ScanStop {
 public:
  // Made before any other thread, so that every thread started later has the signals blocked.
  ScanStop();
  ~ScanStop();
  ScanStop(const ScanStop&) = delete;
  ScanStop& operator=(const ScanStop&) = delete;

  bool Requested() const { return signal_.load() != 0; }
  // The signal that asked to stop, 0 for none.
  int Signal() const { return signal_.load(); }

 private:
  std::atomic<int> signal_{0};
  std::thread watcher_;
  int wakeFd_ = -1;
};

}  // namespace frontend
