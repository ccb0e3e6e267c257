// Critical sections: re-entry by the owner, exclusion of every other thread.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/sync.h"

namespace platform {
namespace {

// The tests drive one critical section from its owner and from other threads, checking recursion
// as well as exclusion. The helper tries on a temporary thread, because a try by the owner would
// count as re-entry, and leaves again on success so that the probe changes nothing. Its join makes
// the result ready to read.
BOOL TryFromAnotherThread(CRITICAL_SECTION* cs) {
  BOOL entered = FALSE;
  std::thread([&] {
    entered = TryEnterCriticalSection(cs);
    if (entered) LeaveCriticalSection(cs);
  }).join();
  return entered;
}

TEST(CriticalSection, TheOwnerReentersAndOthersGetInOnlyAfterTheLastLeave) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EXPECT_TRUE(TryEnterCriticalSection(&cs));  // re-entry by the owner
  EnterCriticalSection(&cs);
  // Three entries are open here, the try included; two leaves bring them to one, so the next probe
  // must fail too.
  EXPECT_FALSE(TryFromAnotherThread(&cs));
  LeaveCriticalSection(&cs);
  LeaveCriticalSection(&cs);
  EXPECT_FALSE(TryFromAnotherThread(&cs));  // still held once
  LeaveCriticalSection(&cs);
  EXPECT_TRUE(TryFromAnotherThread(&cs));
  DeleteCriticalSection(&cs);
}

TEST(CriticalSection, KeepsIncrementsOfManyThreadsApart) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  long counter = 0;  // plain: only the section protects it
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        CriticalSectionLock outer(cs);
        CriticalSectionLock inner(cs);
        // Read and write are split so that lost exclusion would drop increments; 4 threads times
        // 20000 rounds make 80000.
        long v = counter;
        counter = v + 1;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 80000);
  DeleteCriticalSection(&cs);
}

#ifndef NDEBUG
TEST(CriticalSectionDeathTest, LeavingASectionOneDoesNotOwnAsserts) {
  // This style runs the death test in a freshly started process instead of a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EXPECT_DEATH(LeaveCriticalSection(&cs), "does not own");
  DeleteCriticalSection(&cs);
}
#endif

}  // namespace
}  // namespace platform
