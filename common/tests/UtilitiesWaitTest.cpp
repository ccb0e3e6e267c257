#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

TEST_F(WaitWithMessageLoopTest, MessagesAreDispatchedAndABurstEarnsFiftyMillisecondsMore) {
  // One long burst: each task takes 30 ms and queues the next, 10 in all, far beyond the time-out.
  const DWORD self = GetCurrentThreadId();
  int dispatched = 0;
  Clock::time_point burstEnd;
  std::function<void()> task = [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    burstEnd = Clock::now();
    if (++dispatched < 10) PostThreadTask(self, task);
  };
  ASSERT_TRUE(PostThreadTask(self, task));
  auto start = Clock::now();
  EXPECT_EQ(WaitWithMessageLoop(event_, 100), WAIT_TIMEOUT);
  auto end = Clock::now();
  EXPECT_EQ(dispatched, 10);
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(end - burstEnd).count(), 45);
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count(), 300);
  EXPECT_LT(MsSince(start), 10000);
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
