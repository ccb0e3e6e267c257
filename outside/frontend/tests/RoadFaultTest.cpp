// A fault of the engine or of the USB link at each step of a job seen through the whole road: the
// job either ends with an error or delivers every side whole, never a success with a page lost;
// and whatever state it leaves, another front-end process locks the scanner at once and its job
// delivers every sheet.
#include <ostream>
#include <string>
#include <vector>

#include "ScannerRoad.h"
#include "enginesim/FaultRules.h"

namespace frontend_test {
namespace {

using enginesim::FaultAction;
using enginesim::FaultRule;
using enginesim::Phase;

struct FaultCase {
  const char* name;
  int opcode = -1, dataType = -1, mode = -1, poll = -1;
  Phase phase = Phase::kCommand;
  int nth = 0;
  FaultAction action = FaultAction::kSense;
  std::uint8_t key = 0, asc = 0, ascq = 0;
  std::uint32_t value = 0;
  std::size_t wholeSidesBefore = 0;  // sides that end before the fault, written also when the job fails
  int transferMode = -1;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class RoadFaultTest : public ScannerRoadTest, public testing::WithParamInterface<FaultCase> {
 protected:
  static FaultRule Rule(const FaultCase& c) {
    FaultRule r;
    r.opcode = c.opcode;
    r.dataType = c.dataType;
    r.mode = c.mode;
    r.poll = c.poll;
    r.phase = c.phase;
    r.nth = c.nth;
    r.times = 1;
    r.action = c.action;
    r.sense = enginesim::Sense::Of(c.key, c.asc, c.ascq);
    r.value = c.value;
    return r;
  }

  std::vector<ExpectedSide> Expected(int sheets, std::uint32_t firstSheet) {
    std::vector<ExpectedSide> sides;
    for (int i = 0; i < sheets; ++i)
      for (const enginesim::Side side : {enginesim::Side::kFront, enginesim::Side::kBack})
        sides.push_back({i + 1, firstSheet + static_cast<std::uint32_t>(i), side, false,
                         SideLines("letter")});
    return sides;
  }
};

constexpr char kArguments[] = "--dpi 100 --format pnm --paper letter";

TEST_P(RoadFaultTest, TheJobFailsOrIsWholeAndTheNextProcessScansAtOnce) {
  const FaultCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(StartRoad());
  Engine().SetTransferMode(c.transferMode, 16);
  Engine().LoadSheets(std::vector<enginesim::Sheet>(3));
  const int rule = Engine().Faults().Add(Rule(c));
  const platform::DWORD first = Scan("faulted", kArguments);
  const std::string firstOutput = LastOutput();
  bool fired = false;
  for (const FaultRule& r : Engine().Faults().List())
    if (r.id == rule) fired = r.fired > 0;
  Engine().Faults().Remove(rule);
  EXPECT_TRUE(fired) << "the fault was never injected";
  if (first == 0) {
    ExpectSides("faulted", Expected(3, 1), "pnm");
  } else {
    // A failure's status: neither a wrong option's nor a job's that ended; its message in words.
    EXPECT_TRUE(first == 1u || (first >= 3u && first <= 9u)) << first << "\n" << firstOutput;
    EXPECT_NE(firstOutput.find("tt35-frontend: "), std::string::npos) << firstOutput;
    EXPECT_EQ(firstOutput.find("(0x"), std::string::npos) << firstOutput;
    // What was written of the failed job is the sides that ended before the fault, each whole.
    if (c.wholeSidesBefore == 0) {
      EXPECT_EQ(Files("faulted"), std::vector<std::string>{}) << firstOutput;
    } else {
      std::vector<ExpectedSide> written = Expected(3, 1);
      written.resize(c.wholeSidesBefore);
      ExpectSides("faulted", written, "pnm");
    }
  }

  Engine().ClearTray();
  Engine().LoadSheets(std::vector<enginesim::Sheet>(2));
  EXPECT_EQ(Scan("next", kArguments), 0u) << "after: " << firstOutput << "\nnext: " << LastOutput();
  ExpectSides("next", Expected(2, 4), "pnm");
  StopRoad();
}

// The open reads the scanner's records (its NVM read is the first); the job starts with a poll
// after the open's one; the job's end reads the records again for the usage counters (the NVM
// reads after the open's two).
const FaultCase kFaults[] = {
    {.name = "EngineFaultInTheOpensInfoRead", .opcode = 0xA8, .dataType = 0x69, .key = 4, .asc = 0x44},
    {.name = "UsbFaultInTheOpensInfoRead", .opcode = 0xA8, .dataType = 0x69, .phase = Phase::kData,
     .action = FaultAction::kFailTransfer, .value = 31},
    {.name = "EngineFaultInTheJobEndsInfoRead", .opcode = 0xA8, .dataType = 0x69, .nth = 3, .key = 4, .asc = 0x44},
    {.name = "UsbFaultInTheJobEndsInfoRead", .opcode = 0xA8, .dataType = 0x69, .phase = Phase::kData, .nth = 3,
     .action = FaultAction::kFailTransfer, .value = 31},
    {.name = "EngineFaultAtTheJobStartAfterTheLock", .opcode = 0xE3, .poll = 1, .nth = 2, .key = 2, .asc = 0x80,
     .ascq = 0x02},
    {.name = "UsbFaultAtTheJobStartAfterTheLock", .opcode = 0xE3, .poll = 1, .phase = Phase::kData, .nth = 2,
     .action = FaultAction::kFailTransfer, .value = 31},
    {.name = "EngineFaultInAPage", .opcode = 0xA8, .dataType = 0, .nth = 3, .key = 3, .asc = 0x80, .ascq = 0x01},
    {.name = "UsbFaultInAPage", .opcode = 0xA8, .dataType = 0, .phase = Phase::kData, .nth = 3,
     .action = FaultAction::kFailTransfer, .value = 31},
    // The second sheet's reads (each sheet takes 22 here): the first sheet's sides stay written.
    {.name = "EngineFaultInTheSecondPage", .opcode = 0xA8, .dataType = 0, .nth = 30, .key = 3, .asc = 0x80,
     .ascq = 0x01, .wholeSidesBefore = 2},
    {.name = "UsbFaultInTheSecondPage", .opcode = 0xA8, .dataType = 0, .phase = Phase::kData, .nth = 30,
     .action = FaultAction::kFailTransfer, .value = 31, .wholeSidesBefore = 2},
    // Front, then back (mode 5): a fault in the first sheet's back leaves its front written.
    {.name = "UsbFaultInABackSideAfterItsFront", .opcode = 0xA8, .dataType = 0, .phase = Phase::kData, .nth = 15,
     .action = FaultAction::kFailTransfer, .value = 31, .wholeSidesBefore = 1, .transferMode = 5},
    {.name = "EngineFaultInThePageEndRelease", .opcode = 0xE7, .mode = 0, .key = 3, .asc = 0x80, .ascq = 0x01},
    {.name = "UsbFaultInThePageEndRelease", .opcode = 0xE7, .mode = 0, .phase = Phase::kStatus,
     .action = FaultAction::kFailTransfer, .value = 31},
};

INSTANTIATE_TEST_SUITE_P(Road, RoadFaultTest, testing::ValuesIn(kFaults),
                         [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace frontend_test
