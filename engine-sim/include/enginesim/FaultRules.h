// Fault rules: a matcher on the command (or transfer) and an action, fired once, n times or
// always. Armed and disarmed by tests, directly or through the control socket.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "enginesim/Sense.h"

namespace enginesim {

enum class Phase { kCommand, kData, kStatus, kReset, kEvent };

enum class FaultAction {
  kSense,          // status 2 with the rule's sense (command phase decides); data-in: `value` bytes, or 1
  kFailTransfer,   // the transfer completes with Win32 error `value`
  kShortData,      // data-in of `value` bytes (0 = zero-length completion); data-out accepts `value`
  kDelay,          // the transfer completes after `value` ms
  kNeverComplete,  // the transfer stays pending until cancelled
  kStall,          // the control request is stalled (Win32 31)
  kStatusValue,    // status byte `value` in place of the real one
  kStatusLength,   // status of `value` bytes only (1 or 2)
  kStaleStatus,    // an extra status queued on bulk-in after this command
  kUnplug,         // the device is unplugged at this point
};

struct FaultRule {
  int id = 0;
  // Matchers; -1 = any.
  int opcode = -1, dataType = -1, mode = -1, poll = -1;
  Phase phase = Phase::kCommand;
  int nth = 0;    // fire from the nth matching occurrence on (1-based); 0 = from the first
  int times = 1;  // firings left; 0 = persistent
  FaultAction action = FaultAction::kSense;
  Sense sense;
  std::uint32_t value = 0;
  // Bookkeeping.
  int seen = 0, fired = 0;
  bool spent = false;

  std::string Describe() const;
};

struct CommandKey {
  int opcode = -1, dataType = -1, mode = -1, poll = -1;
};

class FaultRules {
 public:
  int Add(FaultRule r);
  bool Remove(int id);
  void Clear();
  std::vector<FaultRule> List() const;
  // The rule that fires for this command in this phase (counting the occurrence), if any.
  std::optional<FaultRule> Match(const CommandKey& k, Phase phase);
  // Parses "phase=data action=short value=3 opcode=a8 type=0 times=1 key=3 asc=80 ascq=1 ...".
  static std::optional<FaultRule> Parse(const std::string& text, std::string* why);

 private:
  mutable std::mutex mu_;
  std::vector<FaultRule> rules_;
  int nextId_ = 1;
};

}  // namespace enginesim
