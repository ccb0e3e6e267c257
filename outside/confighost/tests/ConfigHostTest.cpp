/*
 * Runs the configuration host as a separate process and checks its exit code and the lines of its
 * report. The fixture seeds the registry with a scanner and copies the host program into the test
 * root; Run then starts it, waits for its end and returns the report. The tests cover the normal
 * run, a run with a screenshot and one without a hardware-abstraction object.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/sync.h"
#include "platform/test/registry.h"
#include "platform/test/root.h"
#include "platform/text.h"

using namespace platform;

namespace {

constexpr char16_t kDeviceHalClsid[] = u"{0F1E2D3C-4B5A-4697-8877-665544332211}";
constexpr char16_t kDeviceKey[] =
    u"HKLM\\SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0001";
constexpr char16_t kProgram[] = u"C:\\Tools\\confighost.exe";

class ConfigHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);  // the host opens no windows on a developer's display
    // The HAL_CLSID stored here is the one Run passes with --hal-clsid, so the registry entry and
    // the command line name the same device.
    ASSERT_EQ(ERROR_SUCCESS, test::SeedRegistry({test::SeedSz(kDeviceKey, u"HAL_CLSID", kDeviceHalClsid),
                                                 test::SeedSz(kDeviceKey, u"FriendlyName", u"Zendrel Tolvin T35"),
                                                 test::SeedSz(kDeviceKey, u"HAL_MODEL", u"TT35")}));
    // The program is started by its Windows path, so it has to lie at the matching place inside
    // the test root.
    std::filesystem::create_directories(std::filesystem::path(root_.HostPathOf(kProgram)).parent_path());
    std::filesystem::copy_file(CONFIGHOST_PROGRAM, root_.HostPathOf(kProgram));
  }

  // Extra arguments are appended directly to the command line, so they must begin with a space. If
  // the host does not start, exitCode keeps the caller's value; the tests preset 0xFFFFFFFF so
  // that this cannot pass for success.
  std::vector<std::string> Run(const std::u16string& extra, DWORD* exitCode) {
    const std::string report = root_.HostPath() + "/report.txt";
    std::u16string line = std::u16string(u"\"") + kProgram + u"\" --library \"" + FromUtf8(TT35QT_LIBRARY) +
                          u"\" --report \"" + FromUtf8(report) + u"\" --hal-clsid " + kDeviceHalClsid + extra;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    std::vector<std::string> lines;
    // CreateProcessW may write into the command line, so it gets the string's own buffer.
    if (!CreateProcessW(kProgram, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
      ADD_FAILURE() << "the host did not start: " << GetLastError();
      return lines;
    }
    CloseHandle(info.hThread);
    if (WaitForSingleObject(info.hProcess, 60000) != WAIT_OBJECT_0) {
      TerminateProcess(info.hProcess, 1);
      // Termination is not immediate; the second wait gives the process time to end before its
      // exit code and report are read.
      WaitForSingleObject(info.hProcess, 10000);
      ADD_FAILURE() << "the host did not end";
    }
    GetExitCodeProcess(info.hProcess, exitCode);
    CloseHandle(info.hProcess);
    std::ifstream in(report);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }

  test::TempRoot root_;
};

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

// Compares whole lines, so "shown yes" does not match a longer line that contains it.
bool Has(const std::vector<std::string>& lines, const std::string& line) {
  for (const std::string& l : lines)
    if (l == line) return true;
  return false;
}

TEST_F(ConfigHostTest, LoadsThePluginAndShowsTheConfigurationPanel) {
  DWORD exitCode = 0xFFFFFFFF;
  const std::vector<std::string> r = Run(u"", &exitCode);
  const std::string all = Joined(r);
  // A wrong exit code ends the test here, since the report would be incomplete; the whole report
  // is printed with each failure.
  ASSERT_EQ(0u, exitCode) << all;
  for (const char* expected :
       {"IID Zendrel Tolvin T35_Qt5Interface", "className ZHScannerQTModule", "debug false",
        "MetaData empty object", "same instance yes", "interfaces 1111", "signal connected yes",
        "model TT35 count 1", "product Zendrel Tolvin T35", "tab &TT35", "panel yes", "shown yes",
        "serial SN0042", "after delete new instance", "done"})
    EXPECT_TRUE(Has(r, expected)) << expected << "\n" << all;
  // The module read the scanner: supported settings, then the information document.
  EXPECT_TRUE(Has(r, "hal control 6 (null) 0 0")) << all;
  // Lines with "hal" come from the recording object, which is handed over by default and reports
  // the calls it receives.
  EXPECT_TRUE(Has(r, "hal control 4 (null) 0 0")) << all;
}

// The shown panel as a picture, and the run goes on to its end.
TEST_F(ConfigHostTest, ScreenshotOfTheShownPanel) {
  DWORD exitCode = 0xFFFFFFFF;
  const std::string picture = root_.HostPath() + "/panel.png";
  // The path is quoted because it may contain spaces.
  const std::vector<std::string> r = Run(u" --screenshot \"" + FromUtf8(picture) + u"\"", &exitCode);
  const std::string all = Joined(r);
  ASSERT_EQ(0u, exitCode) << all;
  EXPECT_TRUE(Has(r, "screenshot saved")) << all;
  EXPECT_TRUE(Has(r, "done")) << all;
  std::ifstream in(picture, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The first eight bytes of every PNG file are this signature. A missing file leaves the string
  // empty and fails here as well.
  EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_GT(bytes.size(), 2000u);  // a drawn panel, not an empty picture
}

TEST_F(ConfigHostTest, PanelWithoutHardwareAbstractionObjectStillShows) {
  DWORD exitCode = 0xFFFFFFFF;
  const std::vector<std::string> r = Run(u" --no-hal", &exitCode);
  const std::string all = Joined(r);
  ASSERT_EQ(0u, exitCode) << all;
  EXPECT_TRUE(Has(r, "shown yes")) << all;
  EXPECT_TRUE(Has(r, "done")) << all;
  // Searching backwards from position 0 can match only at the start of a line, so this fails for
  // any line that begins with "hal " and ignores the word elsewhere.
  for (const std::string& l : r) EXPECT_NE(0u, l.rfind("hal ", 0)) << all;
}

}  // namespace
