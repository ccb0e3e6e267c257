// Every event the engine sees, in order, with the exact bytes of each phase (long data phases by
// length and their first and last 64 bytes, and a digest of all their bytes when asked for).
// Bounded in events and in bytes: over the bytes' bound the oldest events keep only the first and
// last 64 bytes of their phase, and beyond that the oldest go. Thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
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

// 32 bits of all n bytes, read 8 at a time in four lanes: order, content and length all count.
std::uint32_t PhaseDigest(const std::uint8_t* p, std::size_t n);

class CommandLog {
 public:
  static constexpr std::size_t kEventCap = 200000;
  static constexpr std::size_t kByteCap = 16u << 20;  // what the events hold, texts and bytes

  CommandLog();
  CommandLog(const CommandLog&) = delete;
  CommandLog& operator=(const CommandLog&) = delete;

  std::uint64_t Add(std::uint64_t conn, std::string kind, std::string text, const std::uint8_t* data = nullptr,
                    std::size_t n = 0);
  // The same for a phase whose bytes the caller gives up; they go to the recycler once logged.
  std::uint64_t AddOwned(std::uint64_t conn, std::string kind, std::string text, Bytes data);
  std::vector<LogEvent> Since(std::uint64_t seq, const std::string& kind = "") const;
  std::uint64_t Mark() const;  // the sequence number of the last event
  void Clear();
  // Waits until an event of kind whose text contains `contains` has been logged after seq.
  bool WaitFor(std::uint64_t afterSeq, const std::string& kind, const std::string& contains, int timeoutMs) const;
  static std::string Line(const LogEvent& e);
  void SetFullLimit(std::size_t bytes) { limit_ = bytes; }
  // A long phase's text ends in " [N bytes, digest XXXXXXXX]" while on; off, as it starts, a scan
  // pays nothing for phases no reader compares.
  void SetDigests(bool on) { digests_.store(on, std::memory_order_relaxed); }
  bool Digests() const { return digests_.load(std::memory_order_relaxed); }
  // Where the bytes given to AddOwned go once they are logged (set before the first event).
  void SetRecycler(std::function<void(Bytes)> give) { recycle_ = std::move(give); }
  // What the events hold now (texts and bytes), within kByteCap.
  std::size_t HeldBytes() const;

 private:
  LogEvent Make(std::uint64_t conn, std::string kind, std::string text, const std::uint8_t* data,
                std::size_t n) const;
  std::uint64_t Push(LogEvent e);
  static std::size_t Weight(const LogEvent& e);

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;  // an event logged (readers)
  std::deque<LogEvent> events_;
  std::uint64_t seq_ = 0;
  std::size_t held_ = 0;     // Weight of events_
  std::size_t trimmed_ = 0;  // events_[0, trimmed_) hold no more than their phase's edges
  std::size_t limit_ = 64 * 1024;
  std::atomic<bool> digests_{false};
  std::chrono::steady_clock::time_point start_;
  std::function<void(Bytes)> recycle_;
};

}  // namespace enginesim
