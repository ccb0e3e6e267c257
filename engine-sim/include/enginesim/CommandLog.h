// Every event the engine sees, in order, with the exact bytes of each phase (long data phases by
// length, hash and their first and last 64 bytes). Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "enginesim/Be.h"

namespace enginesim {

struct LogEvent {
  std::uint64_t seq = 0;
  double ms = 0;             // monotonic, since the engine started
  std::uint64_t conn = 0;    // the handle (connection) it came through; 0 = engine
  std::string kind;          // open, close, command, data-out, data-in, status, bulk-in, reset, cancel,
                             // event-wait, event, violation, condition, control
  std::string text;          // decoded form
  Bytes bytes;               // exact bytes (or the head for long phases)
  std::uint32_t length = 0;  // full length of the phase
};

class CommandLog {
 public:
  CommandLog();
  std::uint64_t Add(std::uint64_t conn, std::string kind, std::string text, const std::uint8_t* data = nullptr,
                    std::size_t n = 0);
  std::vector<LogEvent> Since(std::uint64_t seq, const std::string& kind = "") const;
  std::uint64_t Mark() const;  // the sequence number of the last event
  void Clear();
  // Waits until an event of kind whose text contains `contains` has been logged after seq.
  bool WaitFor(std::uint64_t afterSeq, const std::string& kind, const std::string& contains, int timeoutMs) const;
  static std::string Line(const LogEvent& e);
  void SetFullLimit(std::size_t bytes) { limit_ = bytes; }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<LogEvent> events_;
  std::uint64_t seq_ = 0;
  std::size_t limit_ = 64 * 1024;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace enginesim
