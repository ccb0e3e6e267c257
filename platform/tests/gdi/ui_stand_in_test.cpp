/*
 * Exercises the test doubles for message boxes and windows through the same Win32-style calls a
 * program would make. The message box tests script answers, then read back what was captured or
 * written to a log file. The window tests build a tree of windows with fixed screen rectangles,
 * move and query them, and compare the recorded list of changes. The window table outlives a
 * single test, so the fixture resets it before and after each one.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/test/root.h"
#include "platform/test/ui.h"

using namespace platform;

TEST(UiMessageBoxTest, AnswersAtOnceWithDefaultsOrScriptedAnswers) {
  test::MessageBoxCapture capture;
  struct Case {
    UINT type;
    int answer;
  } defaults[] = {{MB_OK, IDOK}, {MB_OKCANCEL | MB_ICONERROR, IDOK}, {MB_YESNO | MB_ICONQUESTION, IDYES},
                  {MB_RETRYCANCEL, IDRETRY}, {MB_ABORTRETRYIGNORE, IDABORT}};
  // With nothing queued, the answer is the first button of the set, and icon flags such as
  // MB_ICONERROR do not change it.
  for (const Case& c : defaults) EXPECT_EQ(MessageBoxW(nullptr, u"t", u"c", c.type), c.answer) << c.type;
  // Drops the five boxes recorded above, so the indexes and the count of 3 below cover later calls
  // alone.
  capture.Clear();

  // A queued answer serves one box: the MB_YESNO box takes IDNO, and the later MB_OK box is back
  // to IDOK.
  capture.QueueAnswer(IDNO);
  EXPECT_EQ(MessageBoxW(nullptr, u"Remove?", u"TT35HS", MB_YESNO), IDNO);
  // Joining before the next call fixes this box at index 1, and shows that boxes raised on another
  // thread are captured too.
  std::thread([] { MessageBoxW(nullptr, u"Could not open Service Manager", u"TT35HS", MB_OK); }).join();
  EXPECT_EQ(MessageBoxW(nullptr, nullptr, nullptr, MB_OK), IDOK);
  auto boxes = capture.Boxes();
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0].caption, u"TT35HS");
  EXPECT_EQ(boxes[0].answer, IDNO);
  EXPECT_EQ(boxes[1].text, u"Could not open Service Manager");
  EXPECT_EQ(boxes[1].type, MB_OK);
  EXPECT_EQ(boxes[2].text, u"");

  // A refused type returns 0 and leaves no record, so the count after the loop is still 3.
  for (UINT bad : {0x6u, 0x50u, 0x100u}) {
    EXPECT_EQ(MessageBoxW(nullptr, u"t", u"c", bad), 0) << bad;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  EXPECT_EQ(capture.Boxes().size(), 3u);
}

TEST(UiMessageBoxTest, BoxesGoToTheLogFileNamedByTheEnvironment) {
  test::TempRoot root;
  std::string log = root.HostPath() + "/boxes.log";
  ::setenv("PLATFORM_MESSAGEBOX_LOG", log.c_str(), 1);
  // The newline in the text must come out as a backslash and an n, otherwise one box would spread
  // over two log lines. Fields are caption, text and type, separated by tabs; MB_OK gives the
  // final 0.
  MessageBoxW(nullptr, u"<A x=\"1\"/>\nsecond", u"Document from Context", MB_OK);
  ::unsetenv("PLATFORM_MESSAGEBOX_LOG");
  // The variable is looked up per box, so unsetting it stops the logging at once.
  MessageBoxW(nullptr, u"not logged", u"c", MB_OK);
  std::ifstream in(log);
  std::string line, rest;
  std::getline(in, line);
  EXPECT_EQ(line, "Document from Context\t<A x=\"1\"/>\\nsecond\t0");
  EXPECT_FALSE(std::getline(in, rest));
}

class UiWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { test::ResetWindows(); }
  void TearDown() override { test::ResetWindows(); }
};

// A property sheet with a caption and frame, its tab control, a page and two of its buttons.
TEST_F(UiWindowTest, SheetGeometryFollowsMovesAndResizes) {
  // The fields are parent, screen rectangle, client origin offset, control id, class and caption.
  // The offset {3, 25} puts the sheet's client origin at screen (103, 75), which the arithmetic
  // below relies on.
  HWND sheet = test::AddWindow({nullptr, {100, 50, 500, 450}, {3, 25}, 0, u"#32770", u"Sheet"});
  HWND tab = test::AddWindow({sheet, {110, 80, 490, 380}, {0, 0}, 0x3020, WC_TABCONTROLW, u""});
  HWND page = test::AddWindow({sheet, {112, 102, 488, 378}, {0, 0}, 0, u"#32770", u""});
  HWND ok = test::AddWindow({sheet, {300, 400, 375, 423}, {0, 0}, 1, u"Button", u"OK"});
  HWND help = test::AddWindow({sheet, {400, 400, 475, 423}, {0, 0}, 9, u"Button", u"Help"});
  HWND inner = test::AddWindow({page, {120, 110, 200, 150}, {0, 0}, 0, u"Qt", u""});

  EXPECT_EQ(GetParent(page), sheet);
  EXPECT_EQ(GetParent(sheet), nullptr);
  EXPECT_EQ(reinterpret_cast<HWND>(SendMessageW(sheet, PSM_GETTABCONTROL, 0, 0)), tab);
  EXPECT_EQ(GetDlgItem(sheet, 1), ok);
  EXPECT_EQ(GetDlgItem(sheet, 9), help);
  EXPECT_EQ(GetDlgItem(sheet, 0x3021), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CONTROL_ID_NOT_FOUND);

  ASSERT_TRUE(LockWindowUpdate(sheet));
  // One window can hold the lock at a time; a second request fails until LockWindowUpdate(nullptr)
  // releases it.
  EXPECT_FALSE(LockWindowUpdate(page));
  EXPECT_EQ(GetLastError(), ERROR_SCREEN_ALREADY_LOCKED);

  // A button moved in the sheet's client coordinates lands relative to the client origin.
  RECT r;
  ASSERT_TRUE(GetWindowRect(ok, &r));
  POINT p{r.left + 20, r.top + 10};
  ASSERT_TRUE(ScreenToClient(sheet, &p));
  EXPECT_EQ(p.x, 300 + 20 - 103);
  EXPECT_EQ(p.y, 400 + 10 - 75);
  // The client point is (217, 335), and adding the origin (103, 75) gives screen (320, 410).
  // SWP_NOSIZE makes the zero width and height ignored, so the width stays 75.
  ASSERT_TRUE(SetWindowPos(ok, nullptr, p.x, p.y, 0, 0, SWP_NOZORDER | SWP_SHOWWINDOW | SWP_NOSIZE));
  ASSERT_TRUE(GetWindowRect(ok, &r));
  EXPECT_EQ(r.left, 320);
  EXPECT_EQ(r.top, 410);
  EXPECT_EQ(r.right - r.left, 75);

  // Resizing keeps the position; moving a parent carries its children.
  ASSERT_TRUE(SetWindowPos(sheet, nullptr, 0, 0, 420, 430, SWP_NOZORDER | SWP_SHOWWINDOW | SWP_NOMOVE));
  // SWP_NOMOVE ignores the zero position, so the edges are 100 + 420 = 520 and 50 + 430 = 480.
  ASSERT_TRUE(GetWindowRect(sheet, &r));
  EXPECT_EQ(r.left, 100);
  EXPECT_EQ(r.right, 520);
  EXPECT_EQ(r.bottom, 480);
  // Client (10, 30) becomes screen (113, 105), a shift of (1, 3) from (112, 102). The inner window
  // shifts equally, from (120, 110) to (121, 113).
  ASSERT_TRUE(SetWindowPos(page, nullptr, 10, 30, 0, 0, SWP_NOZORDER | SWP_NOSIZE));
  ASSERT_TRUE(GetWindowRect(page, &r));
  EXPECT_EQ(r.left, 113);
  EXPECT_EQ(r.top, 105);
  ASSERT_TRUE(GetWindowRect(inner, &r));
  EXPECT_EQ(r.left, 121);
  EXPECT_EQ(r.top, 113);

  // Unlike the accepted calls above, this one lacks SWP_NOZORDER and is refused.
  EXPECT_FALSE(SetWindowPos(ok, nullptr, 0, 0, 0, 0, SWP_NOSIZE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(RedrawWindow(sheet, nullptr, nullptr, RDW_INVALIDATE | 0x80));
  ASSERT_TRUE(LockWindowUpdate(nullptr));
  ASSERT_TRUE(RedrawWindow(sheet, nullptr, nullptr, RDW_INVALIDATE));
  ASSERT_TRUE(SetWindowTextW(sheet, u"Scanner Properties"));
  WCHAR caption[8];
  // Eight units hold seven characters and the terminator, and the result does not count the
  // terminator.
  EXPECT_EQ(GetWindowTextW(sheet, caption, 8), 7);
  EXPECT_EQ(std::u16string(caption), u"Scanner");

  auto changes = test::WindowChanges();
  std::vector<test::WindowChangeKind> kinds;
  for (const auto& c : changes) kinds.push_back(c.kind);
  using K = test::WindowChangeKind;
  // Successful changes appear in call order; queries and the three refused calls leave no entry.
  // Index 3 is therefore the sheet's resize and index 7 the caption.
  EXPECT_EQ(kinds, (std::vector<K>{K::kSendMessage, K::kLockWindowUpdate, K::kSetWindowPos, K::kSetWindowPos,
                                   K::kSetWindowPos, K::kLockWindowUpdate, K::kRedrawWindow, K::kSetWindowText}));
  EXPECT_EQ(changes[3].cx, 420);
  EXPECT_EQ(changes[7].text, u"Scanner Properties");
}

TEST_F(UiWindowTest, NativeHandlesMetricsAndUnknownWindows) {
  HWND native = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x3a00007));
  // The window is registered under a handle value chosen by the test, so lookups have to work for
  // handles AddWindow did not create.
  test::AddWindowWithHandle(native, {nullptr, {10, 20, 110, 45}, {0, 0}, 0, u"QWidget", u""});
  RECT r;
  ASSERT_TRUE(GetWindowRect(native, &r));
  EXPECT_EQ(r.bottom, 45);
  EXPECT_EQ(GetSystemMetrics(SM_CXDLGFRAME), 3);
  test::SetSystemMetric(SM_CYDLGFRAME, 4);
  EXPECT_EQ(GetSystemMetrics(SM_CYDLGFRAME), 4);
  EXPECT_EQ(GetSystemMetrics(1), 0);

  // The handle value stays in use after removal to check that it is reported as invalid rather
  // than answered with the old rectangle.
  test::RemoveWindow(native);
  HWND gone = native;
  EXPECT_FALSE(GetWindowRect(gone, &r));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_EQ(GetParent(gone), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  // The desktop window exists without being added by the test.
  HWND desktop = GetDesktopWindow();
  ASSERT_NE(desktop, nullptr);
  ASSERT_TRUE(GetWindowRect(desktop, &r));
  EXPECT_EQ(r.right, 1920);
}
