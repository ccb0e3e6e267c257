// A host that dies in the middle of a page: the service killed while the engine holds its page, or
// the scanner unplugged mid-page and plugged again. The next scan through the whole road must work
// at once, every sheet still in the feeder arriving whole.
#include "EngineRoadFixture.h"

namespace frontend_test {
namespace {

using DeadHostRoadTest = EngineRoadTest;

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

TEST_F(DeadHostRoadTest, ScannerUnpluggedMidPageThenPluggedAgainScansTheNextSheetsWhole) {
  Engine().LoadSheets(std::vector<enginesim::Sheet>(3));
  ASSERT_EQ(RunTool("tt35-install", "start", 60000), 0u);
  Arm("phase=command action=unplug opcode=a8 type=0 nth=3");
  StartFrontend("before");
  EXPECT_NE(WaitFrontend(120000), 0);
  ASSERT_FALSE(scanner_->Plugged());
  Engine().Faults().Clear();
  std::string why;
  ASSERT_TRUE(scanner_->Plug(&why)) << why;
  EXPECT_EQ(Engine().SheetsLeft(), 2u);
  ExpectNextScanWhole(2, 2);
}

}  // namespace
}  // namespace frontend_test
