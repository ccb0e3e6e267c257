// Objects shared between two processes through platformd: waits woken from the other process,
// inside multi-object and pumping waits, and handles that die with their process.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "daemon_test_support.h"
#include "platform/message.h"
#include "platform/named.h"
#include "platform/sync.h"
#include "platform/system.h"
#include "platform/test/daemon.h"
#include "platform/test/root.h"
#include "platform/test/system.h"
#include "platform/thread.h"
#include "testsupport/Polling.h"

using namespace platform;
using daemon_test::Helper;
using daemon_test::ObjectExists;
using testsupport::WaitUntil;

namespace {

// Works the same named objects and session state from this process and from Helper child
// processes, and checks that each side sees what the other did. A helper reports its progress in
// lines, so ReadLine doubles as the synchronisation point: tests wait for "ready" before acting on
// an object the helper made or waits on. Where the signal must arrive during a wait here, a second
// thread starts the helper and is joined afterwards. The last test instead stops the daemon under
// a live handle.
class DaemonCrossProcess : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so each has its own root. A test body's handles and
  // helpers are destroyed before it.
  test::TempRoot root_;
};

TEST_F(DaemonCrossProcess, AnotherProcessWakesAWaiterAndTheSignalIsTakenOnce) {
  UniqueHandle event(CreateEventW(nullptr, FALSE, FALSE, u"Global\\Wake"));
  ASSERT_TRUE(event);
  Helper waiter({"wait", "Global\\Wake", "10000"});
  // "ready" comes before the wait finishes, so the set may land before the wait begins. That loses
  // nothing: an auto-reset event stays set until a wait takes it.
  ASSERT_EQ(waiter.ReadLine(), "ready");
  Helper setter({"set", "Global\\Wake"});
  EXPECT_EQ(setter.ReadLine(), "set");
  EXPECT_EQ(waiter.ReadLine(), "result 0");
  // The helper's satisfied wait took the auto-reset signal.
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT);

  // And a signal from the other process wakes this one.
  std::thread later([] {
    // Gives the main thread time to block first, so that a real wake-up is exercised. If the set
    // wins anyway, the wait still succeeds.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    Helper setAgain({"set", "Global\\Wake"});
    setAgain.ReadLine();
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForSingleObject(event.get(), 10000), WAIT_OBJECT_0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  later.join();
}

TEST_F(DaemonCrossProcess, ASemaphoreOfAnotherProcessCountsForBoth) {
  Helper holder({"semaphore", "Global\\Channel", "2", "2"});
  ASSERT_EQ(holder.ReadLine(), "ready");
  UniqueHandle sem(OpenSemaphoreW(SYNCHRONIZE | SEMAPHORE_MODIFY_STATE, FALSE, u"Global\\Channel"));
  ASSERT_TRUE(sem);
  EXPECT_EQ(WaitForSingleObject(sem.get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(sem.get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(sem.get(), 0), WAIT_TIMEOUT);
  LONG previous = -1;
  // The two waits took the count from 2 to 0, so this release reports 0 and restores 2. One more
  // would make 3, above the maximum of 2, and is refused with the count unchanged.
  EXPECT_TRUE(ReleaseSemaphore(sem.get(), 2, &previous));
  EXPECT_EQ(previous, 0);
  EXPECT_FALSE(ReleaseSemaphore(sem.get(), 1, &previous));
  EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
  test::NamedObjectInfo info;
  ASSERT_TRUE(test::FindNamedObject(u"Global\\Channel", &info));
  EXPECT_EQ(info.count, 2);
  EXPECT_EQ(info.creatorProcessId, static_cast<DWORD>(holder.Pid()));
}

TEST_F(DaemonCrossProcess, KillingTheHolderClosesItsHandles) {
  Helper holder({"event", "Global\\QSN_VID_1111_PID_2222_ON", "1", "0"});
  ASSERT_EQ(holder.ReadLine(), "ready");
  ASSERT_TRUE(ObjectExists(u"Global\\QSN_VID_1111_PID_2222_ON"));
  holder.Kill();
  holder.Reap();
  // The daemon may notice the death after Reap returns, hence the polling. This test keeps no
  // handle of its own, which would keep the object alive.
  EXPECT_TRUE(WaitUntil([] { return !ObjectExists(u"Global\\QSN_VID_1111_PID_2222_ON"); }));
  EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, u"Global\\QSN_VID_1111_PID_2222_ON"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(DaemonCrossProcess, DaemonObjectsJoinMultiObjectAndPumpingWaits) {
  UniqueHandle local(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  UniqueHandle named(CreateEventW(nullptr, FALSE, FALSE, u"Global\\Pump"));
  ASSERT_TRUE(local && named);
  // The order decides the results: local is never set, so WAIT_OBJECT_0 + 1 can only mean the
  // named event.
  HANDLE both[] = {local.get(), named.get()};

  std::thread setter([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Helper h({"set", "Global\\Pump"});
    h.ReadLine();
  });
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 10000), WAIT_OBJECT_0 + 1);
  setter.join();

  // A pumping wait runs a posted task, then returns for the named event set elsewhere.
  EnsureThreadMessageQueue();
  const DWORD self = GetCurrentThreadId();
  bool ran = false;
  std::thread poster([&] {
    // Posted before the helper starts, so the task is queued ahead of the event.
    PostThreadTask(self, [&] { ran = true; });
    Helper h({"set", "Global\\Pump"});
    h.ReadLine();
  });
  DWORD result = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // With two handles, WAIT_OBJECT_0 + 2 means input arrived. The queue is drained before waiting
  // again, and the deadline bounds repeated wake-ups.
  while ((result = MsgWaitForMultipleObjects(2, both, FALSE, 10000, QS_ALLINPUT)) == WAIT_OBJECT_0 + 2 &&
         std::chrono::steady_clock::now() < deadline) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  poster.join();
  EXPECT_EQ(result, WAIT_OBJECT_0 + 1);
  EXPECT_TRUE(ran);
}

TEST_F(DaemonCrossProcess, TheConsoleSessionIsSeenByEveryProcessAtOnce) {
  for (DWORD session : {DWORD{3}, NO_CONSOLE_SESSION, DWORD{1}}) {
    test::SetConsoleSession(session);
    Helper probe({"console"});
    EXPECT_EQ(probe.ReadLine(), "console " + std::to_string(session));
  }
}

TEST_F(DaemonCrossProcess, StoppingTheDaemonKillsEveryHandleAndANewOneStarts) {
  // Manual-reset and already set, so a live handle would satisfy the wait below at once; the
  // timeout there shows the handle is dead.
  UniqueHandle event(CreateEventW(nullptr, TRUE, TRUE, u"Global\\Gone"));
  ASSERT_TRUE(event);
  ASSERT_TRUE(test::DaemonRunning());
  ASSERT_TRUE(test::StopDaemon());
  EXPECT_FALSE(test::DaemonRunning());
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT);
  EXPECT_FALSE(SetEvent(event.get()));
  UniqueHandle fresh(CreateEventW(nullptr, TRUE, FALSE, u"Global\\Gone"));
  EXPECT_TRUE(fresh);
  // Not ERROR_ALREADY_EXISTS, although the old handle is still open here: the new daemon knows
  // nothing of the earlier object.
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_TRUE(test::DaemonRunning());
}

}  // namespace
