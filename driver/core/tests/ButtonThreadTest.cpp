// Interrupt reports into the button table, and the one button thread per scanner.
#include <cstring>
#include <vector>

#include "CButtonTable.h"
#include "CDriverButtonThread.h"
#include "CScannerLLD.h"
#include "platform/named.h"
#include "platform/test/daemon.h"
#include "testsupport/Polling.h"
#include "testsupport/SimulatedScannerTest.h"

using namespace platform;

namespace {

using Table = std::vector<BYTE>;

// Hand-made interrupt reports go straight into the button table, and then presses on the simulated
// engine travel the whole way through the button thread. The table belongs to the process, so two
// driver objects on one scanner fill and clear the same entries. A named event decides which
// process may run the thread: it is unsignalled while the right is held and signalled when free.
// Tests of the thread poll for presses, which arrive on their own time, but read the results of
// open and close at once.
Table Snapshot(BYTE* function = nullptr) {
  BYTE entries[CButtonTable::kEntries];
  CButtonTable::Snapshot(entries, function);
  return Table(entries, entries + CButtonTable::kEntries);
}

// Unlisted buttons stay 0, so comparing whole tables also catches a stray mark; 1 stands for a
// short press and 2 for a long one.
Table Marked(std::initializer_list<std::pair<int, BYTE>> marks) {
  Table t(CButtonTable::kEntries, 0);
  for (auto [button, mark] : marks) t[button] = mark;
  return t;
}

// The cases share one table and must run in this order. The last one expects button 15 and
// function 0 as the case before left them, which shows that a count of 0 applies neither button 7
// nor function 9.
TEST(ButtonTableTest, ReportRules) {
  struct Case {
    const char* name;
    std::vector<BYTE> report;
    DWORD count;
    Table expected;
    BYTE function;
  } cases[] = {
      {"two short presses", {0x82, 2, 3, 0, 0, 0, 5}, 16, Marked({{2, 1}, {3, 1}}), 5},
      {"one long press replaces the table", {0xC1, 2}, 16, Marked({{2, 2}}), 0},
      {"no buttons: cleared, function taken", {0x01, 9, 0, 0, 0, 0, 4}, 16, Marked({}), 4},
      {"numbers of 16 and above ignored", {0x83, 16, 200, 15}, 16, Marked({{15, 1}}), 0},
      {"an empty completion changes nothing", {0x81, 7, 0, 0, 0, 0, 9}, 0, Marked({{15, 1}}), 0},
  };
  CButtonTable::CreateLock();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Zero-filled, so a short report such as {0xC1, 2} carries function 0 in byte 6.
    BYTE report[CButtonTable::kReportSize] = {};
    std::memcpy(report, c.report.data(), c.report.size());
    CButtonTable::ApplyReport(report, c.count);
    // A value no case expects, so a function number that was not written shows up.
    BYTE function = 0xEE;
    EXPECT_EQ(Snapshot(&function), c.expected);
    EXPECT_EQ(function, c.function);
  }
  CButtonTable::Clear();
  EXPECT_EQ(Snapshot(), Marked({}));
  CButtonTable::DeleteLock();
}

class ButtonThreadTest : public testsupport::SimulatedScannerTest {
 protected:
  // Also false when no event of that name exists.
  bool ButtonEventSignalled() {
    test::NamedObjectInfo info;
    return test::FindNamedObject(ButtonEventName(), &info) && info.signalled;
  }
};

TEST_F(ButtonThreadTest, PressesReachTheTableWithOneThreadForTwoObjects) {
  CScannerLLD first(path_);
  CScannerLLD second(path_);
  ASSERT_EQ(first.OpenScanner(), LLDERR_OK);
  ASSERT_TRUE(CDriverButtonThread::Process().RunsHere());
  EXPECT_FALSE(ButtonEventSignalled()) << "the running thread holds the scanner's button-thread event";
  ASSERT_EQ(second.OpenScanner(), LLDERR_OK);

  Engine().PressButtons({2, 3}, false);
  EXPECT_TRUE(testsupport::WaitUntil([] { return Snapshot() == Marked({{2, 1}, {3, 1}}); }));

  // The thread outlives the object that started it while another object stays open.
  first.CloseScanner();
  ASSERT_TRUE(CDriverButtonThread::Process().RunsHere());
  // The new report replaces the old marks: buttons 2 and 3 are gone once 7 is in.
  Engine().PressButtons({7}, true);
  EXPECT_TRUE(testsupport::WaitUntil([] { return Snapshot() == Marked({{7, 2}}); }));

  DWORD clear = 0x4112;
  EXPECT_EQ(second.SessionStateChanged(&clear, sizeof clear), LLDERR_OK);
  // Read without polling: the table must be empty by the time the call returns.
  EXPECT_EQ(Snapshot(), Marked({}));

  second.CloseScanner();
  EXPECT_FALSE(CDriverButtonThread::Process().RunsHere());
  EXPECT_TRUE(ButtonEventSignalled()) << "the last close handed the right back";
}

TEST_F(ButtonThreadTest, AnotherProcessRunningTheThreadKeepsThisOneFromStartingIt) {
  test::ForeignProcess other;
  // An auto-reset event created signalled, so the successful wait below also resets it and leaves
  // the right taken.
  HANDLE event = other.CreateEventW(FALSE, TRUE, ButtonEventName().c_str());
  ASSERT_NE(event, nullptr);
  ASSERT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0) << "the other process takes the event";

  CScannerLLD lld(path_);
  // Opening still succeeds; the scanner is usable without the thread running here.
  ASSERT_EQ(lld.OpenScanner(), LLDERR_OK);
  EXPECT_FALSE(CDriverButtonThread::Process().RunsHere());
  lld.CloseScanner();
}

TEST_F(ButtonThreadTest, EventOpenedAfterRefusedCreationCanBeHandedBack) {
  // The event exists (another user's process made it) and this process may not create it.
  test::ForeignProcess other;
  // Created signalled and not waited on, so the right is free. This handle also keeps the event
  // alive after the driver closes its own.
  HANDLE existing = other.CreateEventW(FALSE, TRUE, ButtonEventName().c_str());
  ASSERT_NE(existing, nullptr);
  test::FailNamedObject(ButtonEventName(), true, false);

  {
    CScannerLLD lld(path_);
    ASSERT_EQ(lld.OpenScanner(), LLDERR_OK);
    ASSERT_TRUE(CDriverButtonThread::Process().RunsHere());
    EXPECT_FALSE(ButtonEventSignalled());
    lld.CloseScanner();
  }
  test::FailNamedObject(ButtonEventName(), false, false);
  EXPECT_TRUE(ButtonEventSignalled()) << "the fallback handle can set the event again";
}

}  // namespace
