// A press on the simulated scanner reaches the scan-button application through the real driver
// library and the poll scanner's button thread, and the first locked cycle fills the display with
// the default screens. The driver library stays mapped once loaded, so the scenario runs in a child
// process of its own.
#include <unistd.h>

#include "ScannerTestSupport.h"
#include "buttonapp/ButtonApplication.h"
#include "platform/test/daemon.h"
#include "testsupport/Polling.h"
#include "testsupport/SimulatedScannerTest.h"

using namespace platform;
using namespace service_test;
namespace names = outside::buttonapp;

namespace {

class DeviceParent : public IHALScannerParent {
 public:
  explicit DeviceParent(std::u16string friendlyName) : friendlyName_(std::move(friendlyName)) {}
  void ReleaseScanner() override {}
  void SweepDeadClients() override {}
  void RegisterClient(CQSNHALScannerBase*, DWORD) override {}
  void UnregisterClient(CQSNHALScannerBase*) override {}
  std::u16string DeviceFriendlyName() override { return friendlyName_; }
  std::u16string DeviceKeyPath() override { return std::u16string(kImageClassKey) + u"\\0000"; }

 private:
  std::u16string friendlyName_;
};

class RealDriverButtonScenario : public testsupport::SimulatedScannerTest {
 public:
  void TestBody() override {}
  // Runs the scenario in the death test's child; the child ends with ExitWithTestResult.
  void Run() {
    SetUp();
    if (!HasFatalFailure()) PressReachesTheApplication();
    TearDown();
  }

 protected:
  void PressReachesTheApplication();
};

void RealDriverButtonScenario::PressReachesTheApplication() {
  test::SetConsoleSession(1);
  InstallLibrary(root_, "TT35LD.dll");
  buttonapp::UserProfiles user;  // a console user without profiles
  user.sid = u"S-1-5-21-4-5-6-1001";
  user.friendlyName = kFriendlyName;
  ASSERT_EQ(buttonapp::SeedUserProfiles(user), ERROR_SUCCESS);
  buttonapp::ApplicationOptions options;
  options.friendlyName = kFriendlyName;
  buttonapp::ButtonApplication app(options);
  ASSERT_TRUE(app.Start());

  DeviceParent parent(kFriendlyName);
  auto scanner = std::make_unique<TestScanner>(&parent, path_, u"TT35LD.dll", u"", true);
  ASSERT_TRUE(scanner->IsLLDLoaded());
  ASSERT_EQ(scanner->SessionStateChanged(0x8000), 0u);
  ASSERT_TRUE(scanner->HasScannerThread());

  // The first locked cycle sends the default screens F1N34 to F9N34 (display blocks 4001 to 4009).
  ASSERT_TRUE(testsupport::WaitUntil([&] { return Engine().Screens().size() == 9; }, 20000));
  for (std::uint16_t block = 4001; block <= 4009; ++block) EXPECT_EQ(Engine().Screens().count(block), 1u) << block;

  Engine().SetFunctionNumber(4, false);
  Engine().PressButtons({2}, true);
  ASSERT_EQ(WaitForSingleObject(app.ChannelEvent(false), 20000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(app.ConfigureEvent(), 0), WAIT_OBJECT_0) << "a long press";
  EXPECT_EQ(WaitForSingleObject(app.ChannelEvent(true), 0), WAIT_TIMEOUT);
  test::NamedObjectInfo mux;
  ASSERT_TRUE(test::FindNamedObject(names::ChannelSemaphoreName(kFriendlyName), &mux));
  EXPECT_EQ(mux.count, 4) << "released by the function number";

  ASSERT_EQ(scanner->SessionStateChanged(0), 0u);
  EXPECT_FALSE(scanner->HasScannerThread());
  scanner.reset();
}

TEST(RealDriverButtonDeathTest, PressReachesTheApplication) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        RealDriverButtonScenario().Run();
        testsupport::ExitWithTestResult();
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
