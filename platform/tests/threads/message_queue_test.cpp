// Per-thread message queues, task messages and pumping waits.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/message.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "platform/time.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// A thread with a queue that stays alive until told to end.
class QueueThread {
 public:
  QueueThread() {
    thread_ = std::thread([this] {
      EnsureThreadMessageQueue();
      id_ = GetCurrentThreadId();
      ready_.store(true);
      while (!end_.load()) std::this_thread::sleep_for(1ms);
    });
    while (!ready_.load()) std::this_thread::sleep_for(1ms);
  }
  ~QueueThread() {
    end_ = true;
    thread_.join();
  }
  DWORD id() const { return id_; }

 private:
  std::atomic<bool> ready_{false};
  std::atomic<bool> end_{false};
  DWORD id_ = 0;
  std::thread thread_;
};

TEST(PostThreadMessageW, NeedsATargetWithAQueue) {
  DWORD noQueue = 0;
  std::atomic<bool> done{false};
  std::thread plain([&] {
    noQueue = GetCurrentThreadId();
    while (!done.load()) std::this_thread::sleep_for(1ms);
  });
  while (noQueue == 0) std::this_thread::sleep_for(1ms);
  SetLastError(0);
  EXPECT_FALSE(PostThreadMessageW(noQueue, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
  SetLastError(0);
  EXPECT_FALSE(PostThreadTask(noQueue, [] {}));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
  done = true;
  plain.join();

  DWORD ended = 0;
  {
    QueueThread q;
    ended = q.id();
    EXPECT_TRUE(PostThreadMessageW(q.id(), WM_USER, 1, 2));
    EXPECT_TRUE(PostThreadTask(q.id(), [] {}));
  }
  SetLastError(0);
  EXPECT_FALSE(PostThreadMessageW(ended, WM_USER, 0, 0));  // its queue went with it
  EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
}

TEST(PeekMessageW, TakesMessagesInOrderAndLeavesThemWithNoRemove) {
  EnsureThreadMessageQueue();
  const DWORD self = GetCurrentThreadId();
  ASSERT_TRUE(PostThreadMessageW(self, WM_USER + 1, 10, 20));
  ASSERT_TRUE(PostThreadMessageW(self, WM_QUIT, 0, 0));
  MSG msg{};
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(msg.message, WM_USER + 1);
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_USER + 1);
  EXPECT_EQ(msg.wParam, 10u);
  EXPECT_EQ(msg.lParam, 20);
  EXPECT_EQ(msg.hwnd, nullptr);
  EXPECT_EQ(DispatchMessageW(&msg), 0);  // a thread message goes nowhere
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_QUIT);  // like any other message
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));

  SetLastError(0);
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_REMOVE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(GetMessageW, WaitsForAMessageAndAnswersZeroForQuit) {
  std::atomic<DWORD> target{0};
  std::vector<UINT> seen;
  BOOL last = -2;
  std::thread loop([&] {
    EnsureThreadMessageQueue();
    target = GetCurrentThreadId();
    MSG msg;
    while ((last = GetMessageW(&msg, nullptr, 0, 0)) > 0) {
      seen.push_back(msg.message);
      DispatchMessageW(&msg);
    }
    seen.push_back(msg.message);
  });
  while (target == 0) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(20ms);  // let it block in GetMessageW
  std::atomic<bool> ran{false};
  ASSERT_TRUE(PostThreadMessageW(target, WM_USER, 0, 0));
  ASSERT_TRUE(PostThreadTask(target, [&] { ran = true; }));
  ASSERT_TRUE(PostThreadMessageW(target, WM_QUIT, 0, 0));
  loop.join();
  EXPECT_EQ(last, FALSE);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], WM_USER);
  EXPECT_EQ(seen[2], WM_QUIT);
  EXPECT_TRUE(ran.load());
}

TEST(DispatchMessageW, RunsATaskOnceOnTheThreadThatDispatchesIt) {
  EnsureThreadMessageQueue();
  int runs = 0;
  DWORD ranOn = 0;
  const DWORD self = GetCurrentThreadId();
  std::thread([&] {
    EXPECT_TRUE(PostThreadTask(self, [&] {
      ++runs;
      ranOn = GetCurrentThreadId();
    }));
  }).join();
  MSG msg{};
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(runs, 0);  // nothing runs until dispatched
  EXPECT_FALSE(TranslateMessage(&msg));
  DispatchMessageW(&msg);
  DispatchMessageW(&msg);  // a copy dispatched again does nothing
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(ranOn, self);
}

// What MsgWaitForMultipleObjects answers for input already queued when the thread looked at its
// queue, against input that came after.
TEST(MsgWaitForMultipleObjects, CountsOnlyInputThatArrivedSinceTheLastLook) {
  EnsureThreadMessageQueue();
  const DWORD self = GetCurrentThreadId();
  HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }

  EXPECT_EQ(MsgWaitForMultipleObjects(1, &never, FALSE, 0, QS_ALLINPUT), WAIT_TIMEOUT);
  ASSERT_TRUE(PostThreadMessageW(self, WM_USER, 0, 0));
  ASSERT_TRUE(PostThreadMessageW(self, WM_USER + 1, 0, 0));
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &never, FALSE, 0, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &never, FALSE, 0, QS_ALLINPUT), WAIT_OBJECT_0 + 1);

  // One message taken, the second was there when the thread looked: no new input.
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &never, FALSE, 30, QS_ALLINPUT), WAIT_TIMEOUT);
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, &never, 0, QS_ALLINPUT, MWMO_INPUTAVAILABLE),
            WAIT_OBJECT_0 + 1);

  // New input wakes a wait in progress, promptly.
  std::thread poster([&] {
    std::this_thread::sleep_for(30ms);
    PostThreadMessageW(self, WM_USER + 2, 0, 0);
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &never, FALSE, 10000, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  poster.join();

  // A signalled handle comes before input.
  HANDLE set = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &set, FALSE, 0, QS_ALLINPUT), WAIT_OBJECT_0);
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, &never, 0, QS_ALLINPUT, MWMO_INPUTAVAILABLE),
            WAIT_TIMEOUT);

  SetLastError(0);
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &never, TRUE, 0, QS_ALLINPUT), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  CloseHandle(set);
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &set, FALSE, 0, QS_ALLINPUT), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(never);
}

// The usual pumping wait: wait for the handle or input, dispatch all input, wait again.
DWORD PumpingWait(HANDLE h, DWORD timeout, int* dispatched) {
  for (;;) {
    DWORD r = MsgWaitForMultipleObjects(1, &h, FALSE, timeout, QS_ALLINPUT);
    if (r != WAIT_OBJECT_0 + 1) return r;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
      ++*dispatched;
    }
  }
}

TEST(MsgWaitForMultipleObjects, APumpingWaitRunsAPostedTaskNestedAndThenReturnsForTheHandle) {
  EnsureThreadMessageQueue();
  const DWORD waiter = GetCurrentThreadId();
  HANDLE done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  std::atomic<DWORD> ranOn{0};
  std::thread caller([&] {
    std::this_thread::sleep_for(30ms);
    // The task runs on the waiting thread, and it is what sets the handle.
    PostThreadTask(waiter, [&] {
      ranOn = GetCurrentThreadId();
      SetEvent(done);
    });
  });
  int dispatched = 0;
  EXPECT_EQ(PumpingWait(done, 10000, &dispatched), WAIT_OBJECT_0);
  caller.join();
  EXPECT_EQ(dispatched, 1);
  EXPECT_EQ(ranOn.load(), waiter);
  CloseHandle(done);
}

TEST(MsgWaitForMultipleObjects, ATerminatedThreadNeverReturnsFromAPumpingWait) {
  struct Shared {
    HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<DWORD> id{0};
    std::atomic<bool> returned{false};
  };
  // Left to the parked thread, which keeps it referenced for the rest of the process.
  auto* shared = new Shared;
  HANDLE t = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        auto* s = static_cast<Shared*>(p);
        EnsureThreadMessageQueue();
        s->id = GetCurrentThreadId();
        int dispatched = 0;
        PumpingWait(s->never, INFINITE, &dispatched);
        s->returned = true;
        return 0;
      },
      shared, 0, nullptr);
  while (shared->id == 0) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(TerminateThread(t, 0xBAADBAADu));
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0);
  SetLastError(0);
  EXPECT_FALSE(PostThreadMessageW(shared->id, WM_USER, 0, 0));  // its queue went with it
  EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
  SetEvent(shared->never);
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(shared->returned.load());
  CloseHandle(t);
}

// Posters wake a waiting thread after letting go of its queue; a thread that ends as soon as its
// wait returns must still never be touched by a wake-up under way to it (sanitizer builds see it).
TEST(PostThreadMessageW, WakeUpsRacingTheWaitersEndLeaveNothingBehind) {
  for (int round = 0; round < 100; ++round) {
    std::atomic<DWORD> target{0};
    BOOL got = -2;
    std::thread waiter([&] {
      EnsureThreadMessageQueue();
      target = GetCurrentThreadId();
      MSG msg;
      got = GetMessageW(&msg, nullptr, 0, 0);
    });
    while (target == 0) std::this_thread::yield();
    std::atomic<bool> stop{false};
    std::vector<std::thread> posters;
    for (int p = 0; p < 3; ++p) {
      posters.emplace_back([&] {
        while (!stop.load()) {
          if (!PostThreadMessageW(target, WM_USER, 0, 0)) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));
            return;
          }
        }
      });
    }
    waiter.join();
    stop = true;
    for (std::thread& t : posters) t.join();
    EXPECT_EQ(got, TRUE);
  }
}

}  // namespace
}  // namespace platform
