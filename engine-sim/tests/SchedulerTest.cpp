// The delay thread: due tasks run in the order they fall due, and a stop with tasks still waiting
// ends the thread without running them (and without touching what the stop freed).
#include "enginesim/Scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <vector>

namespace enginesim {
namespace {

TEST(SchedulerTest, TasksRunInTheOrderTheyFallDue) {
  Scheduler scheduler;
  std::mutex mu;
  std::vector<int> order;
  std::promise<void> last;
  scheduler.After(40, [&] {
    std::lock_guard<std::mutex> l(mu);
    order.push_back(3);
    last.set_value();
  });
  scheduler.After(20, [&] {
    std::lock_guard<std::mutex> l(mu);
    order.push_back(2);
  });
  scheduler.After(0, [&] {
    std::lock_guard<std::mutex> l(mu);
    order.push_back(1);
  });
  last.get_future().wait();
  std::lock_guard<std::mutex> l(mu);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(SchedulerTest, AStopWhileTheThreadWaitsForALaterTaskDropsItWithoutRunningIt) {
  std::atomic<bool> lateRan{false};
  for (int round = 0; round < 20; ++round) {
    Scheduler scheduler;
    std::promise<void> ran;
    scheduler.After(0, [&] { ran.set_value(); });
    scheduler.After(60000, [&] { lateRan = true; });
    // Once the first task has run, the thread goes back to waiting for the late one.
    ran.get_future().wait();
    scheduler.Stop();
  }
  EXPECT_FALSE(lateRan);
}

}  // namespace
}  // namespace enginesim
