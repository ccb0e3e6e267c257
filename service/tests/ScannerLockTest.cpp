// Binding of the driver library, the driver lock and unlock, and the teardown of a client scanner,
// against a driver-library double.
#include <cstring>

#include "ScannerProcessState.h"
#include "ScannerTestSupport.h"
#include "platform/sync.h"
#include "tt35ld/LLD_CC.h"

using namespace platform;
using namespace service_test;

namespace {

// Gives the 4-byte input of a recorded call as a number. An input of another size gives 0, so a
// check against a nonzero value also proves the size.
DWORD InputValue(const lld_double::Call& call) {
  DWORD v = 0;
  if (call.in.size() == 4) std::memcpy(&v, call.in.data(), 4);
  return v;
}

// A library that lacks one of the two exports must leave the scanner in the same state as no
// library: lock and unlock answer E_FAIL, and the module is not kept loaded.
TEST(ScannerBindingTest, LibraryBoundOnlyWithBothExports) {
  struct Case {
    const char* name;
    const char* built;  // null: no library installed
    bool loaded;
  } cases[] = {{"both exports", "ServiceLLDDouble.dll", true},
               {"Control without Read", "ServiceLLDDoubleNoRead.dll", false},
               {"no library", nullptr, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new root for each case, so a library installed for the case before cannot be found again.
    test::TempRoot root;
    test::SetConsoleSession(1);
    if (c.built) InstallLibrary(root, c.built);
    {
      // The inner block ends the scanner's life before the last check, which looks for the module
      // after the destructor has run.
      TestScanner scanner(nullptr, kSymbolicName, u"TT35LD.dll", u"", false);
      EXPECT_EQ(scanner.IsLLDLoaded(), c.loaded);
      EXPECT_EQ(GetModuleHandleW(u"TT35LD.dll") != nullptr, c.loaded) << "an incomplete library is released at once";
      // Matches the console session set above. The session check thus passes, and the answer to
      // the lock depends on the library alone.
      scanner.SetClientSession(1);
      // The odd start value shows that status is set to 0 even when the lock fails for want of a
      // library.
      LONG status = 77;
      EXPECT_EQ(scanner.raw_LockScanner(42, &status, 100), c.loaded ? S_OK : E_FAIL);
      EXPECT_EQ(status, 0);
      EXPECT_EQ(scanner.raw_UnlockScanner(&status), c.loaded ? S_OK : E_FAIL);
      EXPECT_EQ(scanner.SessionStateChanged(0x8000), 0u);
    }
    EXPECT_EQ(GetModuleHandleW(u"TT35LD.dll"), nullptr) << "the destructor releases the library";
  }
}

// Pins the order of the checks. A bad argument is refused first and leaves status alone; after
// that status is set to 0 and the session is compared. No driver command is sent in any of these
// cases.
TEST_F(DoubleScannerTest, LockRefusedBeforeAnyDriverCall) {
  auto scanner = Make();
  ASSERT_NE(state_, nullptr);
  LONG status = 5;
  EXPECT_EQ(scanner->raw_LockScanner(0, &status, 100), E_INVALIDARG);
  EXPECT_EQ(status, 5) << "nothing happens before the argument check";
  EXPECT_EQ(scanner->raw_LockScanner(42, nullptr, 100), E_INVALIDARG);
  EXPECT_EQ(scanner->raw_LockScanner(42, &status, 100), QSNHAL_SCANNER_BUSY) << "no session recorded";
  EXPECT_EQ(status, 0);
  scanner->SetClientSession(2);
  EXPECT_EQ(scanner->raw_LockScanner(42, &status, 100), QSNHAL_SCANNER_BUSY) << "another console session";
  EXPECT_TRUE(state_->Words().empty());
  EXPECT_FALSE(scanner->IsLocked());
  EXPECT_EQ(scanner->raw_UnlockScanner(nullptr), E_INVALIDARG);
}

TEST_F(DoubleScannerTest, LockSendsTheTimeOutAndRelocksWithoutTheDriver) {
  auto scanner = Make();
  scanner->SetOpened(reinterpret_cast<void*>(0x1234));
  scanner->SetClientSession(1);
  LONG status = 9;
  ASSERT_EQ(scanner->raw_LockScanner(42, &status, 2500), S_OK);
  EXPECT_EQ(status, 0);
  auto calls = state_->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].word, LLD_CC_LOCK_SCANNER);
  EXPECT_EQ(calls[0].handle, reinterpret_cast<void*>(0x1234));
  // The time-out reaches the driver unchanged as a 4-byte input.
  EXPECT_EQ(InputValue(calls[0]), 2500u);
  EXPECT_TRUE(scanner->IsLocked());
  EXPECT_EQ(scanner->GetClientProcessId(), 42u);

  test::SetConsoleSession(3);  // a locked object does not look at the session again
  // A second lock by another process succeeds and makes 77 the client in place of 42, although the
  // driver was locked only once.
  EXPECT_EQ(scanner->raw_LockScanner(77, &status, 100), S_OK);
  EXPECT_EQ(scanner->GetClientProcessId(), 77u);
  EXPECT_EQ(state_->Words().size(), 1u) << "no second driver lock";
}

// Only a readable error result with code 0x8008 becomes the busy answer; other refusals end as
// E_FAIL. The text that does not parse holds 32776, which is 0x8008 in decimal, so the code must
// not be picked out of a broken document.
TEST_F(DoubleScannerTest, RefusedDriverLock) {
  struct Case {
    const char* name;
    std::u16string error;
    HRESULT expected;
  } cases[] = {{"scanner in use", ErrorResult(0x8008), QSNHAL_SCANNER_BUSY},
               {"other driver error", ErrorResult(0x8000), E_FAIL},
               {"no error result", u"", E_FAIL},
               {"error result that does not parse", u"<Result><ErrorCode>32776", E_FAIL},
               {"error result without a code", u"<Result/>", E_FAIL}};
  // One scanner serves all cases. As a refused lock leaves it unlocked with client 0, each turn
  // goes to the driver again.
  auto scanner = Make();
  scanner->SetClientSession(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lld_double::Reply refused;
    refused.result = 0;
    refused.error = c.error;
    state_->replies[LLD_CC_LOCK_SCANNER] = refused;
    LONG status = 3;
    EXPECT_EQ(scanner->raw_LockScanner(42, &status, 100), c.expected);
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(scanner->IsLocked());
    EXPECT_EQ(scanner->GetClientProcessId(), 0u);
  }
}

TEST_F(DoubleScannerTest, UnlockOnlyWhenLockedAndKeepsTheLockOnFailure) {
  auto scanner = Make();
  scanner->SetClientSession(1);
  LONG status = 4;
  EXPECT_EQ(scanner->raw_UnlockScanner(&status), S_OK);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(state_->Words().empty()) << "an unlocked object calls no driver";

  ASSERT_EQ(scanner->raw_LockScanner(42, &status, 100), S_OK);
  // The read session gets the same process id as the lock, so the unlock below counts as the
  // owner's.
  BeginReadSession(42);
  lld_double::Reply refused;
  refused.result = 0;
  // One queued refusal: the first unlock uses it up, and the second one succeeds.
  state_->once[LLD_CC_UNLOCK_SCANNER].push_back(refused);
  EXPECT_EQ(scanner->raw_UnlockScanner(&status), E_FAIL);
  EXPECT_TRUE(scanner->IsLocked());
  EXPECT_FALSE(IsReadSessionActive()) << "the owner's read session ends with its unlock";

  // Process 42 still holds the lock after the failed unlock, so a session of 99 belongs to
  // somebody else.
  BeginReadSession(99);
  EXPECT_EQ(scanner->raw_UnlockScanner(&status), S_OK);
  EXPECT_FALSE(scanner->IsLocked());
  EXPECT_TRUE(IsReadSessionActive()) << "another process's read session stays";
  // Ends the session that the unlock rightly left open, so it does not outlive this test.
  EndReadSessionOf(99);
  EXPECT_EQ(state_->Words(), (std::vector<DWORD>{LLD_CC_LOCK_SCANNER, LLD_CC_UNLOCK_SCANNER, LLD_CC_UNLOCK_SCANNER}));
}

TEST_F(DoubleScannerTest, DestructorUnlocksClosesAndDropsOrphanedMappings) {
  auto scanner = Make();
  lld_double::State* state = state_;
  scanner->SetOpened(reinterpret_cast<void*>(0x77));
  scanner->SetClientSession(1);
  LONG status = 0;
  ASSERT_EQ(scanner->raw_LockScanner(42, &status, 100), S_OK);
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  // Hands the event to the scanner under a name. Nobody collects it, so closing it falls to the
  // destructor.
  scanner->AddMapping(u"Orphan", event);
  BeginReadSession(42);

  // Keep the double loaded past the scanner, to read what it received.
  HMODULE extra = LoadLibraryW(u"TT35LD.dll");
  scanner.reset();
  // The order matters: the unlock needs the handle, so it has to go out before the close.
  EXPECT_EQ(state->Words(), (std::vector<DWORD>{LLD_CC_LOCK_SCANNER, LLD_CC_UNLOCK_SCANNER, LLD_CC_CLOSE}));
  for (const auto& call : state->Calls()) EXPECT_EQ(call.handle, reinterpret_cast<void*>(0x77));
  EXPECT_FALSE(IsReadSessionActive());
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED) << "the orphaned handle was closed";
  // Drops the extra reference, so the double does not stay loaded for tests that check whether the
  // module is gone.
  FreeLibrary(extra);
}

}  // namespace
