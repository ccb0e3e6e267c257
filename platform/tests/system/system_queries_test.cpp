/*
 * Checks the system queries for version, computer name, user name, location id, WOW64 folder and
 * sessions, with answers that the tests configure through setters in platform::test. A typical
 * test sets an answer, calls the Windows-named function and compares the result, the size handed
 * back and the last error. Setters and injected faults change state outside the fixture object, so
 * TearDown clears both before the next test. The last test also starts a probe program on the
 * fixture's root, which shows that the console session chosen here reaches another process.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "loader_test_support.h"
#include "platform/faults.h"
#include "platform/system.h"
#include "platform/test/root.h"
#include "platform/test/system.h"
#include "platform/text.h"

using namespace platform;

namespace {

class SystemQueriesTest : public ::testing::Test {
 protected:
  // Googletest runs this even when a failed ASSERT has left the test body early, so a configured
  // answer or an unused fault rule does not reach the next test.
  void TearDown() override {
    test::ResetSystemAnswers();
    test::ClearFaults();
  }
  // Built anew for each test and destroyed after TearDown, so the resets run while the root still
  // exists.
  test::TempRoot root_;
};

TEST_F(SystemQueriesTest, VersionIsNtTenUnlessConfigured) {
  OSVERSIONINFOW info{};
  // The caller states the structure size before the call; the last part of the test shows that a
  // size too small is refused.
  info.dwOSVersionInfoSize = sizeof info;
  ASSERT_TRUE(GetVersionExW(&info));
  EXPECT_EQ(info.dwMajorVersion, 10u);
  EXPECT_EQ(info.dwMinorVersion, 0u);
  EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_NT);
  test::SetWindowsVersion(5, 0, 2195);
  OSVERSIONINFOEXW ex{};
  ex.dwOSVersionInfoSize = sizeof ex;
  ASSERT_TRUE(GetVersionExW(&ex));
  EXPECT_EQ(ex.dwMajorVersion, 5u);
  EXPECT_EQ(ex.dwBuildNumber, 2195u);
  info.dwOSVersionInfoSize = 12;
  EXPECT_FALSE(GetVersionExW(&info));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST_F(SystemQueriesTest, ComputerNameIsUpperCaseFifteenAndReportsSmallBuffers) {
  test::SetComputerName(u"scanner-station-42");
  // Fifteen characters and the terminator. The configured name has 18 characters, so it is cut
  // after "SCANNER-STATION".
  WCHAR buffer[16];
  DWORD size = 16;
  ASSERT_TRUE(GetComputerNameW(buffer, &size));
  EXPECT_EQ(size, 15u);
  EXPECT_EQ(std::u16string(buffer), u"SCANNER-STATION");
  size = 10;
  EXPECT_FALSE(GetComputerNameW(buffer, &size));
  EXPECT_EQ(GetLastError(), ERROR_BUFFER_OVERFLOW);
  // On success the size leaves out the terminator (15), but on failure it is the room needed with
  // it (16).
  EXPECT_EQ(size, 16u);
  test::InjectFault({"GetComputerNameW", u"", ERROR_ACCESS_DENIED});
  // A size of 16 was enough above, so this failure can only come from the injected fault.
  size = 16;
  EXPECT_FALSE(GetComputerNameW(buffer, &size));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(SystemQueriesTest, UserNameSizesAndFailures) {
  test::SetUserName(u"operator");
  WCHAR buffer[260];
  DWORD size = 260;
  ASSERT_TRUE(GetUserNameW(buffer, &size));
  EXPECT_EQ(size, 9u);  // with the terminator
  EXPECT_EQ(std::u16string(buffer), u"operator");
  // Room for the eight letters but not for the terminator. The call fails and raises the size to
  // the 9 it needs.
  size = 8;
  EXPECT_FALSE(GetUserNameW(buffer, &size));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(size, 9u);
  test::SetUserNameFails(true);
  size = 260;
  EXPECT_FALSE(GetUserNameW(buffer, &size));
  // Switched off before the fault is injected, so the error checked next belongs to the fault rule
  // alone.
  test::SetUserNameFails(false);
  test::InjectFault({"GetUserNameW", u"", ERROR_NOT_ENOUGH_MEMORY});
  EXPECT_FALSE(GetUserNameW(buffer, &size));
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  // Succeeds without a reset: the fault rule was used up by one call, and the failed calls left a
  // usable size behind.
  EXPECT_TRUE(GetUserNameW(buffer, &size));
}

TEST_F(SystemQueriesTest, GeoIdAsTextAsNumberOrUnreadable) {
  test::SetGeoId(39);
  WCHAR text[8];
  // A null buffer with size 0 asks for the length: two digits and the terminator make 3.
  EXPECT_EQ(GetLocaleInfoW(LOCALE_SYSTEM_DEFAULT, LOCALE_IGEOID, nullptr, 0), 3);
  EXPECT_EQ(GetLocaleInfoW(LOCALE_SYSTEM_DEFAULT, LOCALE_IGEOID, text, 8), 3);
  EXPECT_EQ(std::u16string(text), u"39");
  EXPECT_EQ(GetLocaleInfoW(LOCALE_SYSTEM_DEFAULT, LOCALE_IGEOID, text, 2), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  DWORD number = 0;
  // Sizes count WCHARs even for a number. A DWORD fills two of them, so 2 is both the size passed
  // and the result.
  EXPECT_EQ(GetLocaleInfoW(LOCALE_SYSTEM_DEFAULT, LOCALE_IGEOID | LOCALE_RETURN_NUMBER,
                           reinterpret_cast<LPWSTR>(&number), 2),
            2);
  EXPECT_EQ(number, 39u);
  test::SetGeoIdUnreadable(true);
  EXPECT_EQ(GetLocaleInfoW(LOCALE_SYSTEM_DEFAULT, LOCALE_IGEOID, text, 8), 0);
  EXPECT_NE(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(GetLocaleInfoW(LOCALE_SYSTEM_DEFAULT, 0x0E /* decimal separator */, text, 8), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(SystemQueriesTest, Wow64FolderOrItsFailure) {
  WCHAR buffer[260];
  UINT n = GetSystemWow64DirectoryW(buffer, 260);
  EXPECT_EQ(std::u16string(buffer, n), u"C:\\Windows\\SysWOW64");
  // A buffer too small yields the size needed with the terminator, while success yields the length
  // without it: 20 against 19 for this path.
  EXPECT_EQ(GetSystemWow64DirectoryW(buffer, 5), n + 1);
  test::SetWow64DirectoryFails(true);
  EXPECT_EQ(GetSystemWow64DirectoryW(buffer, 260), 0u);
  EXPECT_EQ(GetLastError(), ERROR_CALL_NOT_IMPLEMENTED);
}

TEST_F(SystemQueriesTest, SessionTableAnswersUserNames) {
  test::SetSession(3, u"scanuser", u"S-1-5-21-1-2-3-1003");
  // A session that exists but has no user: the query succeeds with empty text, unlike the unknown
  // session 9, which fails.
  test::SetSession(4, u"", u"");
  struct Case {
    DWORD session;
    bool ok;
    std::u16string user;
  };
  for (const Case& c : {Case{3, true, u"scanuser"}, Case{4, true, u""}, Case{0, true, u""}, Case{9, false, u""}}) {
    LPWSTR name = nullptr;
    DWORD bytes = 0;
    EXPECT_EQ(WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, c.session, WTSUserName, &name, &bytes) != FALSE,
              c.ok)
        << c.session;
    if (!c.ok) continue;
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::u16string(name), c.user);
    // The size is in bytes and includes the terminator: "scanuser" gives (8 + 1) * 2 = 18.
    EXPECT_EQ(bytes, (c.user.size() + 1) * 2);
    // The query hands over the buffer on success, so each successful row has to release it.
    WTSFreeMemory(name);
  }
  LPWSTR name = nullptr;
  DWORD bytes = 0;
  // Session 3 still exists here, so the refusal is due to the kind of information asked for.
  EXPECT_FALSE(WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, 3, WTSDomainName, &name, &bytes));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  test::RemoveSession(3);
  EXPECT_FALSE(WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, 3, WTSUserName, &name, &bytes));
}

TEST_F(SystemQueriesTest, ConsoleSessionIsSeenByEveryProcessOfTheRootAtOnce) {
  EXPECT_EQ(WTSGetActiveConsoleSessionId(), 1u);
  std::string probe = (loader_test::BuildFolder() / "loader_probe").string();
  test::SetSession(2, u"night shift", u"S-1-5-21-1-2-3-1002");
  struct Case {
    DWORD console;
    std::string expected;
  };
  // The probe prints the session number and its user. Without a console session the number is the
  // largest DWORD and a dash stands for the user; session 0 has an empty user, which leaves the
  // blank before the line end.
  for (const Case& c : {Case{2, "2 night shift\n"}, Case{NO_CONSOLE_SESSION, "4294967295 -\n"}, Case{0, "0 \n"}}) {
    test::SetConsoleSession(c.console);
    EXPECT_EQ(WTSGetActiveConsoleSessionId(), c.console);
    // The child gets the same root path as this test, and it starts after the console session is
    // set.
    EXPECT_EQ(loader_test::Run(probe, {"session"}, {}, root_.HostPath()).out, c.expected);
  }
}

}  // namespace
