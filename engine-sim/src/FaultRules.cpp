/*
 * Holds the list of fault rules and converts them from and to text. Parse builds a rule from
 * name=value words, Add gives it an id and stores it, and Match takes a command's key and a phase
 * and hands back the first stored rule that fires. Rules are tried in the order they were added.
 * Match writes its counts into the stored rules, so the list, the ids and the counts share one
 * mutex, while Parse and Describe work on a single rule without it.
 */
#include "enginesim/FaultRules.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <type_traits>

namespace enginesim {

namespace {

// Indexed by the numeric value of Phase, so the order must follow the enum.
const char* const kPhases[] = {"command", "data", "status", "reset", "event"};
// Indexed by the numeric value of FaultAction. Parse has its own name table, so a new action needs
// an entry in both.
const char* const kActions[] = {"sense", "fail", "short", "delay", "never", "stall",
                                "status-value", "status-length", "stale-status", "unplug"};

// Why a phase cannot take an action ("" when it can): a rule that fires must change what the
// host receives.
std::string Refusal(Phase phase, FaultAction action) {
  const bool statusOnly = action == FaultAction::kStatusValue || action == FaultAction::kStatusLength ||
                          action == FaultAction::kStaleStatus;
  switch (phase) {
    case Phase::kCommand:
      if (statusOnly) return "a status's action: give phase=status";
      return "";
    case Phase::kData:
      if (action == FaultAction::kSense)
        return "a command's answer: phase=command refuses the command, phase=status reports it after the command "
               "acted";
      if (statusOnly) return "a status's action: give phase=status";
      return "";
    case Phase::kStatus:
      return "";
    case Phase::kReset:
    case Phase::kEvent:
      // Delay is accepted for a reset only: phase=event with action=delay falls through to the
      // refusal below.
      if (action == FaultAction::kFailTransfer || action == FaultAction::kNeverComplete ||
          action == FaultAction::kStall || action == FaultAction::kUnplug ||
          (phase == Phase::kReset && action == FaultAction::kDelay))
        return "";
      return phase == Phase::kReset ? "a pipe reset carries no data, sense or status: it can fail, stall, be delayed, "
                                      "never complete or unplug"
                                    : "an event wait carries no sense or status: it can fail, stall, never complete "
                                      "or unplug";
  }
  return "";
}

}  // namespace

// The leading "rule N:" is not in name=value form, so Parse accepts only the text after it. The
// counts kept by Match are not printed.
std::string FaultRule::Describe() const {
  // As `fault add` reads it: the fields that differ from a new rule's, numbers in the base they
  // are given in.
  std::string text = "rule " + std::to_string(id) + ": phase=" + kPhases[static_cast<int>(phase)] +
                     " action=" + kActions[static_cast<int>(action)];
  char b[32];
  auto hex = [&](const char* name, long v) {
    std::snprintf(b, sizeof b, " %s=%lx", name, v);
    text += b;
  };
  auto dec = [&](const char* name, unsigned long v) { text += std::string(" ") + name + "=" + std::to_string(v); };
  // Zero is a real opcode, so a negative number stands for "any" here and in the next three
  // fields.
  if (opcode >= 0) hex("opcode", opcode);
  if (dataType >= 0) hex("type", dataType);
  if (mode >= 0) dec("mode", static_cast<unsigned long>(mode));
  if (poll >= 0) dec("poll", static_cast<unsigned long>(poll));
  if (nth != 0) dec("nth", static_cast<unsigned long>(nth));
  // Zero is printed because Match takes it as no limit; only 1 is left out.
  if (times != 1) dec("times", static_cast<unsigned long>(times));
  if (value != 0) dec("value", value);
  if (sense.key) hex("key", sense.key);
  if (sense.asc) hex("asc", sense.asc);
  if (sense.ascq) hex("ascq", sense.ascq);
  if (sense.info) dec("info", sense.info);
  if (sense.a) dec("a", sense.a);
  if (sense.b) dec("b", sense.b);
  if (sense.c) dec("c", sense.c);
  if (sense.asByte) dec("asbyte", sense.asByte);
  return text;
}

// Any id already in the rule is overwritten. Remove and Clear leave nextId_ alone, so an id is not
// handed out again.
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

// Returns a copy, so the caller can walk it without the lock; the counts in it are a snapshot.
std::vector<FaultRule> FaultRules::List() const {
  std::lock_guard<std::mutex> l(mu_);
  return rules_;
}

// With nth=3 and times=2, the first two matches only count, the third and fourth fire, and the
// rule is then spent. Once a rule fires, later rules neither see nor count that event.
std::optional<FaultRule> FaultRules::Match(const CommandKey& k, Phase phase) {
  std::lock_guard<std::mutex> l(mu_);
  for (FaultRule& r : rules_) {
    // A spent rule stays in the list, and in List, until it is removed.
    if (r.spent || r.phase != phase) continue;
    if ((r.opcode >= 0 && r.opcode != k.opcode) || (r.dataType >= 0 && r.dataType != k.dataType) ||
        (r.mode >= 0 && r.mode != k.mode) || (r.poll >= 0 && r.poll != k.poll))
      continue;
    ++r.seen;
    // A rule still counting up to nth does not end the search, so a later rule can fire on the
    // same event.
    if (r.nth > 0 && r.seen < r.nth) continue;
    ++r.fired;
    if (r.times > 0 && r.fired >= r.times) r.spent = true;
    return r;
  }
  return std::nullopt;
}

// A field given twice keeps its last value, and one left out keeps the new rule's default. On
// failure the reason goes to why, if given.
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
    // Both bases are tried because the field name decides which counts: 28 is 0x28 for opcode but
    // 28 for mode. The whole value must be a number, so trailing characters rule a base out.
    long hex = std::strtol(v.c_str(), &end, 16);
    bool isHex = end && *end == 0 && !v.empty();
    long long dec = std::strtoll(v.c_str(), &end, 10);
    bool isDec = end && *end == 0 && !v.empty();
    // Each field within what its place in a block or a sense holds.
    auto inHex = [&](long high, auto& field) {
      // A number too large for strtol saturates and so still exceeds the limit. A refused value
      // leaves the field untouched.
      if (!isHex || hex < 0 || hex > high) return false;
      field = static_cast<std::remove_reference_t<decltype(field)>>(hex);
      return true;
    };
    auto inDec = [&](long long high, auto& field) {
      if (!isDec || dec < 0 || dec > high) return false;
      field = static_cast<std::remove_reference_t<decltype(field)>>(dec);
      return true;
    };
    bool ok = true;
    if (k == "opcode") ok = inHex(0xFF, r.opcode);
    else if (k == "type") ok = inHex(0xFFFF, r.dataType);
    else if (k == "mode") ok = inDec(255, r.mode);
    else if (k == "poll") ok = inDec(1, r.poll);
    else if (k == "nth") ok = inDec(1000000, r.nth);
    else if (k == "times") ok = inDec(1000000, r.times);
    else if (k == "value") ok = inDec(0xFFFFFFFFll, r.value);
    else if (k == "key") ok = inHex(0xFF, r.sense.key);
    else if (k == "asc") ok = inHex(0xFF, r.sense.asc);
    else if (k == "ascq") ok = inHex(0xFF, r.sense.ascq);
    else if (k == "info") ok = inDec(0xFFFFFFFFll, r.sense.info);
    else if (k == "a") ok = inDec(0xFFFFFFFFll, r.sense.a);
    else if (k == "b") ok = inDec(0xFFFFFFFFll, r.sense.b);
    else if (k == "c") ok = inDec(0xFFFFFFFFll, r.sense.c);
    else if (k == "asbyte") ok = inDec(0xFFFFFFFFll, r.sense.asByte);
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
  // Checked after the loop because phase and action may come in either order, or be left at their
  // defaults.
  if (const std::string refused = Refusal(r.phase, r.action); !refused.empty()) {
    if (why)
      *why = std::string("phase=") + kPhases[static_cast<int>(r.phase)] + " takes no action=" +
             kActions[static_cast<int>(r.action)] + ": " + refused;
    return std::nullopt;
  }
  return r;
}

}  // namespace enginesim
