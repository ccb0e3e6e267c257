// Descriptors watched by a thread's message waits: what turns up on them is read by the waiting
// thread itself and queued as its message; handles, posted messages and time-outs end such a wait
// as they end any other.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "message_watches.h"
#include "platform/message.h"
#include "platform/sync.h"
#include "platform/thread.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Reads one byte a time from a pipe and queues a task that records it on the reading thread.
class PipeWatch final : public detail::DescriptorWatch {
 public:
  explicit PipeWatch(int fd) : fd_(fd) {}
  int Descriptor() override { return fd_; }
  bool Ended() override { return gone; }
  void OnReadable() override {
    char c = 0;
    if (::read(fd_, &c, 1) != 1) return;
    readOn = GetCurrentThreadId();
    detail::PostTaskFromPlatform(GetCurrentThreadId(), [this, c] { got += c; });
  }
  void OnQueueGone() override { gone = true; }

  std::atomic<DWORD> readOn{0};
  std::string got;  // on the owner only
  std::atomic<bool> gone{false};

 private:
  int fd_;
};

struct Pipe {
  Pipe() { EXPECT_EQ(::pipe(fds), 0); }
  ~Pipe() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  void Put(char c) { EXPECT_EQ(::write(fds[1], &c, 1), 1); }
  int fds[2] = {-1, -1};
};

TEST(MessageWatches, WhatEndsAWaitOfAThreadThatWatchesADescriptor) {
  enum class Trigger { kDescriptor, kHandle, kMessage, kNothing };
  struct Case {
    const char* name;
    Trigger trigger;
    DWORD result;  // for one handle: WAIT_OBJECT_0, or + 1 for input
    const char* dispatched;
  };
  const Case cases[] = {
      {"a byte on the descriptor", Trigger::kDescriptor, WAIT_OBJECT_0 + 1, "x"},
      {"the handle set by another thread", Trigger::kHandle, WAIT_OBJECT_0, ""},
      {"a message posted by another thread", Trigger::kMessage, WAIT_OBJECT_0 + 1, "m"},
      {"nothing until the time-out", Trigger::kNothing, WAIT_TIMEOUT, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pipe pipe;
    auto watch = std::make_shared<PipeWatch>(pipe.fds[0]);
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::atomic<DWORD> waiter{0};
    DWORD result = WAIT_FAILED;
    std::string dispatched;
    Clock::duration took{};
    constexpr DWORD kTimeoutMs = 300;
    std::thread t([&] {
      EnsureThreadMessageQueue();
      ASSERT_TRUE(detail::WatchInMessageWaits(GetCurrentThreadId(), watch));
      waiter = GetCurrentThreadId();
      const auto start = Clock::now();
      result = MsgWaitForMultipleObjects(1, &event, FALSE, c.trigger == Trigger::kNothing ? kTimeoutMs : 10000,
                                         QS_ALLINPUT);
      took = Clock::now() - start;
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_USER) dispatched += "m";
        DispatchMessageW(&msg);
      }
      dispatched += watch->got;
    });
    while (waiter == 0) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(30ms);  // most likely asleep in its wait by now
    switch (c.trigger) {
      case Trigger::kDescriptor: pipe.Put('x'); break;
      case Trigger::kHandle: SetEvent(event); break;
      case Trigger::kMessage: PostThreadMessageW(waiter, WM_USER, 0, 0); break;
      case Trigger::kNothing: break;
    }
    t.join();
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(dispatched, c.dispatched);
    if (c.trigger == Trigger::kDescriptor) {
      EXPECT_EQ(watch->readOn.load(), waiter.load());
    }
    if (c.trigger == Trigger::kNothing) {
      EXPECT_GE(took, std::chrono::milliseconds(kTimeoutMs));
      EXPECT_LT(took, std::chrono::milliseconds(kTimeoutMs) + 5s);
    }
    // The thread's end dropped its queue and told the watch so.
    EXPECT_TRUE(watch->gone.load());
    CloseHandle(event);
  }
}

// Only message waits read what a watch sees: a plain wait leaves the descriptor alone, and the
// next message wait of the thread takes what arrived meanwhile.
TEST(MessageWatches, APlainWaitLeavesTheDescriptorToTheNextMessageWait) {
  Pipe pipe;
  auto watch = std::make_shared<PipeWatch>(pipe.fds[0]);
  std::string dispatched;
  std::thread t([&] {
    EnsureThreadMessageQueue();
    ASSERT_TRUE(detail::WatchInMessageWaits(GetCurrentThreadId(), watch));
    HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    pipe.Put('a');
    EXPECT_EQ(WaitForSingleObject(never, 100), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(watch->readOn.load(), 0u);
    pipe.Put('b');
    // Each message wait reads one byte a readiness; a pumping loop takes both.
    for (int i = 0; i < 10 && dispatched.size() < 2; ++i) {
      EXPECT_EQ(MsgWaitForMultipleObjects(1, &never, FALSE, 5000, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
      dispatched = watch->got;
    }
    CloseHandle(never);
  });
  t.join();
  EXPECT_EQ(dispatched, "ab");
}

// A watch added while its thread already sleeps in a message wait is taken in at once.
TEST(MessageWatches, AWatchAddedDuringAWaitIsWatchedByIt) {
  Pipe pipe;
  auto watch = std::make_shared<PipeWatch>(pipe.fds[0]);
  std::atomic<DWORD> waiter{0};
  DWORD result = WAIT_FAILED;
  std::thread t([&] {
    EnsureThreadMessageQueue();
    waiter = GetCurrentThreadId();
    result = MsgWaitForMultipleObjectsEx(0, nullptr, 10000, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  });
  while (waiter == 0) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(30ms);
  ASSERT_TRUE(detail::WatchInMessageWaits(waiter, watch));
  pipe.Put('z');
  t.join();
  EXPECT_EQ(result, static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_EQ(watch->readOn.load(), waiter.load());
  EXPECT_EQ(watch->got, "z");
  EXPECT_FALSE(detail::WatchInMessageWaits(waiter, watch));  // its queue went with the thread
}

}  // namespace
}  // namespace platform
