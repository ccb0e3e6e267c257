/*
 * Checks that ScopedCriticalSection takes over one level of a section its caller has already
 * entered and leaves it exactly once, at scope end or earlier through Leave.
 */
#include <gtest/gtest.h>

#include <thread>

#include "common/ScopedCriticalSection.h"

using namespace platform;

namespace {

// The owning thread could always re-enter, so the attempt has to come from another thread.
bool FreeForAnotherThread(CRITICAL_SECTION* section) {
  bool entered = false;
  std::thread([&] {
    entered = TryEnterCriticalSection(section);
    if (entered) LeaveCriticalSection(section);
  }).join();
  return entered;
}

TEST(ScopedCriticalSectionTest, LeavesTheHeldSectionOnceAtScopeEnd) {
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  {
    EnterCriticalSection(&section);
    EnterCriticalSection(&section);  // re-entered: the holder gives back one level
    ScopedCriticalSection holder(&section);
    EXPECT_FALSE(FreeForAnotherThread(&section));
    LeaveCriticalSection(&section);
    EXPECT_FALSE(FreeForAnotherThread(&section));
  }
  EXPECT_TRUE(FreeForAnotherThread(&section));
  {
    ScopedCriticalSection empty;  // holds nothing, leaves nothing
    EnterCriticalSection(&section);
    ScopedCriticalSection holder(&section);
    // Leave also empties the holder, so its destructor does not leave a second time.
    holder.Leave();
    EXPECT_TRUE(FreeForAnotherThread(&section));
  }
  EXPECT_TRUE(FreeForAnotherThread(&section));
  DeleteCriticalSection(&section);
}

}  // namespace
