// A host that dies in the middle of a page: the service killed while the engine holds its page, or
// the scanner unplugged mid-page and plugged again. The next scan through the whole road must work
// at once, every sheet still in the feeder arriving whole.
#include "EngineRoadFixture.h"
#include "platform/named.h"
#include "testsupport/Polling.h"

namespace frontend_test {
namespace {

class DeadHostRoadTest : public EngineRoadTest {
 protected:
  // Waits until the service has taken in that the scanner is gone (or back): its online event
  // follows the device events it has handled.
  bool ServiceKnowsScanner(bool present) {
    platform::UniqueHandle online(
        platform::OpenEventW(platform::SYNCHRONIZE, FALSE, testsupport::DeviceOnlineEventName(profile_).c_str()));
    if (!online) return false;
    const platform::DWORD wanted = present ? platform::WAIT_OBJECT_0 : platform::WAIT_TIMEOUT;
    return testsupport::WaitUntil([&] { return platform::WaitForSingleObject(online.get(), 0) == wanted; }, 60000);
  }

  // After an unplug the front end saw: the service takes in that the scanner is gone, the scanner
  // is plugged again without the rule that unplugged it, and the service opens it again for its
  // button polling on the arrival; a next scan is started once that open is done (its button wait
  // is back on the device), not beside it.
  void PlugAgain() {
    // The front end ends on the lost connection, which can come before the service handles the
    // removal; a removal it handles after the next front end opened would end that scan.
    ASSERT_TRUE(ServiceKnowsScanner(false));
    Engine().Faults().Clear();
    std::string why;
    ASSERT_TRUE(scanner_->Plug(&why)) << why;
    ASSERT_TRUE(ServiceKnowsScanner(true));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Engine().PendingEventWaits() > 0; }, 60000));
  }
};

TEST_F(DeadHostRoadTest, ServiceKilledMidPageThenRestartedScansTheNextSheetsWhole) {
  Engine().LoadSheets(std::vector<enginesim::Sheet>(3));
  ASSERT_EQ(RunTool("tt35-install", "start", 60000), 0u);
  // The third image read of the first page never completes: the service is in the page when killed.
  Arm("phase=data action=never opcode=a8 type=0 nth=3");
  const std::uint64_t mark = Engine().Log().Mark();
  StartFrontend("before");
  ASSERT_TRUE(Engine().Log().WaitFor(mark, "condition", "never", 60000));
  const platform::DWORD pid = ServiceProcessId();
  ASSERT_NE(pid, 0u);
  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
  EXPECT_NE(WaitFrontend(60000), 0);
  Engine().Faults().Clear();
  EXPECT_EQ(Engine().SheetsLeft(), 2u);

  RunTool("tt35-install", "stop", 60000);
  ASSERT_EQ(RunTool("tt35-install", "start", 60000), 0u);
  ExpectNextScanWhole(2, 2);
}

// Stopped while a front end is in its page, the service still has its driver object open when it
// ends: it ends cleanly, and the next start scans whole.
TEST_F(DeadHostRoadTest, ServiceStoppedMidPageEndsCleanlyAndTheNextStartScansTheNextSheetsWhole) {
  Engine().LoadSheets(std::vector<enginesim::Sheet>(3));
  ASSERT_EQ(RunTool("tt35-install", "start", 60000), 0u);
  // The third image read of the first page answers late: the stop comes while the service is in it.
  Arm("phase=data action=delay value=2000 opcode=a8 type=0 nth=3");
  const std::uint64_t mark = Engine().Log().Mark();
  StartFrontend("before");
  ASSERT_TRUE(Engine().Log().WaitFor(mark, "condition", "delay", 60000));
  const platform::DWORD pid = ServiceProcessId();
  ASSERT_NE(pid, 0u);
  platform::UniqueHandle service(
      platform::OpenProcess(platform::SYNCHRONIZE | platform::PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  ASSERT_TRUE(service);
  EXPECT_EQ(RunTool("tt35-install", "stop", 60000), 0u);
  ASSERT_EQ(platform::WaitForSingleObject(service.get(), 60000), platform::WAIT_OBJECT_0);
  platform::DWORD code = 0xFFFF;
  ASSERT_TRUE(platform::GetExitCodeProcess(service.get(), &code));
  EXPECT_EQ(code, 0u);
  // The code is the one main returned; what failed after it (the static objects' ends) shows only
  // in the service's output.
  std::ifstream log(root_.HostPath() + "/services.log");
  const std::string output((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  for (const char* failure :
       {"free(): ", "malloc(): ", "corrupted", "terminate called", "AddressSanitizer", "runtime error:"})
    EXPECT_EQ(output.find(failure), std::string::npos) << output;
  EXPECT_NE(WaitFrontend(60000), 0);
  Engine().Faults().Clear();
  EXPECT_EQ(Engine().SheetsLeft(), 2u);

  ASSERT_EQ(RunTool("tt35-install", "start", 60000), 0u);
  ExpectNextScanWhole(2, 2);
}

TEST_F(DeadHostRoadTest, ScannerUnpluggedMidPageThenPluggedAgainScansTheNextSheetsWhole) {
  Engine().LoadSheets(std::vector<enginesim::Sheet>(3));
  ASSERT_EQ(RunTool("tt35-install", "start", 60000), 0u);
  Arm("phase=command action=unplug opcode=a8 type=0 nth=3");
  StartFrontend("before");
  EXPECT_NE(WaitFrontend(120000), 0);
  ASSERT_FALSE(scanner_->Plugged());
  ASSERT_NO_FATAL_FAILURE(PlugAgain());
  EXPECT_EQ(Engine().SheetsLeft(), 2u);
  ExpectNextScanWhole(2, 2);
}

// The scanner unplugged at a moment of the job (a fault rule on the engine's image reads, at their
// command, data or status): whatever the moment, the front end reports the lost connection (exit
// 9), and once the scanner is plugged again the next scan takes what the feeder holds, whole.
struct UnplugMoment {
  const char* name;
  const char* rule;
};

class UnplugRoadTest : public DeadHostRoadTest, public testing::WithParamInterface<UnplugMoment> {};

TEST_P(UnplugRoadTest, TheJobEndsAsNotConnectedAndTheNextScanIsWhole) {
  Engine().LoadSheets(std::vector<enginesim::Sheet>(3));
  ASSERT_EQ(RunTool("tt35-install", "start", 60000), 0u);
  Arm(GetParam().rule);
  StartFrontend("before");
  EXPECT_EQ(WaitFrontend(120000), 9);
  ASSERT_FALSE(scanner_->Plugged());
  ASSERT_NO_FATAL_FAILURE(PlugAgain());
  const std::uint32_t left = static_cast<std::uint32_t>(Engine().SheetsLeft());
  ASSERT_GE(left, 1u) << "the unplug came after the last sheet left the tray";
  ExpectNextScanWhole(4 - left, left);
}

INSTANTIATE_TEST_SUITE_P(
    Road, UnplugRoadTest,
    testing::Values(UnplugMoment{"Read1", "phase=command action=unplug opcode=a8 type=0 nth=1"},
                    UnplugMoment{"Read2", "phase=command action=unplug opcode=a8 type=0 nth=2"},
                    UnplugMoment{"Read3", "phase=command action=unplug opcode=a8 type=0 nth=3"},
                    UnplugMoment{"Read4", "phase=command action=unplug opcode=a8 type=0 nth=4"},
                    UnplugMoment{"Read5", "phase=command action=unplug opcode=a8 type=0 nth=5"},
                    UnplugMoment{"Read6", "phase=command action=unplug opcode=a8 type=0 nth=6"},
                    UnplugMoment{"Read8", "phase=command action=unplug opcode=a8 type=0 nth=8"},
                    UnplugMoment{"Read10", "phase=command action=unplug opcode=a8 type=0 nth=10"},
                    UnplugMoment{"Read12", "phase=command action=unplug opcode=a8 type=0 nth=12"},
                    UnplugMoment{"Read14", "phase=command action=unplug opcode=a8 type=0 nth=14"},
                    UnplugMoment{"Read16", "phase=command action=unplug opcode=a8 type=0 nth=16"},
                    UnplugMoment{"Read20", "phase=command action=unplug opcode=a8 type=0 nth=20"}),
    [](const testing::TestParamInfo<UnplugMoment>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace frontend_test
