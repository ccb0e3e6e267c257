#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "common/MessageLoopWait.h"
#include "platform/message.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "platform/time.h"

using namespace platform;
using Clock = std::chrono::steady_clock;

namespace {

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class WaitWithMessageLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureThreadMessageQueue();
    event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event_, nullptr);
  }
  void TearDown() override { CloseHandle(event_); }
  HANDLE event_ = nullptr;
};

// Bounds are orders of magnitude only; the lower ones follow from the waits themselves.
TEST_F(WaitWithMessageLoopTest, ReturnsWhenTheHandleIsSetOrTheTimeIsOver) {
  auto start = Clock::now();
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    SetEvent(event_);
  });
  EXPECT_EQ(WaitWithMessageLoop(event_, 10000), WAIT_OBJECT_0);
  EXPECT_LT(MsSince(start), 5000);
  setter.join();

  ResetEvent(event_);
  start = Clock::now();
  EXPECT_EQ(WaitWithMessageLoop(event_, 200), WAIT_TIMEOUT);
  long long elapsed = MsSince(start);
  EXPECT_GE(elapsed, 190);
  EXPECT_LT(elapsed, 5000);
  EXPECT_EQ(WaitWithMessageLoop(event_, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitWithMessageLoop(nullptr, 100), WAIT_FAILED);
}

TEST_F(WaitWithMessageLoopTest, ABurstThatUsesUpTheTimeGivesTheHandleOneMoreShortChance) {
  // One task of 150 ms, longer than the whole time-out: the wait still looks at the handle for
  // about 50 ms after it before it gives up.
  const DWORD self = GetCurrentThreadId();
  Clock::time_point burstEnd;
  ASSERT_TRUE(PostThreadTask(self, [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    burstEnd = Clock::now();
  }));
  auto start = Clock::now();
  EXPECT_EQ(WaitWithMessageLoop(event_, 100), WAIT_TIMEOUT);
  auto end = Clock::now();
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(end - burstEnd).count(), 45);
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count(), 190);
  EXPECT_LT(MsSince(start), 10000);
}

// Messages that keep arriving for far longer than the time-out, the way a client's calls keep
// coming to a service's apartment: the wait still ends at its time-out, plus the one short chance
// and the dispatch of one message, and it dispatched what came meanwhile.
TEST_F(WaitWithMessageLoopTest, MessagesArrivingWithoutEndDoNotHoldTheWaitPastItsTimeOut) {
  constexpr auto kFlood = std::chrono::seconds(10);
  struct Case {
    const char* name;
    DWORD timeoutMs;
    bool chained;  // each task queues the next (the queue never runs dry), else posted from outside
  };
  const Case cases[] = {
      {"posted by another thread every 2 ms", 300, false},
      {"each task queues the next", 300, true},
      {"posted by another thread, no time to wait", 0, false},
      {"each task queues the next, no time to wait", 0, true},
  };
  const DWORD self = GetCurrentThreadId();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> over{false};
    std::atomic<int> dispatched{0};
    const auto floodEnd = Clock::now() + kFlood;
    std::function<void()> task = [&] {
      ++dispatched;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      if (c.chained && !over && Clock::now() < floodEnd) PostThreadTask(self, task);
    };
    std::thread poster;
    if (c.chained) {
      ASSERT_TRUE(PostThreadTask(self, task));
    } else {
      ASSERT_TRUE(PostThreadTask(self, task));
      poster = std::thread([&] {
        while (!over && Clock::now() < floodEnd) {
          PostThreadTask(self, task);
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
      });
    }
    const auto start = Clock::now();
    const DWORD result = WaitWithMessageLoop(event_, c.timeoutMs);
    const long long elapsed = MsSince(start);
    over = true;
    if (poster.joinable()) poster.join();
    EXPECT_EQ(result, WAIT_TIMEOUT);
    EXPECT_GT(dispatched.load(), 0);
    EXPECT_GE(elapsed, static_cast<long long>(c.timeoutMs) - 10);
    // An order of magnitude: the messages went on for 10 s.
    EXPECT_LT(elapsed, static_cast<long long>(c.timeoutMs) + 3000);
    // What is still queued is the caller's, not this case's.
    for (MSG msg; PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE);) DispatchMessageW(&msg);
  }
}

// A message dispatched shortly before the end leaves the wait only what was left of its time-out,
// not the whole time-out again.
TEST_F(WaitWithMessageLoopTest, AMessageNearTheEndDoesNotStartTheTimeOutAgain) {
  constexpr DWORD kTimeoutMs = 1000;
  constexpr auto kMessageAfter = std::chrono::milliseconds(800);
  const DWORD self = GetCurrentThreadId();
  std::atomic<bool> dispatched{false};
  const auto start = Clock::now();
  std::thread poster([&] {
    std::this_thread::sleep_until(start + kMessageAfter);
    PostThreadTask(self, [&] { dispatched = true; });
  });
  EXPECT_EQ(WaitWithMessageLoop(event_, kTimeoutMs), WAIT_TIMEOUT);
  const long long elapsed = MsSince(start);
  poster.join();
  EXPECT_TRUE(dispatched.load());
  EXPECT_GE(elapsed, static_cast<long long>(kTimeoutMs) - 10);
  // Started again, the wait would last until 800 ms + 1000 ms.
  EXPECT_LT(elapsed, static_cast<long long>(kTimeoutMs) + 400);
}

TEST_F(WaitWithMessageLoopTest, HandleSetByAMessageEndsTheWait) {
  const DWORD self = GetCurrentThreadId();
  for (DWORD timeout : {INFINITE, DWORD{5000}}) {
    ResetEvent(event_);
    std::atomic<int> dispatched{0};
    std::thread poster([&] {
      for (int i = 0; i < 5; ++i) {
        PostThreadTask(self, [&] { ++dispatched; });
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      PostThreadTask(self, [&] {
        ++dispatched;
        SetEvent(event_);
      });
    });
    auto start = Clock::now();
    EXPECT_EQ(WaitWithMessageLoop(event_, timeout), WAIT_OBJECT_0);
    EXPECT_LT(MsSince(start), 5000);
    poster.join();
    EXPECT_EQ(dispatched.load(), 6);
  }
}

}  // namespace
