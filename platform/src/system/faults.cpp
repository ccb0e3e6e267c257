/*
 * Lets tests make chosen platform calls fail. Rules are added to one table shared by the process,
 * and platform functions ask ShouldFail with their own name and an argument before doing their
 * work. The first rule that matches decides the outcome.
 */
#include "platform/faults.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace platform {
namespace {

struct FaultTable {
  std::mutex lock;
  std::vector<test::FaultRule> rules;
  // True while there are rules. It changes only under the lock but is read without it, so calls
  // cost almost nothing when no fault is set.
  std::atomic<bool> any{false};
};

FaultTable& Table() {
  static FaultTable* table = new FaultTable;  // never destroyed: used from threads at exit
  return *table;
}

// Folds ASCII letters only; other characters must match exactly.
bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - 32);
    if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

namespace test {

void InjectFault(const FaultRule& rule) {
  FaultTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  t.rules.push_back(rule);
  t.any = true;
}

void ClearFaults() {
  FaultTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  t.rules.clear();
  t.any = false;
}

}  // namespace test

namespace detail {

bool ShouldFail(std::string_view operation, std::u16string_view argument, DWORD* error) {
  FaultTable& t = Table();
  if (!t.any.load(std::memory_order_acquire)) return false;
  std::lock_guard<std::mutex> guard(t.lock);
  for (auto it = t.rules.begin(); it != t.rules.end(); ++it) {
    if (it->operation != operation) continue;
    // A rule with an empty argument matches any argument.
    if (!it->argument.empty() && !EqualsNoCase(it->argument, argument)) continue;
    // With skip 2 and count 1, the first two matching calls pass, the third fails and removes the
    // rule, and the fourth passes. A skipped call ends the search, so later rules are not
    // consulted.
    if (it->skip > 0) {
      --it->skip;
      return false;
    }
    if (error) *error = it->error;
    // A count that starts at zero never runs out. The error is copied out before this line because
    // erasing destroys the rule.
    if (it->count > 0 && --it->count == 0) t.rules.erase(it);
    t.any = !t.rules.empty();
    return true;
  }
  return false;
}

}  // namespace detail
}  // namespace platform
