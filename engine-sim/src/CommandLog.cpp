#include "enginesim/CommandLog.h"

#include <cstdio>

namespace enginesim {

namespace {
std::uint32_t Fnv1a(const std::uint8_t* p, std::size_t n) {
  std::uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}
constexpr std::size_t kEventCap = 200000;  // oldest events go first beyond this
}  // namespace

CommandLog::CommandLog() : start_(std::chrono::steady_clock::now()) {}

std::uint64_t CommandLog::Add(std::uint64_t conn, std::string kind, std::string text, const std::uint8_t* data,
                              std::size_t n) {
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
      char b[48];
      std::snprintf(b, sizeof b, " [%zu bytes, hash %08x]", n, Fnv1a(data, n));
      e.text += b;
      e.bytes.assign(data, data + 64);
      e.bytes.insert(e.bytes.end(), data + n - 64, data + n);
    }
  }
  std::lock_guard<std::mutex> l(mu_);
  e.seq = ++seq_;
  if (events_.size() >= kEventCap) events_.erase(events_.begin(), events_.begin() + kEventCap / 10);
  events_.push_back(std::move(e));
  cv_.notify_all();
  return seq_;
}

std::vector<LogEvent> CommandLog::Since(std::uint64_t seq, const std::string& kind) const {
  std::lock_guard<std::mutex> l(mu_);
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
  std::lock_guard<std::mutex> l(mu_);
  events_.clear();
}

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
