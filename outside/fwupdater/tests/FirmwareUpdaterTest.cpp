/*
 * Runs the built updater program inside a temporary machine root and checks the file it records,
 * its exit code and how long it runs. The fixture places the program at its installed path; a test
 * then sets environment variables, which the child inherits, and calls Start. The tests wait on
 * the returned process handle before they read the exit code or the record, since neither is final
 * while the child runs.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/env.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/test/clock.h"
#include "platform/test/root.h"
#include "platform/text.h"

using namespace platform;

namespace {

const std::u16string kFolder = u"C:\\Program Files (x86)\\Common Files\\Zendrel";
const std::u16string kProgram = kFolder + u"\\ZIRUREdaRI57.exe";

class FirmwareUpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root_.HostPathOf(kFolder));
    // Throws when the copy fails, which ends the test here instead of at a later CreateProcessW.
    std::filesystem::copy_file(FWUPDATER_PROGRAM, root_.HostPathOf(kProgram));
    ASSERT_TRUE(SetEnvironmentVariableW(u"TT35_FWUPDATER_RECORD", u"C:\\updater.txt"));
  }

  // Started as the panel starts it: the program's path, its folder as the working folder, the
  // symbolic name as the argument.
  UniqueHandle Start() {
    // The quotes keep the spaces in the program's path from splitting it; the string is not const
    // because CreateProcessW takes a writable command line.
    std::u16string line = u"\"" + kProgram + u"\" \\\\?\\usb#vid_0a0b&pid_0c0d#5&1";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // The null environment argument hands the child this process's own block, with the variables
    // set so far. ASSERT_TRUE cannot be used in a function that returns a value, so after a
    // failure the handle stays null and the caller's ASSERT_TRUE(process) stops the test.
    EXPECT_TRUE(CreateProcessW(kProgram.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, kFolder.c_str(),
                               &startup, &info));
    if (info.hThread) CloseHandle(info.hThread);
    return UniqueHandle(info.hProcess);
  }

  test::TempRoot root_;
};

TEST_F(FirmwareUpdaterTest, RecordsItsStartAndEndsWithTheChosenCode) {
  // The updater parses this with base 0, so the 0x prefix is honoured, and the high bit must
  // survive its cast to int and back.
  ASSERT_TRUE(SetEnvironmentVariableW(u"TT35_FWUPDATER_EXIT_CODE", u"0xC0000005"));
  UniqueHandle process = Start();
  ASSERT_TRUE(process);
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process.get(), 30000));
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(process.get(), &code));
  EXPECT_EQ(0xC0000005u, code);

  std::string record;
  ASSERT_TRUE(ReadWholeFile(u"C:\\updater.txt", &record));
  EXPECT_EQ("\"C:\\Program Files (x86)\\Common Files\\Zendrel\\ZIRUREdaRI57.exe\" \\\\?\\usb#vid_0a0b&pid_0c0d#5&1\n"
            "C:\\Program Files (x86)\\Common Files\\Zendrel\n",
            record);
}

// A run longer than the panel's 300 s wait, under the time scale of both processes.
TEST_F(FirmwareUpdaterTest, OutlastsAWaitOf300Seconds) {
  ASSERT_TRUE(SetEnvironmentVariableW(u"TT35_FWUPDATER_DELAY_MS", u"900000"));
  ASSERT_TRUE(SetEnvironmentVariableW(u"TT35_FWUPDATER_EXIT_CODE", u"7"));
  double previous = test::GetTimeScale();
  // At 0.001 the child's 900000 ms take about 900 ms and the 300000 ms wait about 300 ms, so the
  // wait still ends first.
  test::SetTimeScale(0.001);
  // SetTimeScale covers this process alone; the child gets its scale from the environment, so the
  // variable is needed just while Start runs.
  setenv("PLATFORM_TIME_SCALE", "0.001", 1);
  UniqueHandle process = Start();
  unsetenv("PLATFORM_TIME_SCALE");
  ASSERT_TRUE(process);
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(process.get(), 300000));
  // Restored before the last wait: scaled, its 30000 ms would be about 30 ms, too short for the
  // rest of the child's run.
  test::SetTimeScale(previous);
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process.get(), 30000));
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(process.get(), &code));
  EXPECT_EQ(7u, code);
}

}  // namespace
