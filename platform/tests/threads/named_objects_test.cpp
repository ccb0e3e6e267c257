// Named events and semaphores: the Windows rules for names, create-or-open, rights, counts and
// lifetime, checked against platformd.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "daemon_test_support.h"
#include "platform/named.h"
#include "platform/sync.h"
#include "platform/test/daemon.h"
#include "platform/test/root.h"

using namespace platform;
using daemon_test::ObjectExists;

namespace {

// Exercises named events and semaphores through the ordinary handle calls and compares results,
// last errors and object state with the Windows rules. Simple rules are table rows holding
// closures, run in order within one test, so rows use different names to stay independent. Further
// tests follow one object through sets, releases, closes and re-creation. A ForeignProcess acts as
// a second client with its own handles and session, while FindNamedObject and FailNamedObject let
// a test inspect an object or have calls on its name refused.
class DaemonNamedObjects : public ::testing::Test {
 protected:
  // gtest builds a fixture object per test, so this exists before the body runs and goes after the
  // body's local handles have closed.
  test::TempRoot root_;
};

// Outcome and last error are taken together, before a later call can overwrite the error.
struct CallResult {
  bool ok;
  DWORD error;
};

struct RuleCase {
  const char* what;
  std::function<CallResult()> call;
  bool ok;
  DWORD error;
};

// The error is read even for a valid handle, because a create that finds an existing object
// succeeds and reports ERROR_ALREADY_EXISTS.
CallResult Handle(HANDLE h) { return {h != nullptr, GetLastError()}; }
// On success the error is given as 0 instead of being read: the loop below plants 0xDEAD first,
// and a successful BOOL call need not clear it.
CallResult Bool(BOOL b) { return {b != FALSE, b ? ERROR_SUCCESS : GetLastError()}; }

TEST_F(DaemonNamedObjects, CallsFollowTheWindowsRules) {
  const RuleCase cases[] = {
      {"new event", [] { return Handle(CreateEventW(nullptr, TRUE, FALSE, u"Global\\New")); }, true, 0},
      {"create twice",
       [] {
         // The first handle stays open, so the name exists for the second create. That one asks
         // for a different reset mode and state, yet still gets a handle to the existing event.
         CreateEventW(nullptr, TRUE, FALSE, u"Global\\Twice");
         return Handle(CreateEventW(nullptr, FALSE, TRUE, u"Global\\Twice"));
       },
       true, ERROR_ALREADY_EXISTS},
      {"open a missing name", [] { return Handle(OpenEventW(SYNCHRONIZE, FALSE, u"Global\\Missing")); }, false,
       ERROR_FILE_NOT_FOUND},
      {"open a missing semaphore", [] { return Handle(OpenSemaphoreW(SYNCHRONIZE, FALSE, u"Nope")); }, false,
       ERROR_FILE_NOT_FOUND},
      {"backslash after the prefix", [] { return Handle(CreateEventW(nullptr, TRUE, FALSE, u"Global\\a\\b")); },
       false, ERROR_PATH_NOT_FOUND},
      {"backslash without prefix", [] { return Handle(OpenEventW(SYNCHRONIZE, FALSE, u"a\\b")); }, false,
       ERROR_PATH_NOT_FOUND},
      {"empty after the prefix", [] { return Handle(CreateEventW(nullptr, TRUE, FALSE, u"Global\\")); }, false,
       ERROR_INVALID_PARAMETER},
      {"semaphore under an event's name",
       [] {
         // Events and semaphores share one set of names, so a name taken by one kind cannot be
         // created as the other.
         CreateEventW(nullptr, TRUE, FALSE, u"Global\\Kind");
         return Handle(CreateSemaphoreW(nullptr, 1, 1, u"Global\\Kind"));
       },
       false, ERROR_INVALID_HANDLE},
      {"event opened as a semaphore",
       [] {
         CreateEventW(nullptr, TRUE, FALSE, u"Global\\Kind2");
         return Handle(OpenSemaphoreW(SYNCHRONIZE, FALSE, u"Global\\Kind2"));
       },
       false, ERROR_INVALID_HANDLE},
      {"set through a SYNCHRONIZE-only handle",
       [] {
         // The open itself succeeds; it is the set that needs EVENT_MODIFY_STATE, which this
         // handle was not granted.
         CreateEventW(nullptr, TRUE, FALSE, u"Global\\SyncOnly");
         return Bool(SetEvent(OpenEventW(SYNCHRONIZE, FALSE, u"Global\\SyncOnly")));
       },
       false, ERROR_ACCESS_DENIED},
      {"set through EVENT_MODIFY_STATE",
       [] {
         CreateEventW(nullptr, TRUE, FALSE, u"Global\\Modify");
         return Bool(SetEvent(OpenEventW(EVENT_MODIFY_STATE, FALSE, u"Global\\Modify")));
       },
       true, 0},
      {"release above the maximum",
       [] { return Bool(ReleaseSemaphore(CreateSemaphoreW(nullptr, 1, 1, u"Global\\Full"), 1, nullptr)); },
       false, ERROR_TOO_MANY_POSTS},
      {"release of 0", [] { return Bool(ReleaseSemaphore(CreateSemaphoreW(nullptr, 0, 2, u"Rel0"), 0, nullptr)); },
       false, ERROR_INVALID_PARAMETER},
      {"release without SEMAPHORE_MODIFY_STATE",
       [] {
         CreateSemaphoreW(nullptr, 0, 2, u"Global\\SemSync");
         return Bool(ReleaseSemaphore(OpenSemaphoreW(SYNCHRONIZE, FALSE, u"Global\\SemSync"), 1, nullptr));
       },
       false, ERROR_ACCESS_DENIED},
      {"open with an inheritable handle",
       [] {
         // The event exists, so the refusal comes from the inherit flag and not from the name.
         CreateEventW(nullptr, TRUE, FALSE, u"Global\\Inherit");
         return Handle(OpenEventW(SYNCHRONIZE, TRUE, u"Global\\Inherit"));
       },
       false, ERROR_INVALID_PARAMETER},
      {"open with rights the kind lacks",
       [] {
         CreateEventW(nullptr, TRUE, FALSE, u"Global\\Rights");
         return Handle(OpenEventW(0x80000000u, FALSE, u"Global\\Rights"));
       },
       false, ERROR_INVALID_PARAMETER},
  };
  for (const RuleCase& c : cases) {
    // A successful create must itself reset the last error to 0; without this planted value a call
    // that never touched it could pass.
    SetLastError(0xDEAD);
    CallResult r = c.call();
    EXPECT_EQ(r.ok, c.ok) << c.what;
    EXPECT_EQ(r.error, c.error) << c.what;
  }
}

TEST_F(DaemonNamedObjects, ZeroWaitsConsumeAsWindowsDoes) {
  struct WaitCase {
    const char* what;
    std::function<HANDLE()> make;
    // Results of two zero-time-out waits in a row. The second tells whether the first consumed the
    // signal: an auto-reset event goes from WAIT_OBJECT_0 to WAIT_TIMEOUT, a manual-reset one
    // stays signalled.
    DWORD first, second;
  };
  const WaitCase cases[] = {
      {"auto-reset set", [] { return CreateEventW(nullptr, FALSE, TRUE, u"Global\\Auto"); }, WAIT_OBJECT_0,
       WAIT_TIMEOUT},
      {"manual-reset set", [] { return CreateEventW(nullptr, TRUE, TRUE, u"Global\\Manual"); }, WAIT_OBJECT_0,
       WAIT_OBJECT_0},
      {"not set", [] { return CreateEventW(nullptr, TRUE, FALSE, u"Global\\Unset"); }, WAIT_TIMEOUT, WAIT_TIMEOUT},
      {"semaphore 1 of 2", [] { return CreateSemaphoreW(nullptr, 1, 2, u"Global\\Sem"); }, WAIT_OBJECT_0,
       WAIT_TIMEOUT},
      {"existing event opened with other arguments",
       [] {
         // The object keeps the state of its first creation, unset, so the later request for a set
         // event is ignored and both waits time out.
         CreateEventW(nullptr, FALSE, FALSE, u"Global\\Again");
         return CreateEventW(nullptr, TRUE, TRUE, u"Global\\Again");
       },
       WAIT_TIMEOUT, WAIT_TIMEOUT},
  };
  for (const WaitCase& c : cases) {
    UniqueHandle h(c.make());
    ASSERT_TRUE(h) << c.what;
    EXPECT_EQ(WaitForSingleObject(h.get(), 0), c.first) << c.what;
    EXPECT_EQ(WaitForSingleObject(h.get(), 0), c.second) << c.what;
  }
}

// Setting an event is not answered by the daemon; a set must still be seen by whatever comes after
// it: the setter's own next calls, and a look through another connection (another process told).
TEST_F(DaemonNamedObjects, ASetIsSeenByWhatFollowsIt) {
  // Auto-reset, so a successful wait uses up the set and the next wait shows whether a second one
  // was pending.
  UniqueHandle mine(CreateEventW(nullptr, FALSE, FALSE, u"Global\\Followed"));
  ASSERT_TRUE(mine);
  // Repeated many times because a set that arrives late would show up only in some rounds.
  for (int round = 0; round < 200; ++round) {
    ASSERT_TRUE(SetEvent(mine.get()));
    ASSERT_EQ(WaitForSingleObject(mine.get(), 0), WAIT_OBJECT_0) << "round " << round;
    ASSERT_EQ(WaitForSingleObject(mine.get(), 0), WAIT_TIMEOUT) << "round " << round;
    ASSERT_TRUE(SetEvent(mine.get()));
    // The reset must act after the set sent just before it; if the two changed places, the wait
    // below would find the event signalled.
    ASSERT_TRUE(ResetEvent(mine.get()));
    ASSERT_EQ(WaitForSingleObject(mine.get(), 0), WAIT_TIMEOUT) << "round " << round;
  }
  test::ForeignProcess other;
  HANDLE theirs = other.OpenEventW(EVENT_MODIFY_STATE, u"Global\\Followed");
  ASSERT_TRUE(theirs);
  for (int round = 0; round < 500; ++round) {
    ASSERT_TRUE(SetEvent(theirs));
    // Set through one connection and waited for through another, with no time allowed for it to
    // arrive. Each round consumes its own set, so none carries over to the next.
    ASSERT_EQ(WaitForSingleObject(mine.get(), 0), WAIT_OBJECT_0) << "round " << round;
  }
  other.Exit();
  EXPECT_FALSE(SetEvent(theirs)) << "a set through a connection that is gone fails";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // The connection is gone, but the handle value on this side still has to be closed.
  CloseHandle(theirs);
}

TEST_F(DaemonNamedObjects, FailedReleaseLeavesTheCountAndInspectionConsumesNothing) {
  UniqueHandle sem(CreateSemaphoreW(nullptr, 2, 3, u"Global\\Counted"));
  ASSERT_TRUE(sem);
  // A value no real count can have, so the failed release can be seen to leave it unwritten.
  LONG previous = -1;
  // 2 + 2 would exceed the maximum of 3. The release is all or nothing, so the count stays 2
  // instead of rising to 3.
  EXPECT_FALSE(ReleaseSemaphore(sem.get(), 2, &previous));
  EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
  EXPECT_EQ(previous, -1);
  test::NamedObjectInfo info;
  ASSERT_TRUE(test::FindNamedObject(u"Global\\Counted", &info));
  EXPECT_EQ(info.kind, test::NamedKind::kSemaphore);
  EXPECT_EQ(info.count, 2);
  EXPECT_EQ(info.maximum, 3);
  EXPECT_TRUE(ReleaseSemaphore(sem.get(), 1, &previous));
  // The count before this release, which confirms that the refused one added nothing.
  EXPECT_EQ(previous, 2);

  UniqueHandle event(CreateEventW(nullptr, FALSE, TRUE, u"Global\\Peek"));
  ASSERT_TRUE(test::FindNamedObject(u"Global\\Peek", &info));
  EXPECT_TRUE(info.signalled);
  EXPECT_FALSE(info.manualReset);
  EXPECT_EQ(info.creatorProcessId, static_cast<DWORD>(::getpid()));
  ASSERT_TRUE(test::FindNamedObject(u"Global\\Peek", &info));
  // The event is auto-reset, so this wait succeeds only if neither lookup above used up its
  // signal.
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0);
}

TEST_F(DaemonNamedObjects, AnObjectLivesExactlyWhileSomeHandleIsOpen) {
  HANDLE first = CreateEventW(nullptr, TRUE, FALSE, u"Global\\Life");
  HANDLE second = OpenEventW(EVENT_ALL_ACCESS, FALSE, u"Global\\Life");
  ASSERT_TRUE(first && second);
  // Leaves the object signalled, so that the unset state found after re-creation cannot be a
  // leftover.
  ASSERT_TRUE(SetEvent(second));
  test::NamedObjectInfo info;
  ASSERT_TRUE(test::FindNamedObject(u"Global\\Life", &info));
  EXPECT_EQ(info.handleCount, 2u);
  // Closing the creator's handle does not end the object while the opened one remains.
  CloseHandle(first);
  EXPECT_TRUE(ObjectExists(u"Global\\Life"));
  CloseHandle(second);
  EXPECT_FALSE(ObjectExists(u"Global\\Life"));
  // Made again, it starts from its new initial state.
  UniqueHandle again(CreateEventW(nullptr, TRUE, FALSE, u"Global\\Life"));
  // ERROR_SUCCESS, not ERROR_ALREADY_EXISTS, shows that this is a new object under the old name.
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(WaitForSingleObject(again.get(), 0), WAIT_TIMEOUT);
}

TEST_F(DaemonNamedObjects, AnotherProcessEndingClosesItsHandles) {
  // Declared outside the block so that it outlives the other process and becomes the last handle
  // to the shared event.
  UniqueHandle mine;
  {
    test::ForeignProcess other;
    HANDLE created = other.CreateEventW(TRUE, FALSE, u"Global\\Shared");
    ASSERT_TRUE(created);
    // No one else opens this semaphore, so it must vanish when its process ends.
    other.CreateSemaphoreW(1, 1, u"Global\\TheirsAlone");
    mine.reset(OpenEventW(SYNCHRONIZE, FALSE, u"Global\\Shared"));
    ASSERT_TRUE(mine);
    test::NamedObjectInfo info;
    ASSERT_TRUE(test::FindNamedObject(u"Global\\Shared", &info));
    EXPECT_EQ(info.creatorClient, other.ClientId());
    other.Exit();
    EXPECT_FALSE(SetEvent(created));  // its handle died with it
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    CloseHandle(created);
  }
  EXPECT_FALSE(ObjectExists(u"Global\\TheirsAlone"));
  test::NamedObjectInfo info;
  ASSERT_TRUE(test::FindNamedObject(u"Global\\Shared", &info));
  // Two handles were open on the event, the other process's and this one; the exit removed the
  // first.
  EXPECT_EQ(info.handleCount, 1u);
  mine.reset();
  EXPECT_FALSE(ObjectExists(u"Global\\Shared"));
}

TEST_F(DaemonNamedObjects, NamesWithoutPrefixBelongToTheCallersSession) {
  // The argument puts this client in session 0, while the test itself runs in session 1.
  test::ForeignProcess service(0);
  UniqueHandle local(service.CreateEventW(TRUE, TRUE, u"EEFcx1365FOPYYRusbvid"));
  UniqueHandle global(service.CreateEventW(TRUE, TRUE, u"Global\\Machine"));
  ASSERT_TRUE(local && global);
  // A name without prefix is stored under its caller's session, which is why the same text opened
  // from session 1 finds nothing.
  EXPECT_TRUE(ObjectExists(u"Session\\0\\EEFcx1365FOPYYRusbvid"));

  // This process is in the console session (1).
  EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, u"EEFcx1365FOPYYRusbvid"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  UniqueHandle same(OpenEventW(SYNCHRONIZE, FALSE, u"Global\\Machine"));
  EXPECT_TRUE(same);
  UniqueHandle mine(CreateEventW(nullptr, TRUE, FALSE, u"Local\\EEFcx1365FOPYYRusbvid"));
  // No clash with the event of the same name in session 0: "Local\\" resolves to session 1, so a
  // second, separate object is made.
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_TRUE(ObjectExists(u"Session\\1\\EEFcx1365FOPYYRusbvid"));
  // Names are compared exactly.
  EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, u"Global\\machine"), nullptr);
}

TEST_F(DaemonNamedObjects, TheFailureHookRefusesCreationOrOpeningOfOneName) {
  UniqueHandle existing(CreateEventW(nullptr, FALSE, TRUE, u"Global\\Guarded"));
  // The two flags refuse creation and opening, in that order. With the first alone, a create fails
  // even though the object already exists, while an open still works.
  test::FailNamedObject(u"Global\\Guarded", true, false);
  EXPECT_EQ(CreateEventW(nullptr, FALSE, TRUE, u"Global\\Guarded"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  UniqueHandle opened(OpenEventW(SYNCHRONIZE, FALSE, u"Global\\Guarded"));
  EXPECT_TRUE(opened);
  test::FailNamedObject(u"Global\\Guarded", false, true);
  EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, u"Global\\Guarded"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // Clearing both flags lifts the refusal, and the object is still there to be opened because the
  // existing handle kept it alive.
  test::FailNamedObject(u"Global\\Guarded", false, false);
  UniqueHandle again(OpenEventW(SYNCHRONIZE, FALSE, u"Global\\Guarded"));
  EXPECT_TRUE(again);
}

}  // namespace
