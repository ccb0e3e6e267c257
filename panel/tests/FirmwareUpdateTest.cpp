// The device page's firmware button: the updater named by the device key is started from its own
// folder with the device's symbolic name and waited for; an updater that outlasts the wait keeps
// the button and the guard until it ends.
#include <QElapsedTimer>
#include <QPushButton>
#include <cstdlib>
#include <filesystem>

#include "PageTestFixture.h"
#include "platform/env.h"
#include "platform/test/clock.h"
#include "ui_ZHScannerQTModuleConfigPanel.h"

using namespace paneltest;
using namespace platform;

namespace {

#ifdef FWUPDATER_PROGRAM
const std::u16string kFolder = u"C:\\Program Files (x86)\\Common Files\\Zendrel";
const std::u16string kSymbolicName = u"\\\\?\\usb#vid_0a0b&pid_0c0d#5&1";

class FirmwareUpdateTest : public PageTest {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    std::filesystem::create_directories(root_.HostPathOf(kFolder));
    std::filesystem::copy_file(FWUPDATER_PROGRAM, root_.HostPathOf(kFolder + u"\\ZIRUREdaRI57.exe"));
    ASSERT_EQ(0, test::SeedRegistry({test::SeedSz(kDeviceKey, u"FIRMWARE_UPDATER", u"ZIRUREdaRI57.exe"),
                                     test::SeedSz(kDeviceKey, u"SymbolicName", kSymbolicName)}));
    ASSERT_TRUE(SetEnvironmentVariableW(u"TT35_FWUPDATER_RECORD", u"C:\\updater.txt"));
    hal_->AnswerXml(4, u"<QSNScanner><FirmwareVersion>1.0</FirmwareVersion>"
                       u"<DefaultFirmwareVersion>1.1</DefaultFirmwareVersion></QSNScanner>");
    previousScale_ = test::GetTimeScale();
  }
  void TearDown() override {
    test::SetTimeScale(previousScale_);
    unsetenv("PLATFORM_TIME_SCALE");
    PageTest::TearDown();
  }
  QPushButton* Button() { return module_->DeviceForm()->m_btnUpdateFirmware; }
  size_t Started() { return test::StartedProcesses().size(); }

  double previousScale_ = 1;
};

TEST_F(FirmwareUpdateTest, StartsTheUpdaterAndFreesTheButtonOnlyAfterAFailure) {
  MakePage(0);
  ASSERT_TRUE(Button()->isEnabled());
  struct Case {
    const char16_t* exitCode;
    bool enabledAfter;
  };
  for (const Case& c : {Case{u"5", true}, Case{u"0", false}}) {
    ASSERT_TRUE(SetEnvironmentVariableW(u"TT35_FWUPDATER_EXIT_CODE", c.exitCode));
    Button()->click();
    EXPECT_EQ(c.enabledAfter, Button()->isEnabled());
  }
  std::string record;
  ASSERT_TRUE(ReadWholeFile(u"C:\\updater.txt", &record));
  EXPECT_EQ("ZIRUREdaRI57.exe \\\\?\\usb#vid_0a0b&pid_0c0d#5&1\n" + QString::fromStdU16String(kFolder).toStdString() +
                "\n",
            record);
}

TEST_F(FirmwareUpdateTest, AnUpdaterOutlastingTheWaitKeepsTheButtonUntilItEnds) {
  MakePage(0);
  ASSERT_TRUE(SetEnvironmentVariableW(u"TT35_FWUPDATER_DELAY_MS", u"900000"));
  ASSERT_TRUE(SetEnvironmentVariableW(u"TT35_FWUPDATER_EXIT_CODE", u"7"));
  test::SetTimeScale(0.001);
  setenv("PLATFORM_TIME_SCALE", "0.001", 1);
  const size_t before = Started();
  Button()->click();  // returns after the 300 s wait, the updater still running
  EXPECT_FALSE(Button()->isEnabled());
  // The guard holds: another press (as by a host that enabled the button) starts nothing.
  Button()->setEnabled(true);
  Button()->click();
  Button()->setEnabled(false);
  EXPECT_EQ(before + 1, Started());

  QElapsedTimer timer;
  timer.start();
  while (!Button()->isEnabled() && timer.elapsed() < 20000) QApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_TRUE(Button()->isEnabled());  // ended with 7: the user may try again
}
#endif

}  // namespace
