/*
 * Keeps a bounded, timed record of events that callers can list or wait on. Make builds an event
 * without the lock, so copying and digesting a long phase holds nobody up; Push then numbers it,
 * stores it, trims the old ones and wakes the waiters under mu_. The events stay in ascending seq
 * order, held_ is the sum of their weights, and trimmed_ counts the events at the front already
 * visited for trimming. Whatever changes events_ has to keep all three in step.
 */
#include "enginesim/CommandLog.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace enginesim {

namespace {
constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;

// r has to be 1 to 63: a shift by 64 is undefined.
std::uint64_t Rotl(std::uint64_t v, int r) { return (v << r) | (v >> (64 - r)); }

// memcpy lets p have any alignment. The word comes out in the host's byte order, so digests
// compare only between hosts of the same order.
std::uint64_t Load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

std::uint64_t Round(std::uint64_t lane, std::uint64_t word) { return Rotl(lane + word * kPrime2, 31) * kPrime1; }

std::string DigestNote(std::size_t n, std::uint32_t digest) {
  char b[56];
  std::snprintf(b, sizeof b, " [%zu bytes, digest %08x]", n, digest);
  return b;
}
}  // namespace

std::uint32_t PhaseDigest(const std::uint8_t* p, std::size_t n) {
  // Four independent lanes keep the multiplies in flight side by side: a few GB/s.
  std::uint64_t lane[4] = {kPrime1 + kPrime2, kPrime2, 0, 0 - kPrime1};
  std::size_t i = 0;
  // A phase of 45 bytes takes one 32-byte stride here, one 8-byte word in the next loop and 5
  // single bytes in the last.
  for (; i + 32 <= n; i += 32)
    for (int k = 0; k < 4; ++k) lane[k] = Round(lane[k], Load64(p + i + 8 * k));
  std::uint64_t h = Rotl(lane[0], 1) + Rotl(lane[1], 7) + Rotl(lane[2], 12) + Rotl(lane[3], 18);
  // Mixing in the length keeps phases that differ only in trailing zero bytes apart.
  h ^= static_cast<std::uint64_t>(n) * kPrime1;
  for (; i + 8 <= n; i += 8) h = Rotl(h ^ Round(0, Load64(p + i)), 27) * kPrime1 + kPrime2;
  for (; i < n; ++i) h = Rotl(h ^ (p[i] * kPrime1), 11) * kPrime2;
  h ^= h >> 33;
  h *= kPrime2;
  h ^= h >> 29;
  h *= kPrime1;
  h ^= h >> 32;
  return static_cast<std::uint32_t>(h);
}

CommandLog::CommandLog() : start_(std::chrono::steady_clock::now()) {}

LogEvent CommandLog::Make(std::uint64_t conn, std::string kind, std::string text, const std::uint8_t* data,
                          std::size_t n) const {
  LogEvent e;
  e.conn = conn;
  e.kind = std::move(kind);
  e.text = std::move(text);
  // The full length of the phase, even where bytes below holds only its edges.
  e.length = static_cast<std::uint32_t>(n);
  e.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
  if (data && n) {
    if (n <= limit_) {
      e.bytes.assign(data, data + n);
    } else {
      // Worked out here, after the phase's answer went out, and only when asked for.
      if (Digests()) e.text += DigestNote(n, PhaseDigest(data, n));
      // First and last 64 bytes (all of a shorter phase, twice, under a limit set that low).
      const std::size_t edge = std::min<std::size_t>(n, 64);
      // With n = 100 and limit_ = 50, edge is 64: bytes 0 to 63 go in, then 36 to 99, so 36 to 63
      // stand there twice.
      e.bytes.assign(data, data + edge);
      e.bytes.insert(e.bytes.end(), data + n - edge, data + n);
    }
  }
  return e;
}

// Counts capacity, not size, so an event has to be weighed again whenever one of its buffers is
// replaced.
std::size_t CommandLog::Weight(const LogEvent& e) {
  return sizeof(LogEvent) + e.kind.capacity() + e.text.capacity() + e.bytes.capacity();
}

std::uint64_t CommandLog::Push(LogEvent e) {
  std::lock_guard<std::mutex> l(mu_);
  e.seq = ++seq_;
  held_ += Weight(e);
  events_.push_back(std::move(e));
  // Over the bound, the oldest events first keep only the first and last 64 bytes of their phase,
  // as a long phase does (so a job's events stay countable); only then do the oldest events go.
  // The newest event always stays whole, however large.
  for (; held_ > kByteCap && trimmed_ + 1 < events_.size(); ++trimmed_) {
    LogEvent& old = events_[trimmed_];
    // 128 is the two 64-byte edges together: an event this short has nothing to cut and is only
    // passed over.
    if (old.bytes.size() <= 128) continue;
    held_ -= Weight(old);
    Bytes edges(old.bytes.begin(), old.bytes.begin() + 64);
    edges.insert(edges.end(), old.bytes.end() - 64, old.bytes.end());
    // Moving in a new buffer really lowers the capacity; erasing the middle would leave it, and
    // held_, as they were.
    old.bytes = std::move(edges);
    held_ += Weight(old);
  }
  while (events_.size() > 1 && (held_ > kByteCap || events_.size() > kEventCap)) {
    held_ -= Weight(events_.front());
    events_.pop_front();
    // trimmed_ is also an index into events_, and removing the front shifts every index down by
    // one.
    if (trimmed_ > 0) --trimmed_;
  }
  cv_.notify_all();
  return seq_;
}

std::uint64_t CommandLog::Add(std::uint64_t conn, std::string kind, std::string text, const std::uint8_t* data,
                              std::size_t n) {
  return Push(Make(conn, std::move(kind), std::move(text), data, n));
}

std::uint64_t CommandLog::AddOwned(std::uint64_t conn, std::string kind, std::string text, Bytes data) {
  // Add copies what it keeps, so the buffer is free to be handed to recycle_ afterwards.
  const std::uint64_t seq = Add(conn, std::move(kind), std::move(text), data.data(), data.size());
  if (recycle_) recycle_(std::move(data));
  return seq;
}

std::vector<LogEvent> CommandLog::Since(std::uint64_t seq, const std::string& kind) const {
  std::lock_guard<std::mutex> l(mu_);
  std::vector<LogEvent> out;
  // The ascending seq order allows a binary search for the first event after seq. A seq older than
  // the oldest event held starts at the front.
  auto from = std::upper_bound(events_.begin(), events_.end(), seq,
                               [](std::uint64_t s, const LogEvent& e) { return s < e.seq; });
  for (auto it = from; it != events_.end(); ++it)
    if (kind.empty() || it->kind == kind) out.push_back(*it);
  return out;
}

std::uint64_t CommandLog::Mark() const {
  std::lock_guard<std::mutex> l(mu_);
  return seq_;
}

std::size_t CommandLog::HeldBytes() const {
  std::lock_guard<std::mutex> l(mu_);
  return held_;
}

// seq_ is left alone, so a mark taken before the clearing still works afterwards.
void CommandLog::Clear() {
  std::lock_guard<std::mutex> l(mu_);
  events_.clear();
  held_ = 0;
  trimmed_ = 0;
}

// An event already logged after afterSeq satisfies the wait at once. The search runs from the
// newest event back and stops at afterSeq; on a timeout the result is one last search.
bool CommandLog::WaitFor(std::uint64_t afterSeq, const std::string& kind, const std::string& contains,
                         int timeoutMs) const {
  std::unique_lock<std::mutex> l(mu_);
  auto found = [&] {
    for (auto it = events_.rbegin(); it != events_.rend() && it->seq > afterSeq; ++it)
      if ((kind.empty() || it->kind == kind) && it->text.find(contains) != std::string::npos) return true;
    return false;
  };
  return cv_.wait_for(l, std::chrono::milliseconds(timeoutMs), found);
}

std::string CommandLog::Line(const LogEvent& e) {
  char b[64];
  std::snprintf(b, sizeof b, "%llu %.3f h%llu ", static_cast<unsigned long long>(e.seq), e.ms,
                static_cast<unsigned long long>(e.conn));
  std::string s = b + e.kind + " " + e.text;
  if (!e.bytes.empty()) s += " | " + Hex(e.bytes);
  return s;
}

}  // namespace enginesim
