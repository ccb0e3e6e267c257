// Handles, events and semaphores outside of waits: closing, duplicating, creation rules.
#include <gtest/gtest.h>

#include <string>

#include "platform/detail/kernel_object.h"
#include "platform/faults.h"
#include "platform/sync.h"
#include "platform/test/daemon.h"
#include "platform/thread.h"

namespace platform {
namespace {

// The tests create events and semaphores, use them from one thread and check the answer together
// with the last error. Most set the last error to 0 just before the call under test, so that an
// old code cannot pass for the expected one. Waits with time-out 0 serve as probes of an object's
// state, and on auto-reset events and semaphores such a probe takes the signal. Injected faults
// and the named-object provider outlast a single call, so the tests that set them put them back at
// their end.
TEST(CloseHandle, FailsWithInvalidHandleForHandlesThatAreNotOpen) {
  HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(CloseHandle(e));
  for (HANDLE h : {e, static_cast<HANDLE>(nullptr), reinterpret_cast<HANDLE>(0x12345678)}) {
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
  EXPECT_FALSE(SetEvent(e));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(CloseHandle, NewHandlesDoNotReuseClosedValues) {
  HANDLE first = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  CloseHandle(first);
  HANDLE second = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // The first handle is already closed when the second is made, so a table that recycled values at
  // once would fail here; the stale value must not close the new object.
  EXPECT_NE(first, second);
  EXPECT_FALSE(CloseHandle(first));
  CloseHandle(second);
}

TEST(DuplicateHandle, TheDuplicateReachesTheSameObjectAndOutlivesTheSource) {
  HANDLE source = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE dup = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), source, GetCurrentProcess(), &dup, 0, FALSE,
                              DUPLICATE_SAME_ACCESS));
  ASSERT_NE(dup, source);
  EXPECT_TRUE(SetEvent(dup));
  // The signal set through one handle is seen through the other. The event is manual-reset, so
  // this wait leaves it set and the timeout below needs the explicit reset.
  EXPECT_EQ(WaitForSingleObject(source, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(CloseHandle(source));
  EXPECT_TRUE(ResetEvent(dup));
  EXPECT_EQ(WaitForSingleObject(dup, 0), WAIT_TIMEOUT);

  HANDLE moved = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), dup, GetCurrentProcess(), &moved, 0, FALSE,
                              DUPLICATE_SAME_ACCESS | DUPLICATE_CLOSE_SOURCE));
  EXPECT_FALSE(CloseHandle(dup));  // closed by the duplication
  EXPECT_TRUE(CloseHandle(moved));
}

TEST(DuplicateHandle, RefusesOtherProcessesAndClosedSources) {
  HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE closed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  CloseHandle(closed);
  // Starts non-null so that the loop can tell a target that was set to null from one left
  // untouched.
  HANDLE out = reinterpret_cast<HANDLE>(1);
  struct {
    const char* what;
    // The first case passes an event handle as the process, which must not be taken for the
    // current process.
    HANDLE sourceProcess, source;
    HANDLE* target;
    DWORD error;
  } const cases[] = {
      {"another process", e, e, &out, ERROR_INVALID_HANDLE},
      {"closed source", GetCurrentProcess(), closed, &out, ERROR_INVALID_HANDLE},
      {"no target", GetCurrentProcess(), e, nullptr, ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetLastError(0);
    EXPECT_FALSE(DuplicateHandle(c.sourceProcess, c.source, GetCurrentProcess(), c.target, 0,
                                 FALSE, DUPLICATE_SAME_ACCESS));
    EXPECT_EQ(GetLastError(), c.error);
    // The case without a target has nothing to look at afterwards; the other two must leave null
    // behind.
    if (c.target) {
      EXPECT_EQ(*c.target, nullptr);
    }
  }
  CloseHandle(e);
}

TEST(UniqueHandle, ClosesItsHandleOnceWhenDestroyedOrReset) {
  HANDLE raw = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE second = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  {
    UniqueHandle owner(raw);
    UniqueHandle moved(std::move(owner));
    // Ownership left with the move. If both objects still held the value, it would be closed
    // twice.
    EXPECT_FALSE(owner);
    EXPECT_EQ(moved.get(), raw);
    // Reset closes the old handle and takes over the new one, which the end of the block then
    // closes.
    moved.reset(second);
    EXPECT_FALSE(CloseHandle(raw));  // closed by reset
  }
  EXPECT_FALSE(CloseHandle(second));  // closed by the destructor
  // INVALID_HANDLE_VALUE counts as empty, just as a moved-from owner does, although it is not
  // null.
  UniqueHandle invalid(INVALID_HANDLE_VALUE);
  EXPECT_FALSE(invalid);
}

TEST(CreateEventW, InjectedFailureAnswersNullWithTheError) {
  // With 1, 1 the first creation passes, the second fails and the third works again, so the rule
  // is used up by one failure.
  test::InjectFault({"CreateEventW", u"", ERROR_NOT_ENOUGH_MEMORY, 1, 1});
  HANDLE first = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetLastError(0);
  EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  HANDLE third = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_NE(first, nullptr);
  EXPECT_NE(third, nullptr);
  CloseHandle(first);
  CloseHandle(third);
  test::ClearFaults();
}

// Stands in for the platformd client: it answers named creations with local objects.
class RecordingProvider : public detail::NamedObjectProvider {
 public:
  HANDLE CreateEvent(LPSECURITY_ATTRIBUTES, BOOL manual, BOOL initial, LPCWSTR name) override {
    lastName = name;
    SetLastError(ERROR_ALREADY_EXISTS);
    // The name is left out on purpose: a named creation would be routed back to this provider and
    // recurse.
    HANDLE h = CreateEventW(nullptr, manual, initial, nullptr);
    // Set again after the inner creation, so the outer caller finds this code whatever that call
    // left; the test below relies on it.
    SetLastError(ERROR_ALREADY_EXISTS);
    return h;
  }
  HANDLE CreateSemaphore(LPSECURITY_ATTRIBUTES, LONG initial, LONG maximum,
                         LPCWSTR name) override {
    lastName = name;
    return CreateSemaphoreW(nullptr, initial, maximum, nullptr);
  }
  std::u16string lastName;
};

TEST(NamedObjects, GoToTheInstalledProviderAndAreRefusedWithoutOne) {
  detail::SetNamedObjectProvider(nullptr);  // the platformd client is installed by default
  SetLastError(0);
  EXPECT_EQ(CreateEventW(nullptr, FALSE, FALSE, u"Global\\Name"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  SetLastError(0);
  EXPECT_EQ(CreateSemaphoreW(nullptr, 1, 1, u"Global\\Name"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  RecordingProvider provider;
  // The provider is a local object, so the default must be restored before it goes out of scope.
  // Only EXPECT checks lie in between, so a failed one cannot skip that step.
  detail::SetNamedObjectProvider(&provider);
  HANDLE e = CreateEventW(nullptr, FALSE, TRUE, u"Global\\Ev");
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(provider.lastName, u"Global\\Ev");
  // The event was asked for as signalled, so this shows that the initial state reached the
  // provider.
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  HANDLE s = CreateSemaphoreW(nullptr, 0, 1, u"Global\\Sem");
  EXPECT_EQ(provider.lastName, u"Global\\Sem");
  EXPECT_NE(s, nullptr);
  test::RestoreDaemonNamedObjects();
  CloseHandle(e);
  CloseHandle(s);
}

TEST(CreateEventW, UnnamedWithAttributesIsRefused) {
  SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  SetLastError(0);
  EXPECT_EQ(CreateEventW(&sa, TRUE, FALSE, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Semaphore, CreationChecksCountsAgainstTheMaximum) {
  struct {
    LONG initial, maximum;
    // Accepted are a maximum of at least 1 and an initial count from 0 to that maximum: 2 of 1 is
    // too many, -1 is negative, and 0 of 0 fails for its maximum alone.
    bool ok;
  } const cases[] = {{0, 1, true}, {1, 1, true}, {2, 1, false}, {-1, 1, false}, {0, 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.initial) + " of " + std::to_string(c.maximum));
    SetLastError(0);
    HANDLE s = CreateSemaphoreW(nullptr, c.initial, c.maximum, nullptr);
    EXPECT_EQ(s != nullptr, c.ok);
    if (s) {
      CloseHandle(s);
    } else {
      EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
  }
}

// Counts what is available by taking it, so the semaphore is empty afterwards. The limit of 100
// ends the loop for an object that stays signalled.
int DrainWithZeroWaits(HANDLE s) {
  int n = 0;
  while (n < 100 && WaitForSingleObject(s, 0) == WAIT_OBJECT_0) ++n;
  return n;
}

TEST(Semaphore, ReleasePastTheMaximumFailsAndChangesNothing) {
  HANDLE s = CreateSemaphoreW(nullptr, 1, 3, nullptr);
  LONG previous = -1;
  // The count goes from 1 to 2, and previous receives the value before the release.
  EXPECT_TRUE(ReleaseSemaphore(s, 1, &previous));
  EXPECT_EQ(previous, 1);

  struct {
    LONG count;
    // With 2 of 3 in use, releasing 2 would make 4. Adding 0x7FFFFFFF to 2 would overflow a 32-bit
    // LONG, yet it must answer as too many. Zero and negative counts are parameter errors instead.
    DWORD error;
  } const refused[] = {{2, ERROR_TOO_MANY_POSTS}, {0x7FFFFFFF, ERROR_TOO_MANY_POSTS},
                       {0, ERROR_INVALID_PARAMETER}, {-1, ERROR_INVALID_PARAMETER}};
  for (const auto& r : refused) {
    SCOPED_TRACE(r.count);
    // No real count is -1, so a write by a refused release would show.
    previous = -1;
    SetLastError(0);
    EXPECT_FALSE(ReleaseSemaphore(s, r.count, &previous));
    EXPECT_EQ(GetLastError(), r.error);
    EXPECT_EQ(previous, -1);
  }
  EXPECT_TRUE(ReleaseSemaphore(s, 1, &previous));  // exactly up to the maximum
  EXPECT_EQ(previous, 2);
  // Three successful waits confirm that none of the refused releases added a part of its count.
  EXPECT_EQ(DrainWithZeroWaits(s), 3);
  CloseHandle(s);
}

}  // namespace
}  // namespace platform
