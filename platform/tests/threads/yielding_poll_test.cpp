// The yielding poll answers as poll() does: at once for what is ready, for what becomes ready
// while it looks and after it has gone to sleep, for a peer that hangs up, and 0 when the time is
// up.
#include "yielding_poll.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace platform::detail {
namespace {

constexpr int kAfterTheSpinMs =
    static_cast<int>(5 * std::chrono::duration_cast<std::chrono::milliseconds>(kYieldingSpin).count()) + 20;

struct SocketPair {
  int fd[2] = {-1, -1};
  SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0); }
  ~SocketPair() {
    ::close(fd[0]);
    if (fd[1] >= 0) ::close(fd[1]);
  }
  void Send() const { ASSERT_EQ(::write(fd[1], "x", 1), 1); }
  void HangUp() {
    ::close(fd[1]);
    fd[1] = -1;
  }
};

TEST(YieldingPollTest, AnswersWhatIsReadyWhateverItBecameReady) {
  struct Case {
    const char* what;
    int afterMs;  // -1: before the call
    int timeoutMs;
    bool hangUp;  // the peer closes instead of sending
  };
  const Case cases[] = {
      {"ready before the call, no time-out", -1, -1, false},
      {"ready before the call, time-out 0", -1, 0, false},
      {"ready while it looks", 0, -1, false},
      {"ready long after it went to sleep", kAfterTheSpinMs, -1, false},
      {"ready long after it went to sleep, within a time-out", kAfterTheSpinMs, 60000, false},
      {"hung up while it looks", 0, -1, true},
      {"hung up after it went to sleep", kAfterTheSpinMs, 60000, true},
  };
  for (const Case& c : cases) {
    SocketPair pair;
    auto act = [&] { c.hangUp ? pair.HangUp() : pair.Send(); };
    if (c.afterMs < 0) act();
    std::thread peer;
    if (c.afterMs >= 0)
      peer = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(c.afterMs));
        act();
      });
    pollfd p{pair.fd[0], POLLIN, 0};
    EXPECT_EQ(YieldingPoll(&p, 1, c.timeoutMs), 1) << c.what;
    EXPECT_TRUE(p.revents & (c.hangUp ? POLLHUP : POLLIN)) << c.what;
    if (peer.joinable()) peer.join();
  }
}

TEST(YieldingPollTest, NothingReadyEndsWithTheTimeOut) {
  SocketPair pair;
  for (int timeoutMs : {0, 1, 30}) {
    pollfd p{pair.fd[0], POLLIN, 0};
    EXPECT_EQ(YieldingPoll(&p, 1, timeoutMs), 0) << timeoutMs;
  }
}

}  // namespace
}  // namespace platform::detail
