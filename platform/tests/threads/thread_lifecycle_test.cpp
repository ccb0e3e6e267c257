// Threads: ids, exit codes, creation failures, and the emulation of TerminateThread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/faults.h"
#include "platform/sync.h"
#include "platform/test/threads.h"
#include "platform/thread.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// The tests run small routines on platform threads and watch them through a shared probe: the
// routine reports on one event, blocks on or sets another, and records in atomics how far it got.
// A test waits for the report before it acts, so the thread is at a known place when it is
// terminated or made unresponsive. The flags have no fixed meaning: some routines use one as a go
// signal from the test instead of a report. Terminated threads are parked rather than ended, so
// the progress flags and the parked count show where they stopped.
struct Probe {
  HANDLE gate = nullptr;       // the thread waits for it
  HANDLE reached = nullptr;    // set by the thread just before its wait
  std::atomic<DWORD> id{0};
  std::atomic<bool> passedWait{false};
  std::atomic<bool> ranAfterWait{false};
  CRITICAL_SECTION* held = nullptr;  // entered before the wait when set
};

DWORD WaitOnGate(LPVOID p) {
  auto* probe = static_cast<Probe*>(p);
  // Stored before the first report, so a test that has seen the report can read it.
  probe->id = GetCurrentThreadId();
  if (probe->held) EnterCriticalSection(probe->held);
  SetEvent(probe->reached);
  WaitForSingleObject(probe->gate, INFINITE);
  probe->passedWait = true;
  // A second report, sent only by a thread that came back from its wait. The termination test
  // waits for it in vain.
  SetEvent(probe->reached);
  if (probe->held) LeaveCriticalSection(probe->held);
  return 42;
}

class ThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The gate is manual-reset, so once open it lets later threads through too. The other event is
    // auto-reset: each wait on it uses up one report, which keeps the first and the second apart.
    probe.gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    probe.reached = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  }
  void TearDown() override {
    // A rule that was not used up would otherwise strike threads of the next test.
    test::ClearUnresponsiveThreads();
    test::ClearFaults();
    // Handles stay open: a parked thread may still hold their values.
  }
  Probe probe;
};

TEST_F(ThreadTest, RunsWithItsOwnIdAndEndsWithItsResult) {
  DWORD id = 0;
  HANDLE t = CreateThread(nullptr, 0, &WaitOnGate, &probe, 0, &id);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(WaitForSingleObject(probe.reached, 5000), WAIT_OBJECT_0);
  // The creator and the thread itself must agree on the id.
  EXPECT_EQ(id, probe.id.load());
  EXPECT_NE(id, GetCurrentThreadId());
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  // The thread is held at the closed gate, so it cannot have ended yet and the code must be the
  // placeholder for a running thread.
  EXPECT_EQ(code, STILL_ACTIVE);
  SetEvent(probe.gate);
  EXPECT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 42u);
  EXPECT_TRUE(TerminateThread(t, 1));  // too late: the result stays
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 42u);
  EXPECT_TRUE(CloseHandle(t));
}

TEST_F(ThreadTest, CreationRefusesUnusedOptionsAndReportsInjectedFailures) {
  SetLastError(0);
  EXPECT_EQ(CreateThread(nullptr, 0, &WaitOnGate, &probe, 0x4, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // With 0, 1 the very next creation fails.
  test::InjectFault({"CreateThread", u"", ERROR_NOT_ENOUGH_MEMORY, 0, 1});
  SetLastError(0);
  DWORD id = 123;
  EXPECT_EQ(CreateThread(nullptr, 0, &WaitOnGate, &probe, 0, &id), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  // No thread means no report, and only the passing of time can show that; a thread started by
  // mistake would report within these 100 ms.
  EXPECT_EQ(WaitForSingleObject(probe.reached, 100), WAIT_TIMEOUT);  // nothing ran
}

TEST_F(ThreadTest, TerminatingAThreadBlockedInAWaitSignalsAtOnceAndItNeverResumes) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  probe.held = &cs;
  HANDLE t = CreateThread(nullptr, 0, &WaitOnGate, &probe, 0, nullptr);
  ASSERT_EQ(WaitForSingleObject(probe.reached, 5000), WAIT_OBJECT_0);
  // Taken as a base and compared by difference, so threads parked by earlier tests do not matter.
  const int parkedBefore = test::ParkedThreadCount();

  EXPECT_TRUE(TerminateThread(t, 0xBAADBAADu));
  // Time-out 0: the handle must be signalled by the time TerminateThread has returned.
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 0xBAADBAADu);

  SetEvent(probe.gate);  // what it waited for comes: it still does not return
  // The first report was used up above, so a signal here could only come from behind the wait.
  EXPECT_EQ(WaitForSingleObject(probe.reached, 200), WAIT_TIMEOUT);
  EXPECT_FALSE(probe.passedWait.load());
  EXPECT_FALSE(TryEnterCriticalSection(&cs));  // its lock stays held, as on Windows
  EXPECT_EQ(test::ParkedThreadCount(), parkedBefore + 1);
  EXPECT_TRUE(CloseHandle(t));
}

DWORD SpinThenSet(LPVOID p) {
  auto* probe = static_cast<Probe*>(p);
  SetEvent(probe->reached);
  while (!probe->passedWait.load()) std::this_thread::yield();  // its own code, no platform call
  SetEvent(probe->gate);  // terminated meanwhile: this call never completes
  probe->ranAfterWait = true;
  return 1;
}

TEST_F(ThreadTest, ATerminatedThreadStopsAtItsNextPlatformCall) {
  HANDLE t = CreateThread(nullptr, 0, &SpinThenSet, &probe, 0, nullptr);
  ASSERT_EQ(WaitForSingleObject(probe.reached, 5000), WAIT_OBJECT_0);
  const int parkedBefore = test::ParkedThreadCount();
  EXPECT_TRUE(TerminateThread(t, 5));
  // The thread is let go only after its termination, so its SetEvent is the first platform call it
  // makes as a terminated thread.
  probe.passedWait = true;
  // The thread parks when it reaches that call, some time after TerminateThread returned, so this
  // polls for up to 500 times 10 ms, or 5 seconds.
  for (int i = 0; i < 500 && test::ParkedThreadCount() == parkedBefore; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(test::ParkedThreadCount(), parkedBefore + 1);
  // The gate is still closed: the thread was stopped before SetEvent had its effect, not after it.
  EXPECT_EQ(WaitForSingleObject(probe.gate, 0), WAIT_TIMEOUT);
  EXPECT_FALSE(probe.ranAfterWait.load());
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 5u);
}

TEST_F(ThreadTest, AnUnresponsiveThreadHangsInItsFirstWaitUntilTerminated) {
  // With false the thread still runs up to its first wait; the test after this one passes true,
  // which stops it before its routine.
  test::MakeNextThreadsUnresponsive(1, false);
  HANDLE t = CreateThread(nullptr, 0, &WaitOnGate, &probe, 0, nullptr);
  ASSERT_EQ(WaitForSingleObject(probe.reached, 5000), WAIT_OBJECT_0);  // ran up to its wait
  SetEvent(probe.gate);
  EXPECT_EQ(WaitForSingleObject(t, 200), WAIT_TIMEOUT);
  EXPECT_FALSE(probe.passedWait.load());
  EXPECT_TRUE(TerminateThread(t, 0xBAADBAADu));
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0);

  // The rule was for one thread only.
  Probe second;
  second.gate = probe.gate;
  second.reached = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE next = CreateThread(nullptr, 0, &WaitOnGate, &second, 0, nullptr);
  // The shared gate was opened above and stays open, so this thread ends without further help.
  EXPECT_EQ(WaitForSingleObject(next, 5000), WAIT_OBJECT_0);
  EXPECT_TRUE(second.passedWait.load());
}

TEST_F(ThreadTest, AThreadUnresponsiveFromItsStartNeverRunsItsRoutine) {
  test::MakeNextThreadsUnresponsive(1, true);
  HANDLE t = CreateThread(nullptr, 0, &WaitOnGate, &probe, 0, nullptr);
  EXPECT_EQ(WaitForSingleObject(probe.reached, 200), WAIT_TIMEOUT);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  // Made but stuck, the thread counts as active until it is terminated.
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_TRUE(TerminateThread(t, 9));
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 9u);
}

DWORD SpinThenWait(LPVOID p) {
  auto* probe = static_cast<Probe*>(p);
  SetEvent(probe->reached);
  while (!probe->ranAfterWait.load()) std::this_thread::yield();  // "go", without platform calls
  WaitForSingleObject(probe->gate, INFINITE);
  probe->passedWait = true;
  return 0;
}

TEST_F(ThreadTest, AChosenRunningThreadCanBeMadeUnresponsive) {
  DWORD id = 0;
  HANDLE t = CreateThread(nullptr, 0, &SpinThenWait, &probe, 0, &id);
  ASSERT_EQ(WaitForSingleObject(probe.reached, 5000), WAIT_OBJECT_0);
  // The order matters: the thread is still spinning when it is marked, and it is let go only
  // afterwards, so the mark is in place before its wait begins.
  EXPECT_TRUE(test::MakeThreadUnresponsive(id));
  SetEvent(probe.gate);
  probe.ranAfterWait = true;
  EXPECT_EQ(WaitForSingleObject(t, 200), WAIT_TIMEOUT);  // hangs in its wait, gate set or not
  EXPECT_FALSE(probe.passedWait.load());
  // No thread has id 0, so there is nothing to mark.
  EXPECT_FALSE(test::MakeThreadUnresponsive(0));
  EXPECT_TRUE(TerminateThread(t, 1));
}

TEST(Thread, IdsAreThoseOfThisProcessAndThread) {
  EXPECT_NE(GetCurrentProcessId(), 0u);
  EXPECT_NE(GetCurrentThreadId(), 0u);
  EXPECT_EQ(GetCurrentThreadId(), GetCurrentThreadId());
  DWORD other = 0;
  std::thread([&] { other = GetCurrentThreadId(); }).join();
  // This thread is alive throughout, so the other one cannot have been given the same id.
  EXPECT_NE(other, GetCurrentThreadId());
  EXPECT_FALSE(GetExitCodeThread(nullptr, &other));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
}  // namespace platform
