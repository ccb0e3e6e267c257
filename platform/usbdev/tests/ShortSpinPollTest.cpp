// The short-spin poll answers as poll() does: at once for what is ready, for what becomes ready
// while it looks and after it has gone to sleep, and 0 when the time is up.
#include "usbdev/ShortSpinPoll.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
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

}  // namespace
}  // namespace usbdev
