// The short-spin poll answers as poll() does: at once for what is ready, for what becomes ready
// while it looks and after it has gone to sleep, and 0 when the time is up.
#include "usbdev/ShortSpinPoll.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace usbdev {
namespace {

struct SocketPair {
  int fd[2] = {-1, -1};
  SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0); }
  ~SocketPair() {
    ::close(fd[0]);
    ::close(fd[1]);
  }
  void Send() const { ASSERT_EQ(::write(fd[1], "x", 1), 1); }
};

TEST(ShortSpinPollTest, AnswersWhatIsReadyWhateverItBecameReady) {
  struct Case {
    const char* what;
    int sendAfterMs;  // -1: before the call
    int timeoutMs;
  };
  const Case cases[] = {
      {"ready before the call, no time-out", -1, -1},
      {"ready before the call, time-out 0", -1, 0},
      {"ready while it looks", 0, -1},
      {"ready long after it went to sleep", 5 * kShortSpinMicros / 1000 + 20, -1},
      {"ready long after it went to sleep, within a time-out", 5 * kShortSpinMicros / 1000 + 20, 60000},
  };
  for (const Case& c : cases) {
    SocketPair pair;
    if (c.sendAfterMs < 0) pair.Send();
    std::thread sender;
    if (c.sendAfterMs >= 0)
      sender = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(c.sendAfterMs));
        pair.Send();
      });
    pollfd p{pair.fd[0], POLLIN, 0};
    EXPECT_EQ(ShortSpinPoll(&p, 1, c.timeoutMs), 1) << c.what;
    EXPECT_TRUE(p.revents & POLLIN) << c.what;
    if (sender.joinable()) sender.join();
  }
}

TEST(ShortSpinPollTest, NothingReadyEndsWithTheTimeOut) {
  SocketPair pair;
  for (int timeoutMs : {0, 1, 30}) {
    pollfd p{pair.fd[0], POLLIN, 0};
    EXPECT_EQ(ShortSpinPoll(&p, 1, timeoutMs), 0) << timeoutMs;
  }
}

// A wait that finds nothing ready sleeps: it may look a little before, but not burn the processor
// for a noticeable part of its time-out (the thread's own CPU time, which load does not inflate).
TEST(ShortSpinPollTest, AWaitThatFindsNothingReadyCostsLittleProcessorTime) {
  constexpr int kWaits = 5;
  constexpr int kTimeoutMs = 50;
  constexpr long long kBoundMicros = 5000;
  const auto cpuMicros = [] {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
  };
  SocketPair pair;
  const long long before = cpuMicros();
  for (int i = 0; i < kWaits; ++i) {
    pollfd p{pair.fd[0], POLLIN, 0};
    ASSERT_EQ(ShortSpinPoll(&p, 1, kTimeoutMs), 0);
  }
  const long long spent = cpuMicros() - before;
  EXPECT_LT(spent, kBoundMicros) << "processor time of " << kWaits << " waits of " << kTimeoutMs
                                 << " ms, in microseconds";
}

}  // namespace
}  // namespace usbdev
