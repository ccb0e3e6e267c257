#include "enginesim/CommandLog.h"

#include <algorithm>
#include <cstdio>

namespace enginesim {

namespace {
std::uint32_t Fnv1a(const std::uint8_t* p, std::size_t n) {
  std::uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}
std::string HashNote(std::size_t n, std::uint32_t hash) {
  char b[48];
  std::snprintf(b, sizeof b, " [%zu bytes, hash %08x]", n, hash);
  return b;
}
constexpr std::size_t kEventCap = 200000;  // oldest events go first beyond this
constexpr std::size_t kMaxHashJobs = 8;    // long phases held for the workers at once
// A hash runs byte after byte; the phases of a scan are hashed side by side, as fast as they come.
constexpr std::size_t kHashWorkers = 3;
}  // namespace

CommandLog::CommandLog() : start_(std::chrono::steady_clock::now()) {}

CommandLog::~CommandLog() {
  {
    std::lock_guard<std::mutex> l(mu_);
    stop_ = true;
  }
  work_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

LogEvent CommandLog::Make(std::uint64_t conn, std::string kind, std::string text, const std::uint8_t* data,
                          std::size_t n, bool hashNow) const {
  LogEvent e;
  e.conn = conn;
  e.kind = std::move(kind);
  e.text = std::move(text);
  e.length = static_cast<std::uint32_t>(n);
  e.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
  if (data && n) {
    if (n <= limit_) {
      e.bytes.assign(data, data + n);
    } else {
      if (hashNow) e.text += HashNote(n, Fnv1a(data, n));
      // First and last 64 bytes (all of a shorter phase, twice, under a limit set that low).
      const std::size_t edge = std::min<std::size_t>(n, 64);
      e.bytes.assign(data, data + edge);
      e.bytes.insert(e.bytes.end(), data + n - edge, data + n);
    }
  }
  return e;
}

std::uint64_t CommandLog::Push(LogEvent e, std::unique_lock<std::mutex>&) {
  e.seq = ++seq_;
  if (events_.size() >= kEventCap) events_.erase(events_.begin(), events_.begin() + kEventCap / 10);
  events_.push_back(std::move(e));
  cv_.notify_all();  // for readers waiting on an event; the hash workers sleep elsewhere
  return seq_;
}

std::uint64_t CommandLog::Add(std::uint64_t conn, std::string kind, std::string text, const std::uint8_t* data,
                              std::size_t n) {
  LogEvent e = Make(conn, std::move(kind), std::move(text), data, n, true);
  std::unique_lock<std::mutex> l(mu_);
  return Push(std::move(e), l);
}

std::uint64_t CommandLog::AddOwned(std::uint64_t conn, std::string kind, std::string text, Bytes data) {
  if (data.size() <= limit_) {
    const std::uint64_t seq = Add(conn, std::move(kind), std::move(text), data.data(), data.size());
    if (recycle_) recycle_(std::move(data));
    return seq;
  }
  LogEvent e = Make(conn, std::move(kind), std::move(text), data.data(), data.size(), false);
  std::unique_lock<std::mutex> l(mu_);
  // The workers are held to a few phases behind, so the memory stays a few blocks.
  cv_.wait(l, [&] { return jobs_.size() < kMaxHashJobs; });
  const std::uint64_t seq = Push(std::move(e), l);
  jobs_.push_back(HashJob{seq, std::move(data), false});
  if (workers_.size() < kHashWorkers) workers_.emplace_back([this] { HashLoop(); });
  work_.notify_one();
  return seq;
}

void CommandLog::HashLoop() {
  std::unique_lock<std::mutex> l(mu_);
  auto untaken = [&] {
    return std::find_if(jobs_.begin(), jobs_.end(), [](const HashJob& j) { return !j.taken; });
  };
  for (;;) {
    work_.wait(l, [&] { return stop_ || untaken() != jobs_.end(); });
    auto job = untaken();
    if (job == jobs_.end()) return;  // stopping, and every phase is hashed or being hashed
    // The phase stays counted in jobs_ (memory and Settle) while its bytes are hashed here.
    job->taken = true;
    const std::uint64_t seq = job->seq;
    Bytes data = std::move(job->data);
    l.unlock();
    const std::string note = HashNote(data.size(), Fnv1a(data.data(), data.size()));
    if (recycle_) recycle_(std::move(data));
    l.lock();
    // The event may have been cleared or pushed out meanwhile.
    auto it = std::lower_bound(events_.begin(), events_.end(), seq,
                               [](const LogEvent& e, std::uint64_t s) { return e.seq < s; });
    if (it != events_.end() && it->seq == seq) it->text += note;
    jobs_.erase(std::find_if(jobs_.begin(), jobs_.end(), [&](const HashJob& j) { return j.seq == seq; }));
    cv_.notify_all();
  }
}

void CommandLog::Settle(std::unique_lock<std::mutex>& l) const {
  cv_.wait(l, [&] { return jobs_.empty(); });
}

std::vector<LogEvent> CommandLog::Since(std::uint64_t seq, const std::string& kind) const {
  std::unique_lock<std::mutex> l(mu_);
  Settle(l);
  std::vector<LogEvent> out;
  for (const LogEvent& e : events_)
    if (e.seq > seq && (kind.empty() || e.kind == kind)) out.push_back(e);
  return out;
}

std::uint64_t CommandLog::Mark() const {
  std::lock_guard<std::mutex> l(mu_);
  return seq_;
}

void CommandLog::Clear() {
  std::unique_lock<std::mutex> l(mu_);
  Settle(l);
  events_.clear();
}

bool CommandLog::WaitFor(std::uint64_t afterSeq, const std::string& kind, const std::string& contains,
                         int timeoutMs) const {
  std::unique_lock<std::mutex> l(mu_);
  auto found = [&] {
    if (!jobs_.empty()) return false;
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
