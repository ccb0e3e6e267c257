/*
 * Runs the sheet host as a separate process in a temporary Windows root and judges the panel
 * library by the text report the host leaves. The fixture seeds the device's registry key, and
 * each test passes options to Run, which copies the program, waits for it and returns its exit
 * code and report lines. Tests then look for exact lines, count lines by prefix or compare line
 * positions to prove the order of calls. Since every run is a new process, no Qt or library state
 * carries over between them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/process.h"
#include "platform/sync.h"
#include "platform/test/registry.h"
#include "platform/test/root.h"
#include "platform/text.h"

using namespace platform;

namespace {

constexpr char16_t kObjectClsid[] = u"{5E1C3A10-2B4D-4C6E-8F70-91A2B3C4D5E6}";
constexpr char16_t kDeviceHalClsid[] = u"{0F1E2D3C-4B5A-4697-8877-665544332211}";
constexpr char16_t kDeviceKey[] =
    u"HKLM\\SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0003";

struct RunResult {
  // Stays at this value when the host never starts, so the exit-code checks against 0 fail.
  DWORD exitCode = 0xFFFFFFFF;
  std::vector<std::string> lines;

  // Matches whole lines and gives the first index, so comparing two results compares the order of
  // the two events.
  int Find(const std::string& line, int from = 0) const {
    for (int i = from; i < static_cast<int>(lines.size()); ++i)
      if (lines[static_cast<size_t>(i)] == line) return i;
    return -1;
  }
  // Matches by prefix: Count("hal ") takes in unlock, release and control lines alike, Count("hal
  // control 14 ") only the opens.
  int Count(const std::string& prefix) const {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                          [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
  }
  // The four numbers of "<label> l,t,r,b" inside a windows line.
  std::vector<long> Rect(const std::string& lineStart, const std::string& label) const {
    // Takes the first line with that start that also has the label. For "tab 110,129,510,529" the
    // result is 110, 129, 510, 529; the fourth piece may run on into later text, as stol stops at
    // the first non-digit.
    for (const std::string& l : lines) {
      if (l.rfind(lineStart, 0) != 0) continue;
      const size_t at = l.find(label + " ");
      if (at == std::string::npos) continue;
      std::vector<long> out;
      std::stringstream in(l.substr(at + label.size() + 1));
      std::string item;
      while (out.size() < 4 && std::getline(in, item, ',')) out.push_back(std::stol(item));
      return out;
    }
    return {};
  }
};

class SheetHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);  // the host opens no windows on a developer's display
    ASSERT_EQ(ERROR_SUCCESS, test::SeedRegistry({test::SeedSz(kDeviceKey, u"HAL_CLSID", kDeviceHalClsid),
                                                 test::SeedSz(kDeviceKey, u"FriendlyName", u"Zendrel Tolvin T35 #2"),
                                                 test::SeedSz(kDeviceKey, u"HAL_MODEL", u"TT35")}));
  }

  // Runs the host (the program itself, or a copy at a Windows path) and reads its report.
  RunResult Run(const std::vector<std::string>& args, const std::u16string& program = u"C:\\Tools\\sheethost.exe") {
    std::filesystem::create_directories(std::filesystem::path(root_.HostPathOf(program)).parent_path());
    // The copy lets a test choose the program's path, which the library reads to recognise the old
    // shell; an earlier copy is overwritten.
    std::filesystem::copy_file(SHEETHOST_PROGRAM, root_.HostPathOf(program),
                               std::filesystem::copy_options::overwrite_existing);
    const std::string report = root_.HostPath() + "/report.txt";
    std::u16string line = u"\"" + program + u"\" --library \"" + HostPathToWindows(TT35QT_LIBRARY) +
                          u"\" --report \"" + FromUtf8(report) + u"\" --object-clsid " + kObjectClsid +
                          u" --hal-clsid " + kDeviceHalClsid;
    // Arguments are appended without quotes, so none may contain a space.
    for (const std::string& a : args) line += u" " + FromUtf8(a);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    RunResult result;
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &info)) {
      ADD_FAILURE() << "the host did not start: " << GetLastError();
      return result;
    }
    CloseHandle(info.hThread);
    // A hung host is ended after 60 seconds with code 1; the second wait lets it finish so that
    // the exit code read below is final. Its partial report is still read for the failure message.
    if (WaitForSingleObject(info.hProcess, 60000) != WAIT_OBJECT_0) {
      TerminateProcess(info.hProcess, 1);
      WaitForSingleObject(info.hProcess, 10000);
      ADD_FAILURE() << "the host did not end";
    }
    GetExitCodeProcess(info.hProcess, &result.exitCode);
    CloseHandle(info.hProcess);
    std::ifstream in(report);
    for (std::string l; std::getline(in, l);) result.lines.push_back(l);
    return result;
  }

  test::TempRoot root_;
};

std::string Joined(const RunResult& r) {
  std::string out;
  for (const std::string& l : r.lines) out += l + "\n";
  return out;
}

TEST_F(SheetHostTest, NamesCreatesAppliesAndDestroysThePages) {
  RunResult r = Run({"--recording-hal", "--apply", "0", "--destroy", "2,0,1"});
  ASSERT_EQ(0u, r.exitCode) << Joined(r);
  const std::string all = Joined(r);

  EXPECT_NE(-1, r.Find("count 3")) << all;
  EXPECT_NE(-1, r.Find("name 0 1 Device settings")) << all;
  EXPECT_NE(-1, r.Find("name 1 1 Driver settings")) << all;
  EXPECT_NE(-1, r.Find("name 2 1 HW IP")) << all;
  // Number 3 comes from the host's default name list; GetPageName refuses it before it writes to
  // the string.
  EXPECT_NE(-1, r.Find("name 3 0 (untouched)")) << all;
  EXPECT_NE(-1, r.Find("qt after naming no")) << all;  // naming leaves no Qt instance behind

  // One open for all three pages, with the device's identifier in its document and empty buffers.
  EXPECT_EQ(1, r.Count("hal control 14 ")) << all;
  EXPECT_NE(-1, r.Find(std::string("hal control 14 <HAL_CLSID>\\r\\n\\t") +
                       "{0F1E2D3C-4B5A-4697-8877-665544332211}\\r\\n</HAL_CLSID> 0 0"))
      << all;
  for (int page = 0; page < 3; ++page) EXPECT_NE(-1, r.Find("create " + std::to_string(page) + " 1")) << all;
  EXPECT_NE(-1, r.Find("  caption Zendrel Tolvin T35 #2 Properties")) << all;
  EXPECT_NE(-1, r.Find("qt while open yes")) << all;
  EXPECT_NE(-1, r.Find("apply 0 1")) << all;

  // Page 2 and then page 0 go while others stay: object and Qt instance stay too.
  const int d2 = r.Find("destroy 2 qt yes");
  const int d0 = r.Find("destroy 0 qt yes");
  const int d1 = r.Find("destroy 1 qt no");
  ASSERT_NE(-1, d2) << all;
  ASSERT_NE(-1, d0) << all;
  ASSERT_NE(-1, d1) << all;
  EXPECT_EQ(1, r.Count("hal unlock")) << all;
  EXPECT_EQ(1, r.Count("hal control 15 ")) << all;
  const int unlock = r.Find("hal unlock");
  const int close = r.Find("hal control 15 (null) 0 0");
  const int released = r.Find("hal released");
  // The last page's destroy call does the unlock, the close and the release before it returns, so
  // all three stand between the lines of pages 0 and 1.
  EXPECT_LT(d0, unlock) << all;
  EXPECT_LT(unlock, close) << all;
  EXPECT_LT(close, released) << all;
  EXPECT_LT(released, d1) << all;
  // Find gives the first match, so this also proves that the line stands once and that nothing is
  // reported after the unload.
  EXPECT_EQ(static_cast<int>(r.lines.size()) - 1, r.Find("unloaded")) << all;
}

// Each page on the shown sheet gives its own picture, and the pages still end as the host says.
TEST_F(SheetHostTest, ScreenshotsPictureEveryPageOnTheSheet) {
  const std::string prefix = root_.HostPath() + "/sheet";
  RunResult r = Run({"--recording-hal", "--screenshot", prefix});
  ASSERT_EQ(0u, r.exitCode) << Joined(r);
  const std::string all = Joined(r);
  EXPECT_NE(-1, r.Find("sheet page 0 Device settings")) << all;
  EXPECT_NE(-1, r.Find("sheet page 1 Driver settings")) << all;
  EXPECT_NE(-1, r.Find("sheet page 2 HW IP")) << all;
  std::vector<std::string> pictures;
  for (int page = 0; page < 3; ++page) {
    EXPECT_NE(-1, r.Find("screenshot " + std::to_string(page) + " saved")) << all;
    std::ifstream in(prefix + "-" + std::to_string(page) + ".png", std::ios::binary);
    pictures.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Eight bytes of PNG signature; a missing file reads as an empty string and fails here.
    EXPECT_EQ(pictures.back().substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << page;
  }
  // Equal pictures would mean that the sheet did not change tabs between two shots.
  EXPECT_NE(pictures[0], pictures[1]);
  EXPECT_NE(pictures[1], pictures[2]);
  EXPECT_NE(pictures[0], pictures[2]);
  EXPECT_NE(-1, r.Find("destroy 2 qt no")) << all;
  EXPECT_EQ(static_cast<int>(r.lines.size()) - 1, r.Find("unloaded")) << all;
}

// Naming while pages are open must not take the Qt instance from under them.
TEST_F(SheetHostTest, NamingWhilePagesAreOpenKeepsTheirQtInstance) {
  RunResult r = Run({"--recording-hal", "--create", "0,2", "--names-while-open", "1,2", "--apply", "2",
                     "--destroy", "0,2"});
  ASSERT_EQ(0u, r.exitCode) << Joined(r);
  const std::string all = Joined(r);
  // Once from the default names before the pages are made and once from the names asked while they
  // are open.
  EXPECT_EQ(2, r.Count("name 2 1 HW IP")) << all;
  EXPECT_NE(-1, r.Find("qt while open yes")) << all;
  EXPECT_NE(-1, r.Find("apply 2 1")) << all;
  EXPECT_NE(-1, r.Find("destroy 0 qt yes")) << all;
  EXPECT_NE(-1, r.Find("destroy 2 qt no")) << all;
  EXPECT_EQ(static_cast<int>(r.lines.size()) - 1, r.Find("unloaded")) << all;
}

// 170 is not a failure code as an HRESULT, yet the open counts as refused because OpenHalObject
// accepts S_OK alone. Each refused object is released at once, with no unlock or close since it
// was never kept.
TEST_F(SheetHostTest, RefusedOpenMakesNoPageAndReleasesTheObject) {
  RunResult r = Run({"--recording-hal", "--open-result", "170", "--create", "0,1", "--destroy", "0"});
  ASSERT_EQ(0u, r.exitCode) << Joined(r);
  const std::string all = Joined(r);
  EXPECT_NE(-1, r.Find("create 0 0")) << all;
  EXPECT_NE(-1, r.Find("create 1 0")) << all;
  EXPECT_EQ(2, r.Count("hal control 14 ")) << all;  // nothing held, so each first page tries again
  EXPECT_EQ(2, r.Count("hal released")) << all;
  EXPECT_EQ(0, r.Count("hal control 15")) << all;
  EXPECT_EQ(0, r.Count("hal unlock")) << all;
}

// OpenHalObject reports success when the object cannot be created, so the pages exist without one
// and the report has no hal line.
TEST_F(SheetHostTest, ClassThatCannotBeMadeStillGivesPages) {
  RunResult r = Run({"--create", "0,2", "--destroy", "0,2"});  // no object registered under the class
  ASSERT_EQ(0u, r.exitCode) << Joined(r);
  const std::string all = Joined(r);
  EXPECT_NE(-1, r.Find("create 0 1")) << all;
  EXPECT_NE(-1, r.Find("create 2 1")) << all;
  EXPECT_EQ(0, r.Count("hal ")) << all;
  EXPECT_NE(-1, r.Find("destroy 2 qt no")) << all;
}

// The model's tab starts at 110,129,510,529 and its sheet at 100,100,520,600, so what the tab's
// right and bottom edges gain is the dx and dy by which the sheet must grow and the buttons must
// move.
TEST_F(SheetHostTest, SmallTabControlGrowsWithSheetAndButtons) {
  RunResult r = Run({"--recording-hal", "--create", "0", "--destroy", "0"});
  ASSERT_EQ(0u, r.exitCode) << Joined(r);
  const std::string all = Joined(r);
  const std::vector<long> sheet = r.Rect("windows after create", "sheet");
  const std::vector<long> tab = r.Rect("windows after create", "tab");
  ASSERT_EQ(4u, sheet.size()) << all;
  ASSERT_EQ(4u, tab.size()) << all;
  const long dx = tab[2] - 510;
  const long dy = tab[3] - 529;
  ASSERT_TRUE(dx > 0 || dy > 0) << all;
  EXPECT_EQ((std::vector<long>{110, 129}), (std::vector<long>{tab[0], tab[1]})) << all;
  EXPECT_EQ((std::vector<long>{100, 100, 520 + dx, 600 + dy}), sheet) << all;
  // Buttons stand 100 apart and keep their size of 75 by 23: button 1 starts at 213,560 and ends
  // at 213 + dx, 560 + dy.
  for (int i = 0; i < 4; ++i) {
    const std::vector<long> button = r.Rect("  button " + std::to_string(i), std::to_string(i));
    EXPECT_EQ((std::vector<long>{113 + 100 * i + dx, 560 + dy, 188 + 100 * i + dx, 583 + dy}), button) << all;
  }
  // The Qt window sits 6 in from the page's left and top, keeping its size.
  EXPECT_EQ(1, r.Count("  pos other 6 6 0 0 69")) << all;
  EXPECT_EQ(1, r.Count("  redraw sheet")) << all;
  EXPECT_NE(-1, r.Find("  lock sheet")) << all;
  EXPECT_NE(-1, r.Find("  lock none")) << all;
}

// Nothing needs to grow, so FitSheet returns after placing the page and the Qt window; that early
// way out must still end the lock.
TEST_F(SheetHostTest, LargeTabControlIsLeftAlone) {
  RunResult r = Run({"--recording-hal", "--large-tab", "--create", "0", "--destroy", "0"});
  ASSERT_EQ(0u, r.exitCode) << Joined(r);
  const std::string all = Joined(r);
  EXPECT_EQ(0, r.Count("  pos tab")) << all;
  EXPECT_EQ(0, r.Count("  pos sheet")) << all;
  EXPECT_EQ(0, r.Count("  pos button")) << all;
  EXPECT_EQ(0, r.Count("  redraw")) << all;
  EXPECT_EQ(1, r.Count("  pos page0")) << all;  // the page still takes the Qt window's size
  EXPECT_NE(-1, r.Find("  lock none")) << all;
}

// Old shell: destroying any page number destroys every page; a newer Windows destroys by number.
TEST_F(SheetHostTest, OldExplorerDestroysAllPagesAtOnce) {
  // Page 2 was never created. On major version 5 in explorer.exe the number is ignored, both pages
  // go and the object is unlocked once; on 6 no page matches, so Qt and the object stay.
  struct Case {
    const char* major;
    const char* expectAfterDestroy;
    int unlocks;
  } cases[] = {{"5", "destroy 2 qt no", 1}, {"6", "destroy 2 qt yes", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.major);
    RunResult r = Run({"--recording-hal", "--create", "0,1", "--destroy", "2", "--windows-major", c.major},
                      u"C:\\Windows\\explorer.exe");
    ASSERT_EQ(0u, r.exitCode) << Joined(r);
    EXPECT_NE(-1, r.Find(c.expectAfterDestroy)) << Joined(r);
    EXPECT_EQ(c.unlocks, r.Count("hal unlock")) << Joined(r);
  }
}

}  // namespace
