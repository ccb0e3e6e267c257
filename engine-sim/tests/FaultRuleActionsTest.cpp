// Fault rules do what they say: every phase and action either changes what the host receives
// against the same exchange without the rule, or is refused when the rule is added, with the
// reason; a rule is listed as `fault add` reads it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "EngineHost.h"
#include "enginesim/FaultRules.h"
#include "testsupport/Polling.h"

namespace enginesim::test {
namespace {

// What the host received in one exchange of a phase, in words, and how long it took.
struct Seen {
  std::string text;
  double ms = 0;
};

std::string Said(const std::optional<usbdev::Answer>& a) {
  if (!a) return "no answer";
  if (a->status) return "failed " + std::to_string(a->status);
  return std::to_string(a->count) + " bytes " + Hex(a->data);
}

// The exchange a phase's rule acts on: an inquiry (command, data-in, status), a reset of the
// bulk-in pipe, or an event wait a button press completes. `wait`: how long each transfer is waited
// for; `further`: one more bulk-in after the status (where a stale status would come).
Seen Exchange(EngineHost& h, Phase phase, int wait, bool further = false) {
  const auto start = std::chrono::steady_clock::now();
  Seen seen;
  if (phase == Phase::kReset) {
    seen.text = "reset " + Said(h.host->ResetPipe(usbdev::kPipeBulkIn, wait));
  } else if (phase == Phase::kEvent) {
    const std::uint32_t id = h.host->SendEventWait();
    testsupport::WaitUntil([&] { return h.engine().PendingEventWaits() > 0 || h.host->Arrived(id, 0); }, 2000, 2);
    h.engine().PressButtons({2}, false);
    seen.text = "event " + Said(h.host->Wait(id, wait));
  } else {
    const auto control = h.host->Control({0x40, 4, 0, 0, 12}, Blk(0xE2, 10, 5), wait);
    seen.text = "command " + Said(control);
    if (control && !control->status && control->count == 12) {
      seen.text += ", data " + Said(h.host->BulkIn(5, wait));
      seen.text += ", status " + Said(h.host->BulkIn(3, wait));
      if (further) seen.text += ", then " + Said(h.host->BulkIn(3, wait));
    }
  }
  seen.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  return seen;
}

TEST(FaultRuleActions, EveryPhaseAndActionActsOrIsRefusedWithTheReason) {
  const char* const phases[] = {"command", "data", "status", "reset", "event"};
  const Phase phaseOf[] = {Phase::kCommand, Phase::kData, Phase::kStatus, Phase::kReset, Phase::kEvent};
  struct Action {
    const char* name;
    const char* fields;  // besides phase and action
    // The phases that refuse it (a letter each: c d s r e).
    const char* refusedIn;
  } actions[] = {
      {"sense", "key=3 asc=80 ascq=1", "dre"},
      {"fail", "value=1167", ""},
      {"short", "value=2", "re"},
      {"delay", "value=300", "e"},
      {"never", "", ""},
      {"stall", "", ""},
      {"status-value", "value=2", "cdre"},
      {"status-length", "value=1", "cdre"},
      {"stale-status", "", "cdre"},
      {"unplug", "", ""},
  };
  Seen plain[5], plainFurther;
  for (int i = 0; i < 5; ++i) {
    EngineHost h;
    plain[i] = Exchange(h, phaseOf[i], 3000);
  }
  {
    EngineHost h;
    plainFurther = Exchange(h, Phase::kStatus, 3000, true);
  }
  for (const Action& a : actions) {
    for (int i = 0; i < 5; ++i) {
      const std::string rule = std::string("phase=") + phases[i] + " action=" + a.name + " " + a.fields;
      SCOPED_TRACE(rule);
      std::string why;
      const auto parsed = FaultRules::Parse(rule, &why);
      if (std::string(a.refusedIn).find(phases[i][0]) != std::string::npos) {
        EXPECT_FALSE(parsed);
        EXPECT_EQ(why.rfind(std::string("phase=") + phases[i] + " takes no action=" + a.name + ": ", 0), 0u) << why;
        continue;
      }
      ASSERT_TRUE(parsed) << why;
      EngineHost h;
      h.engine().Faults().Add(*parsed);
      const bool never = std::string(a.name) == "never" || std::string(a.name) == "unplug";
      const bool stale = std::string(a.name) == "stale-status";
      const Seen seen = Exchange(h, phaseOf[i], never ? 500 : 3000, stale);
      EXPECT_EQ(h.engine().Faults().List().at(0).fired, 1);
      if (std::string(a.name) == "delay") {
        // The same answers, later.
        EXPECT_EQ(seen.text, plain[i].text);
        EXPECT_GE(seen.ms, 300);
      } else {
        EXPECT_NE(seen.text, stale ? plainFurther.text : plain[i].text);
      }
      if (std::string(a.name) == "unplug") {
        EXPECT_TRUE(testsupport::WaitUntil([&] { return !h.scanner->Plugged(); }, 10000, 5));
      }
    }
  }
}

// A rule whose phase's transfer does not happen does not fire: a data rule on a command without
// a data phase stays armed for the next one that has one.
TEST(FaultRuleActions, ARuleFiresOnlyWhereItsPhasesTransferHappens) {
  EngineHost h;
  std::string why;
  const auto rule = FaultRules::Parse("phase=data action=short value=2", &why);
  ASSERT_TRUE(rule) << why;
  h.engine().Faults().Add(*rule);
  EXPECT_EQ(h.New(Blk(0xE7)).ss, 0);  // release unit: no data phase
  EXPECT_EQ(h.engine().Faults().List().at(0).fired, 0);
  EXPECT_EQ(h.New(Blk(0xE2, 10, 5), 5).data.size(), 2u);
  EXPECT_EQ(h.engine().Faults().List().at(0).fired, 1);
}

// A rule is listed as it was written (numbers in the base `fault add` reads them in), and what a
// field cannot hold is refused.
TEST(FaultRuleActions, ARuleIsListedAsWrittenAndFieldsAreRangeChecked) {
  const char* const written[] = {
      "phase=command action=sense opcode=28 key=3",
      "phase=data action=short opcode=a8 type=80 value=3",
      "phase=status action=status-value poll=1 nth=2 times=0 value=2",
      "phase=command action=sense opcode=e2 key=b asc=80 ascq=1 info=7 asbyte=600",
  };
  for (const char* text : written) {
    SCOPED_TRACE(text);
    std::string why;
    auto rule = FaultRules::Parse(text, &why);
    ASSERT_TRUE(rule) << why;
    rule->id = 4;
    EXPECT_EQ(rule->Describe(), std::string("rule 4: ") + text);
  }
  for (const char* bad : {"opcode=100", "type=10000", "poll=2", "times=-1", "key=1ff", "value=-5", "mode=x"}) {
    std::string why;
    EXPECT_FALSE(FaultRules::Parse(bad, &why)) << bad;
    EXPECT_EQ(why, std::string("bad field: ") + bad);
  }
}

}  // namespace
}  // namespace enginesim::test
