// The wait for a scanner another client holds, on a clock of the test's own: "in use" is asked
// again every pause until the time-out, any other answer ends the wait at once.
#include <gtest/gtest.h>

#include <vector>

#include "ScannerWait.h"

namespace frontend {
namespace {

using namespace std::chrono_literals;
constexpr platform::HRESULT kInUse = 170;

TEST(ScannerWait, AsksAgainWhileInUseUntilAnotherAnswerOrTheTimeOut) {
  struct Case {
    const char* what;
    std::vector<platform::HRESULT> answers;  // the last one repeats
    platform::HRESULT expected;
    int asked;
    long waitedMs;
  } cases[] = {
      {"free at once", {0}, 0, 1, 0},
      {"free on the third time", {kInUse, kInUse, 0}, 0, 3, 40},
      {"a failure ends the wait", {kInUse, static_cast<platform::HRESULT>(0x80004005u)}, static_cast<platform::HRESULT>(0x80004005u), 2, 20},
      // 100 ms in pauses of 20: asked at 0, 20, ..., 100, the last answer given back.
      {"in use for longer than the time-out", {kInUse}, kInUse, 6, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScannerWait::Clock::time_point now{};
    ScannerWait wait(100ms, 20ms, [&] { return now; }, [&](std::chrono::milliseconds ms) { now += ms; });
    int asked = 0;
    const platform::HRESULT hr = wait.Until(
        [&] { return c.answers[std::min<std::size_t>(static_cast<std::size_t>(asked++), c.answers.size() - 1)]; }, kInUse);
    EXPECT_EQ(hr, c.expected);
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(now - ScannerWait::Clock::time_point{}).count(),
              c.waitedMs);
    EXPECT_EQ(wait.Waited(), c.waitedMs > 0);
  }
}

// The open and the lock share the one time-out: what the open waited is not waited again.
TEST(ScannerWait, TheOpenAndTheLockShareOneTimeOut) {
  ScannerWait::Clock::time_point now{};
  ScannerWait wait(100ms, 20ms, [&] { return now; }, [&](std::chrono::milliseconds ms) { now += ms; });
  int opens = 0;
  EXPECT_EQ(wait.Until([&] { return ++opens < 4 ? kInUse : 0; }, kInUse), 0);
  EXPECT_EQ(now - ScannerWait::Clock::time_point{}, 60ms);
  EXPECT_EQ(wait.Until([] { return kInUse; }, kInUse), kInUse);
  EXPECT_EQ(now - ScannerWait::Clock::time_point{}, 100ms);
}

}  // namespace
}  // namespace frontend
