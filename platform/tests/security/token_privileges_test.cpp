// Tokens: membership and privileges by identity, impersonation, token information and SIDs.
#include <gtest/gtest.h>

#include <vector>

#include "platform/security.h"
#include "platform/test/process.h"
#include "platform/test/root.h"
#include "platform/thread.h"
#include "platform/token.h"

using namespace platform;

namespace {

class Tokens : public ::testing::Test {
 protected:
  // The identity and the invalid-SID switch outlast a single test, and a failed ASSERT can leave
  // the thread impersonating. Undoing all three here keeps one test from changing the next.
  void TearDown() override {
    RevertToSelf();
    test::SetTokenUserSidInvalid(false);
    test::ResetProcessIdentity();
  }
  // Starts from the current identity and replaces three fields, so the others keep their values.
  // Tokens opened afterwards reflect the result.
  void Become(bool elevated, bool admin, std::u16string sid = u"S-1-5-21-10-20-30-1001") {
    test::ProcessIdentity id = test::GetProcessIdentity();
    id.userSid = sid;
    id.elevated = elevated;
    id.adminMember = admin;
    test::SetProcessIdentity(id);
  }
  test::TempRoot root_;
};

// Copies the SID into `storage` and frees the original. The returned pointer is good only while
// `storage` lives and is not resized.
PSID Sid(const char16_t* text, std::vector<BYTE>* storage) {
  PSID sid = nullptr;
  EXPECT_TRUE(ConvertStringSidToSidW(text, &sid));
  storage->assign(static_cast<BYTE*>(sid), static_cast<BYTE*>(sid) + GetLengthSid(sid));
  LocalFree(sid);
  return storage->data();
}

TEST_F(Tokens, MembershipAndTheDebugPrivilegeFollowElevation) {
  // Being a member is not enough: the middle row is an administrator without elevation, and gets
  // the same answers as a plain user from the membership check and the privilege change.
  struct {
    const char* what;
    bool elevated, admin;
    BOOL isAdmin;
    DWORD adjustError;
  } cases[] = {
      {"elevated administrator", true, true, TRUE, ERROR_SUCCESS},
      {"administrator, not elevated", false, true, FALSE, ERROR_NOT_ALL_ASSIGNED},
      {"plain user", false, false, FALSE, ERROR_NOT_ALL_ASSIGNED},
  };
  std::vector<BYTE> admins;
  PSID administrators = Sid(u"S-1-5-32-544", &admins);
  for (const auto& c : cases) {
    Become(c.elevated, c.admin);
    // -1 is neither TRUE nor FALSE, so a call that left it untouched would fail the comparison.
    BOOL member = -1;
    ASSERT_TRUE(CheckTokenMembership(nullptr, administrators, &member)) << c.what;
    EXPECT_EQ(member, c.isAdmin) << c.what;
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token));
    TOKEN_PRIVILEGES tp{};
    tp.PrivilegeCount = 1;
    ASSERT_TRUE(LookupPrivilegeValueW(nullptr, SE_DEBUG_NAME, &tp.Privileges[0].Luid));
    tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    // The call returns TRUE even when the privilege could not be enabled. Only the last error
    // tells the two apart, so it must be read before another call can change it.
    EXPECT_TRUE(AdjustTokenPrivileges(token, FALSE, &tp, sizeof tp, nullptr, nullptr)) << c.what;
    EXPECT_EQ(GetLastError(), c.adjustError) << c.what;

    // The group list names Administrators for any member, enabled only when elevated.
    DWORD size = 0;
    EXPECT_FALSE(GetTokenInformation(token, TokenGroups, nullptr, 0, &size));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // 64-bit elements give the alignment that the pointers in TOKEN_GROUPS need. Dividing and
    // adding one leaves enough room: a size of 20 gives 3 elements, or 24 bytes.
    std::vector<std::uint64_t> buffer(size / 8 + 1);
    ASSERT_TRUE(GetTokenInformation(token, TokenGroups, buffer.data(), size, &size));
    auto* groups = reinterpret_cast<TOKEN_GROUPS*>(buffer.data());
    bool listed = false;
    // Being listed and being enabled are checked separately. An administrator without elevation
    // must appear in the list with the enabled bit clear, while a plain user must not appear at
    // all.
    for (DWORD i = 0; i < groups->GroupCount; ++i) {
      if (!EqualSid(groups->Groups[i].Sid, administrators)) continue;
      listed = true;
      EXPECT_EQ((groups->Groups[i].Attributes & SE_GROUP_ENABLED) != 0, c.elevated) << c.what;
    }
    EXPECT_EQ(listed, c.admin) << c.what;
    CloseHandle(token);
  }
}

TEST_F(Tokens, AThreadHasATokenOnlyWhileItImpersonates) {
  Become(true, true);
  HANDLE token = nullptr;
  EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, FALSE, &token));
  EXPECT_EQ(GetLastError(), ERROR_NO_TOKEN);
  // Gives the thread a token of its own, so the open that failed above now succeeds.
  ASSERT_TRUE(ImpersonateSelf(SecurityImpersonation));
  ASSERT_TRUE(OpenThreadToken(GetCurrentThread(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, FALSE, &token));
  TOKEN_PRIVILEGES tp{};
  tp.PrivilegeCount = 1;
  ASSERT_TRUE(LookupPrivilegeValueW(nullptr, u"SeDebugPrivilege", &tp.Privileges[0].Luid));
  tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  TOKEN_PRIVILEGES previous{};
  DWORD length = 0;
  // `previous` receives the state before the change, in the same form as the input, so it could be
  // passed back to restore it. One privilege changes, so a single TOKEN_PRIVILEGES is large
  // enough.
  ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, &tp, sizeof tp, &previous, &length));
  ASSERT_EQ(previous.PrivilegeCount, 1u);
  EXPECT_EQ(previous.Privileges[0].Attributes, 0u) << "it was disabled";
  CloseHandle(token);
  // Closing the handle did not end the impersonation; the thread keeps its token until this call.
  EXPECT_TRUE(RevertToSelf());
  EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, FALSE, &token));
  EXPECT_EQ(GetLastError(), ERROR_NO_TOKEN);

  LUID luid{};
  EXPECT_FALSE(LookupPrivilegeValueW(nullptr, u"SeNoSuchPrivilege", &luid));
  EXPECT_EQ(GetLastError(), ERROR_NO_SUCH_PRIVILEGE);
  EXPECT_FALSE(ImpersonateSelf(SecurityIdentification));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(Tokens, TheUserAndPrimaryGroupAreTheIdentitysAndTheUserSidCanBeMadeInvalid) {
  Become(false, true, u"S-1-5-21-10-20-30-1001");
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  // Asks for the size, then for the data, and turns the SID into text. Any class other than
  // TokenUser is read as TOKEN_PRIMARY_GROUP, so pass only these two.
  auto text = [&](TOKEN_INFORMATION_CLASS cls) {
    DWORD size = 0;
    GetTokenInformation(token, cls, nullptr, 0, &size);
    std::vector<std::uint64_t> buffer(size / 8 + 1);
    EXPECT_TRUE(GetTokenInformation(token, cls, buffer.data(), size, &size));
    PSID sid = cls == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid
                                : reinterpret_cast<TOKEN_PRIMARY_GROUP*>(buffer.data())->PrimaryGroup;
    LPWSTR s = nullptr;
    if (!ConvertSidToStringSidW(sid, &s)) return std::u16string(u"<invalid>");
    std::u16string out(s);
    LocalFree(s);
    return out;
  };
  EXPECT_EQ(text(TokenUser), u"S-1-5-21-10-20-30-1001");
  // The user's SID with its last number replaced: 1001 becomes 513.
  EXPECT_EQ(text(TokenPrimaryGroup), u"S-1-5-21-10-20-30-513");
  test::SetTokenUserSidInvalid(true);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<std::uint64_t> buffer(size / 8 + 1);
  // The query itself succeeds, through the handle opened before the switch. The bad SID shows up
  // only when it is checked with IsValidSid.
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, buffer.data(), size, &size));
  EXPECT_FALSE(IsValidSid(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid));
  CloseHandle(token);
  HANDLE readOnly = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &readOnly));
  TOKEN_PRIVILEGES tp{};
  // The handle was opened without TOKEN_ADJUST_PRIVILEGES, so the call is refused although the
  // request lists no privileges.
  EXPECT_FALSE(AdjustTokenPrivileges(readOnly, FALSE, &tp, sizeof tp, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(readOnly);
}

}  // namespace
