// Calls acting with their caller's rights: the caller's token, mappings opened through platformd
// against the caller's user, and writes refused where an ordinary user may not write.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/impersonation.h"
#include "platform/mapping.h"
#include "platform/named.h"
#include "platform/sync.h"
#include "platform/test/daemon.h"
#include "platform/test/impersonation.h"
#include "platform/test/process.h"
#include "platform/test/root.h"
#include "platform/token.h"

using namespace platform;

namespace {

// These two SIDs differ only in their last number, so a comparison that stopped at the shared
// prefix would take one user for the other.
constexpr char16_t kUserA[] = u"S-1-5-21-1111111111-2222222222-3333333333-1001";
constexpr char16_t kUserB[] = u"S-1-5-21-1111111111-2222222222-3333333333-1002";
constexpr char16_t kLocalSystem[] = u"S-1-5-18";

// Only the user SID varies between the tests. An empty SID stands for a caller whose identity is
// not known.
CallerIdentity Caller(const char16_t* userSid) {
  CallerIdentity caller;
  caller.processId = 4242;
  caller.sessionId = 1;
  caller.userSid = userSid;
  return caller;
}

// The user SID of the calling thread's token, empty when it has none.
std::u16string ThreadUser() {
  HANDLE token = nullptr;
  // A thread without a token makes this fail, which is how the empty result arises. TRUE has the
  // open checked against the process's own identity rather than the impersonated user's.
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) return {};
  std::vector<BYTE> buffer(256);
  DWORD size = 0;
  std::u16string text;
  if (GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()), &size)) {
    LPWSTR sid = nullptr;
    // The SID pointer refers into `buffer`, so the conversion has to happen while the buffer is
    // alive. The text is then copied before LocalFree releases it.
    if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
      text = sid;
      LocalFree(sid);
    }
  }
  CloseHandle(token);
  return text;
}

class Impersonation : public ::testing::Test {
 protected:
  test::TempRoot root_;
};

TEST_F(Impersonation, OnlyInsideACallFromAKnownCaller) {
  EXPECT_EQ(CoImpersonateClient(), RPC_E_CALL_COMPLETE);
  EXPECT_EQ(ThreadUser(), u"");
  // Starts as S_OK so that a callback which never ran would fail the check below.
  HRESULT unknown = S_OK;
  test::RunAsCaller(Caller(u""), [&] { unknown = CoImpersonateClient(); });
  EXPECT_EQ(unknown, E_ACCESSDENIED) << "no identity to act as: refused, not run as the server";

  std::u16string during, after;
  // Starts as TRUE so that the later EXPECT_FALSE passes only if the membership check really wrote
  // its answer.
  BOOL admin = TRUE;
  test::RunAsCaller(Caller(kUserA), [&] {
    // An ASSERT inside a lambda leaves only the lambda. The checks after RunAsCaller still run,
    // and `during` would then be empty and fail too.
    ASSERT_EQ(CoImpersonateClient(), S_OK);
    during = ThreadUser();
    PSID sid = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidW(u"S-1-5-32-544", &sid));
    // A null token means the calling thread's impersonation token, so this has to come before
    // CoRevertToSelf.
    CheckTokenMembership(nullptr, sid, &admin);
    LocalFree(sid);
    EXPECT_EQ(CoRevertToSelf(), S_OK);
    after = ThreadUser();
  });
  EXPECT_EQ(during, kUserA);
  EXPECT_FALSE(admin) << "an impersonated user has a plain user's rights";
  EXPECT_EQ(after, u"");
}

TEST_F(Impersonation, MappingsOpenAgainstTheImpersonatedUser) {
  // Three owners for the objects below. The handles stay open to the end of the test because a
  // named object disappears with its last handle, and a refusal would then turn into "not found".
  test::ForeignProcess a(0xFFFFFFFFu, kUserA), b(0xFFFFFFFFu, kUserB), system(0xFFFFFFFFu, kLocalSystem);
  UniqueHandle ofA(a.CreateFileMappingW(4096, u"Global\\OfA"));
  UniqueHandle ofB(b.CreateFileMappingW(4096, u"Global\\OfB"));
  UniqueHandle ofSystem(system.CreateFileMappingW(4096, u"Global\\OfSystem"));
  UniqueHandle eventOfB(b.CreateEventW(TRUE, FALSE, u"Global\\EventOfB"));
  UniqueHandle eventOfOwn(CreateEventW(nullptr, TRUE, FALSE, u"Global\\EventOfOwn"));
  ASSERT_TRUE(ofA && ofB && ofSystem && eventOfB && eventOfOwn);

  // User A opens its own mapping and the system's, but not B's, and B does not open A's. The
  // lower-case "s-1-5-..." row shows that SIDs are matched without regard to case. The missing
  // name separates "not there" from "not allowed".
  struct Case {
    const char16_t* actingAs;
    const char16_t* name;
    DWORD error;  // 0: opens
  } cases[] = {
      {kUserA, u"Global\\OfA", 0},
      {kUserA, u"Global\\OfSystem", 0},
      {kUserA, u"Global\\OfB", ERROR_ACCESS_DENIED},
      {kUserB, u"Global\\OfA", ERROR_ACCESS_DENIED},
      {u"s-1-5-21-1111111111-2222222222-3333333333-1002", u"Global\\OfB", 0},
      {kUserA, u"Global\\Missing", ERROR_FILE_NOT_FOUND},
      {kLocalSystem, u"Global\\OfB", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
    test::RunAsCaller(Caller(c.actingAs), [&] {
      ClientImpersonation asClient;
      ASSERT_EQ(asClient.Result(), S_OK);
      // Opened while `asClient` is in scope, so the access check sees the caller's user and not
      // the test process's.
      UniqueHandle opened(OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, c.name));
      EXPECT_EQ(static_cast<bool>(opened), c.error == 0);
      if (!opened) {
        EXPECT_EQ(GetLastError(), c.error);
      }
    });
  }
  test::RunAsCaller(Caller(kUserA), [&] {
    ClientImpersonation asClient;
    UniqueHandle event(OpenEventW(SYNCHRONIZE, FALSE, u"Global\\EventOfB"));
    EXPECT_FALSE(event) << "another user's event is closed like its mappings";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // The process created this event itself, yet the open is refused, because it is judged by user
    // A and not by the process that makes the call.
    UniqueHandle own(OpenEventW(SYNCHRONIZE, FALSE, u"Global\\EventOfOwn"));
    EXPECT_FALSE(own) << "the impersonated user is not this process's user";
  });
  // Acting as itself again, the process opens what it always could, as its own user.
  UniqueHandle opened(OpenEventW(SYNCHRONIZE, FALSE, u"Global\\EventOfOwn"));
  EXPECT_TRUE(opened);
  UniqueHandle asItself(OpenFileMappingW(FILE_MAP_READ, FALSE, u"Global\\OfB"));
  EXPECT_FALSE(asItself) << "another user's mapping is closed without an impersonation too";
}

TEST_F(Impersonation, AUserCannotWriteIntoTheSystemFolders) {
  for (const char* folder : {"C:\\Windows", "C:\\Program Files\\Zendrel", "C:\\ProgramData"})
    std::filesystem::create_directories(root_.HostPathOf(std::u16string(folder, folder + std::strlen(folder))));
  // Written before any impersonation, so the file exists for the read and delete checks at the
  // end.
  ASSERT_TRUE(WriteWholeFile(u"C:\\Windows\\kept.txt", "kept"));

  // The rows with lower-case letters and with ".." both lead to C:\Windows, so the decision has to
  // rest on the resolved path and ignore case. A plain prefix match would see the ".." row as
  // lying in C:\ProgramData and let it through.
  struct Case {
    const char16_t* actingAs;
    const char16_t* path;
    bool allowed;
  } cases[] = {
      {kUserA, u"C:\\ProgramData\\user.txt", true},
      {kUserA, u"C:\\Program Files\\Zendrel\\user.txt", false},
      {kUserA, u"c:\\windows\\user.txt", false},
      {kUserA, u"C:\\ProgramData\\..\\Windows\\user.txt", false},
      {kLocalSystem, u"C:\\Windows\\system.txt", true},
  };
  for (const Case& c : cases) {
    test::RunAsCaller(Caller(c.actingAs), [&] {
      ClientImpersonation asClient;
      EXPECT_EQ(static_cast<bool>(WriteWholeFile(c.path, "x")), c.allowed);
      if (!c.allowed) {
        // The last error means something only after a failed write, so it is read only for the
        // refused rows.
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
      }
    });
  }
  test::RunAsCaller(Caller(kUserA), [&] {
    ClientImpersonation asClient;
    std::string bytes;
    EXPECT_TRUE(ReadWholeFile(u"C:\\Windows\\kept.txt", &bytes)) << "reading stays open to users";
    EXPECT_FALSE(DeleteFileW(u"C:\\Windows\\kept.txt"));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(CreateDirectoryW(u"C:\\Program Files\\Zendrel\\New", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  });
  // The same delete failed inside the call, so its success here shows that the refusal came from
  // the impersonation and not from the file.
  EXPECT_TRUE(DeleteFileW(u"C:\\Windows\\kept.txt")) << "outside the call the process acts as itself";
}

}  // namespace
