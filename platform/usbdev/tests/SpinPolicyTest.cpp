// A wait spins only while spinning pays: a few spins that ran out stop it, one wait in a while
// tries again, and a spin that finds its answer brings spinning back. Each thread keeps its own for each descriptor.
#include "usbdev/SpinPolicy.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "usbdev/ShortSpinPoll.h"

namespace usbdev {
namespace {

// Runs the waits of `fast` ('f': the answer comes within the spin, 's': it does not) and spells
// what each did: 'S' spun, '-' slept at once.
std::string Decisions(const std::string& fast) {
  SpinPolicy policy;
  std::string out;
  for (char answer : fast) {
    const bool spin = policy.ShouldSpin();
    out += spin ? 'S' : '-';
    if (spin) policy.Record(answer == 'f');
  }
  return out;
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(SpinPolicyTest, SpinsOnlyWhileSpinningPays) {
  const std::string slept = std::string(SpinPolicy::kRetryEvery - 1, '-');
  struct Case {
    const char* what;
    std::string answers;
    std::string expected;
  };
  const Case cases[] = {
      {"answers always within the spin", std::string(40, 'f'), std::string(40, 'S')},
      {"losses between wins never stop it", Repeat("ssf", 10), std::string(30, 'S')},
      {"a slow peer: three losses, then one try in 16", std::string(3 + 2 * SpinPolicy::kRetryEvery, 's'),
       "SSS" + slept + "S" + slept + "S"},
      {"the try that wins brings spinning back", "sss" + std::string(SpinPolicy::kRetryEvery - 1, 'x') + "ffff",
       "SSS" + slept + "SSSS"},
      {"after spinning came back, three losses stop it again",
       "sss" + std::string(SpinPolicy::kRetryEvery - 1, 'x') + "fsss" + std::string(SpinPolicy::kRetryEvery, 'x'),
       "SSS" + slept + "SSSS" + slept + "S"},
  };
  for (const Case& c : cases) EXPECT_EQ(Decisions(c.answers), c.expected) << c.what;
}

// Through the short-spin poll: waits on a descriptor that each run out stop spinning on that
// descriptor in that thread alone, not on another descriptor, nor in another thread.
TEST(SpinPolicyTest, ThePollsOfASlowDescriptorStopSpinningForItAlone) {
  int slowPair[2], otherPair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, slowPair), 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, otherPair), 0);
  bool slowStopped = false, otherDescriptorSpins = false, otherThreadSpins = false;
  std::thread slow([&] {
    for (int i = 0; i < SpinPolicy::kLossesToStop; ++i) {
      pollfd p{slowPair[0], POLLIN, 0};
      EXPECT_EQ(ShortSpinPoll(&p, 1, 1), 0);  // nothing comes: each spin runs out
    }
    slowStopped = !ThisThreadsSpinPolicy(slowPair[0]).ShouldSpin();
    otherDescriptorSpins = ThisThreadsSpinPolicy(otherPair[0]).ShouldSpin();
  });
  slow.join();
  std::thread other([&] { otherThreadSpins = ThisThreadsSpinPolicy(slowPair[0]).ShouldSpin(); });
  other.join();
  EXPECT_TRUE(slowStopped);
  EXPECT_TRUE(otherDescriptorSpins);
  EXPECT_TRUE(otherThreadSpins);
  for (int fd : {slowPair[0], slowPair[1], otherPair[0], otherPair[1]}) ::close(fd);
}

}  // namespace
}  // namespace usbdev
