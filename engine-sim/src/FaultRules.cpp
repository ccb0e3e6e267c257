#include "enginesim/FaultRules.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace enginesim {

std::string FaultRule::Describe() const {
  static const char* phases[] = {"command", "data", "status", "reset", "event"};
  static const char* actions[] = {"sense", "fail", "short", "delay", "never", "stall",
                                  "status-value", "status-length", "stale-status", "unplug"};
  char b[200];
  std::snprintf(b, sizeof b, "rule %d: op %d type %d mode %d poll %d phase %s nth %d times %d action %s value %u sense %s",
                id, opcode, dataType, mode, poll, phases[static_cast<int>(phase)], nth, times,
                actions[static_cast<int>(action)], value, sense.Text().c_str());
  return b;
}

int FaultRules::Add(FaultRule r) {
  std::lock_guard<std::mutex> l(mu_);
  r.id = nextId_++;
  rules_.push_back(r);
  return r.id;
}

bool FaultRules::Remove(int id) {
  std::lock_guard<std::mutex> l(mu_);
  for (auto it = rules_.begin(); it != rules_.end(); ++it)
    if (it->id == id) {
      rules_.erase(it);
      return true;
    }
  return false;
}

void FaultRules::Clear() {
  std::lock_guard<std::mutex> l(mu_);
  rules_.clear();
}

std::vector<FaultRule> FaultRules::List() const {
  std::lock_guard<std::mutex> l(mu_);
  return rules_;
}

std::optional<FaultRule> FaultRules::Match(const CommandKey& k, Phase phase) {
  std::lock_guard<std::mutex> l(mu_);
  for (FaultRule& r : rules_) {
    if (r.spent || r.phase != phase) continue;
    if ((r.opcode >= 0 && r.opcode != k.opcode) || (r.dataType >= 0 && r.dataType != k.dataType) ||
        (r.mode >= 0 && r.mode != k.mode) || (r.poll >= 0 && r.poll != k.poll))
      continue;
    ++r.seen;
    if (r.nth > 0 && r.seen < r.nth) continue;
    ++r.fired;
    if (r.times > 0 && r.fired >= r.times) r.spent = true;
    return r;
  }
  return std::nullopt;
}

std::optional<FaultRule> FaultRules::Parse(const std::string& text, std::string* why) {
  FaultRule r;
  std::istringstream in(text);
  std::string tok;
  while (in >> tok) {
    auto eq = tok.find('=');
    if (eq == std::string::npos) {
      if (why) *why = "expected name=value: " + tok;
      return std::nullopt;
    }
    std::string k = tok.substr(0, eq), v = tok.substr(eq + 1);
    char* end = nullptr;
    long hex = std::strtol(v.c_str(), &end, 16);
    bool isHex = end && *end == 0 && !v.empty();
    long dec = std::strtol(v.c_str(), &end, 10);
    bool isDec = end && *end == 0 && !v.empty();
    auto needHex = [&](int& field) {
      if (!isHex) return false;
      field = static_cast<int>(hex);
      return true;
    };
    bool ok = true;
    if (k == "opcode") ok = needHex(r.opcode);
    else if (k == "type") ok = needHex(r.dataType);
    else if (k == "mode") { ok = isDec; r.mode = static_cast<int>(dec); }
    else if (k == "poll") { ok = isDec; r.poll = static_cast<int>(dec); }
    else if (k == "nth") { ok = isDec; r.nth = static_cast<int>(dec); }
    else if (k == "times") { ok = isDec; r.times = static_cast<int>(dec); }
    else if (k == "value") { ok = isDec; r.value = static_cast<std::uint32_t>(dec); }
    else if (k == "key") { ok = isHex; r.sense.key = static_cast<std::uint8_t>(hex); }
    else if (k == "asc") { ok = isHex; r.sense.asc = static_cast<std::uint8_t>(hex); }
    else if (k == "ascq") { ok = isHex; r.sense.ascq = static_cast<std::uint8_t>(hex); }
    else if (k == "info") { ok = isDec; r.sense.info = static_cast<std::uint32_t>(dec); }
    else if (k == "a") { ok = isDec; r.sense.a = static_cast<std::uint32_t>(dec); }
    else if (k == "b") { ok = isDec; r.sense.b = static_cast<std::uint32_t>(dec); }
    else if (k == "c") { ok = isDec; r.sense.c = static_cast<std::uint32_t>(dec); }
    else if (k == "asbyte") { ok = isDec; r.sense.asByte = static_cast<std::uint32_t>(dec); }
    else if (k == "phase") {
      if (v == "command") r.phase = Phase::kCommand;
      else if (v == "data") r.phase = Phase::kData;
      else if (v == "status") r.phase = Phase::kStatus;
      else if (v == "reset") r.phase = Phase::kReset;
      else if (v == "event") r.phase = Phase::kEvent;
      else ok = false;
    } else if (k == "action") {
      static const std::pair<const char*, FaultAction> names[] = {
          {"sense", FaultAction::kSense}, {"fail", FaultAction::kFailTransfer},
          {"short", FaultAction::kShortData}, {"delay", FaultAction::kDelay},
          {"never", FaultAction::kNeverComplete}, {"stall", FaultAction::kStall},
          {"status-value", FaultAction::kStatusValue}, {"status-length", FaultAction::kStatusLength},
          {"stale-status", FaultAction::kStaleStatus}, {"unplug", FaultAction::kUnplug}};
      ok = false;
      for (auto& [n, a] : names)
        if (v == n) {
          r.action = a;
          ok = true;
        }
    } else {
      ok = false;
    }
    if (!ok) {
      if (why) *why = "bad field: " + tok;
      return std::nullopt;
    }
  }
  return r;
}

}  // namespace enginesim
