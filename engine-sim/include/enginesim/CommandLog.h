// Every event the engine sees, in order, with the exact bytes of each phase (long data phases by
// length, hash and their first and last 64 bytes). Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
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
  ~CommandLog();
  CommandLog(const CommandLog&) = delete;
  CommandLog& operator=(const CommandLog&) = delete;

  std::uint64_t Add(std::uint64_t conn, std::string kind, std::string text, const std::uint8_t* data = nullptr,
                    std::size_t n = 0);
  // The same for a phase whose bytes the caller gives up: a long phase's hash is then worked out
  // beside the engine, which goes on meanwhile; every reader below sees the event complete.
  std::uint64_t AddOwned(std::uint64_t conn, std::string kind, std::string text, Bytes data);
  std::vector<LogEvent> Since(std::uint64_t seq, const std::string& kind = "") const;
  std::uint64_t Mark() const;  // the sequence number of the last event
  void Clear();
  // Waits until an event of kind whose text contains `contains` has been logged after seq.
  bool WaitFor(std::uint64_t afterSeq, const std::string& kind, const std::string& contains, int timeoutMs) const;
  static std::string Line(const LogEvent& e);
  void SetFullLimit(std::size_t bytes) { limit_ = bytes; }
  // Where the bytes given to AddOwned go once they are logged (set before the first event).
  void SetRecycler(std::function<void(Bytes)> give) { recycle_ = std::move(give); }

 private:
  struct HashJob {
    std::uint64_t seq;
    Bytes data;
    bool taken;  // a worker is hashing it
  };
  LogEvent Make(std::uint64_t conn, std::string kind, std::string text, const std::uint8_t* data, std::size_t n,
                bool hashNow) const;
  std::uint64_t Push(LogEvent e, std::unique_lock<std::mutex>& l);
  void HashLoop();
  // Caller holds mu_: waits until every hash handed to the worker is in its event.
  void Settle(std::unique_lock<std::mutex>& l) const;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;  // an event logged or a hash done (readers, room for phases)
  std::vector<LogEvent> events_;
  std::uint64_t seq_ = 0;
  std::size_t limit_ = 64 * 1024;
  std::chrono::steady_clock::time_point start_;
  // Hashes being worked out (at most kMaxHashJobs phases held), each by one of a few workers that
  // start with the first phases; they sleep on work_, which only a new phase wakes.
  std::deque<HashJob> jobs_;
  std::condition_variable work_;
  bool stop_ = false;
  std::vector<std::thread> workers_;
  std::function<void(Bytes)> recycle_;
};

}  // namespace enginesim
