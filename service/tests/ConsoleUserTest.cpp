/*
 * Checks where the console user's SID comes from. A usable value recorded under the QSN key wins;
 * failing that, the program launcher is asked, unless Winlogon names a shell that is not among the
 * running processes. Each test starts with its own test root, seeds the registry where it needs
 * values, calls GetConsoleUserSid or IsShellRunning and may then read the fake launcher's
 * counters. SetUp registers the fake with COM as a class object, so the tested code reaches it by
 * CLSID, and TearDown revokes it before checking its reference count.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ConsoleUser.h"
#include "outside/ProgramLauncher.h"
#include "platform/com.h"
#include "platform/faults.h"
#include "platform/oleauto.h"
#include "platform/registry.h"
#include "platform/test/registry.h"
#include "platform/test/root.h"
#include "platform/text.h"

using namespace platform;

namespace {

constexpr char16_t kQsnKey[] = u"HKLM\\SOFTWARE\\Zendrel\\QSN";
constexpr char16_t kWinlogonKey[] = u"HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon";
// Two different SIDs, so that a result shows which source it came from.
constexpr char16_t kRecordedSid[] = u"S-1-5-21-11-22-33-1001";
constexpr char16_t kLauncherSid[] = u"S-1-5-21-44-55-66-1002";

// The program launcher of the console session: answers "UserSID" as told, counts its creations.
class FakeLauncher final : public outside::IProgramLauncher, public outside::IProgramLauncherValues, public IClassFactory {
 public:
  // IUnknown is a base more than once here, so the cast picks one of them; COM wants the same
  // IUnknown pointer for each such query. IDispatch is served by that interface too.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == outside::IID_IProgramLauncher || iid == IID_IDispatch)
      *out = static_cast<outside::IProgramLauncher*>(this);
    else if (iid == outside::IID_IProgramLauncherValues)
      *out = static_cast<outside::IProgramLauncherValues*>(this);
    else if (iid == IID_IClassFactory)
      *out = static_cast<IClassFactory*>(this);
    else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  // Nothing is deleted at zero: the launcher is a member of the fixture, and TearDown compares its
  // count.
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE LaunchProgram(BSTR, ULONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EndProgram(BSTR, ULONG) override { return E_NOTIMPL; }
  // An empty answer gives a null string with whatever result is set. A failing result can still
  // come with a text, which lets a test see whether the result is looked at. The caller owns the
  // string.
  HRESULT STDMETHODCALLTYPE GetValue(BSTR name, BSTR* value) override {
    askedFor = name ? std::u16string(name, SysStringLen(name)) : u"<null>";
    *value = answer.empty() ? nullptr : SysAllocString(answer.c_str());
    return result;
  }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    ++created;
    if (outer) return CLASS_E_NOAGGREGATION;
    // Hands out the fake itself, so a test can set result and answer beforehand and read askedFor
    // afterwards.
    return static_cast<outside::IProgramLauncher*>(this)->QueryInterface(iid, out);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

  ULONG refs = 1;
  int created = 0;
  HRESULT result = S_OK;
  std::u16string answer = kLauncherSid;
  std::u16string askedFor;
};

// The test's own executable, a process sure to be running while the test runs.
std::u16string OwnProgramName() {
  return FromUtf8(std::filesystem::read_symlink("/proc/self/exe").filename().string());
}

// Raises the characters at even positions: abcd becomes AbCd.
std::u16string MixedCase(std::u16string text) {
  for (size_t i = 0; i < text.size(); i += 2) text[i] = towupper(text[i]);
  return text;
}

class ConsoleUserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    ASSERT_EQ(CoRegisterClassObject(outside::CLSID_ProgramLauncher, static_cast<IClassFactory*>(&launcher_),
                                    CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_),
              S_OK);
  }
  void TearDown() override {
    // Revoking gives back the reference held by the registration, so it must come before the count
    // is compared with the initial 1.
    CoRevokeClassObject(cookie_);
    CoUninitialize();
    test::ClearFaults();
    EXPECT_EQ(launcher_.refs, 1u);  // every reference taken was given back
  }
  static void Seed(const std::vector<test::RegistrySeed>& table) { ASSERT_EQ(test::SeedRegistry(table), ERROR_SUCCESS); }

  test::TempRoot root_;
  FakeLauncher launcher_;
  DWORD cookie_ = 0;
};

TEST_F(ConsoleUserTest, RecordedSidIsTakenWithoutTheLauncher) {
  Seed({test::SeedSz(kQsnKey, u"CurrentUserSID", kRecordedSid)});
  EXPECT_EQ(GetConsoleUserSid(), kRecordedSid);
  EXPECT_EQ(launcher_.created, 0);
}

TEST_F(ConsoleUserTest, RecordedSidMayBeExpandable) {
  Seed({test::SeedExpandSz(kQsnKey, u"CurrentUserSID", kRecordedSid)});
  EXPECT_EQ(GetConsoleUserSid(), kRecordedSid);
  EXPECT_EQ(launcher_.created, 0);
}

// A recorded value that cannot be used leaves the answer to the launcher (no shell configured).
TEST_F(ConsoleUserTest, LauncherAnswersWhenNoUsableSidIsRecorded) {
  const std::vector<test::RegistrySeed> recorded[] = {
      {},
      {test::SeedSz(kQsnKey, u"CurrentUserSID", u"")},
      {test::SeedSz(kQsnKey, u"CurrentUserSID", std::u16string(260, u'1'))},  // 522 bytes with the zero
      {test::SeedDword(kQsnKey, u"CurrentUserSID", 7)},
      {test::SeedSz(u"HKLM\\SOFTWARE\\WOW6432Node\\Zendrel\\QSN", u"CurrentUserSID", kRecordedSid)},  // other view
  };
  int expectedCreations = 0;
  for (const auto& table : recorded) {
    // A new root for each table, so that no value of the one before is found.
    test::TempRoot fresh;
    Seed(table);
    EXPECT_EQ(GetConsoleUserSid(), kLauncherSid) << table.size();
    EXPECT_EQ(launcher_.created, ++expectedCreations);
    EXPECT_EQ(launcher_.askedFor, u"UserSID");
  }
}

// One character less than the 260 that send the question to the launcher above, and the recorded
// text is used again.
TEST_F(ConsoleUserTest, LongestRecordedSidFits) {
  std::u16string longest(259, u'2');  // 518 bytes and the zero: 520
  Seed({test::SeedSz(kQsnKey, u"CurrentUserSID", longest)});
  EXPECT_EQ(GetConsoleUserSid(), longest);
}

TEST_F(ConsoleUserTest, LauncherFailuresGiveNoSid) {
  // answer still holds the launcher's SID, so the empty result shows that the text of a failed
  // call is dropped.
  launcher_.result = E_FAIL;
  EXPECT_EQ(GetConsoleUserSid(), u"");
  launcher_.result = S_OK;
  launcher_.answer.clear();  // success with a null text
  EXPECT_EQ(GetConsoleUserSid(), u"");
  CoRevokeClassObject(cookie_);  // no launcher at all
  // Keeps TearDown from revoking with the cookie already used here.
  cookie_ = 0;
  EXPECT_EQ(GetConsoleUserSid(), u"");
}

TEST_F(ConsoleUserTest, ShellThatDoesNotRunKeepsTheLauncherUnasked) {
  Seed({test::SeedSz(kWinlogonKey, u"Shell", u"no-such-shell.exe")});
  EXPECT_FALSE(IsShellRunning());
  EXPECT_EQ(GetConsoleUserSid(), u"");
  EXPECT_EQ(launcher_.created, 0);
}

TEST_F(ConsoleUserTest, ShellIsFoundAmongTheProcessesWithoutRegardToCase) {
  Seed({test::SeedSz(kWinlogonKey, u"Shell", MixedCase(OwnProgramName()))});
  EXPECT_TRUE(IsShellRunning());
  EXPECT_EQ(GetConsoleUserSid(), kLauncherSid);
}

TEST_F(ConsoleUserTest, ShellNameMustEqualTheProgramName) {
  std::u16string own = OwnProgramName();
  // A missing last character, one too many, and a full path: none of them equals the bare program
  // name.
  for (std::u16string shell : {own.substr(0, own.size() - 1), own + u"x", u"C:\\Windows\\" + own}) {
    test::TempRoot fresh;
    Seed({test::SeedSz(kWinlogonKey, u"Shell", shell)});
    EXPECT_FALSE(IsShellRunning()) << ToUtf8(shell);
  }
}

// A shell value that is missing, empty or of the wrong type counts as running, which lets the
// launcher be asked; a process list that cannot be taken counts as not running.
TEST_F(ConsoleUserTest, ShellCheckWithoutAUsableShellValueOrSnapshot) {
  EXPECT_TRUE(IsShellRunning());  // no value
  {
    test::TempRoot fresh;
    Seed({test::SeedSz(kWinlogonKey, u"Shell", u"")});
    EXPECT_TRUE(IsShellRunning());
  }
  {
    test::TempRoot fresh;
    Seed({test::SeedExpandSz(kWinlogonKey, u"Shell", u"no-such-shell.exe")});  // not a REG_SZ
    EXPECT_TRUE(IsShellRunning());
  }
  // This shell would be found, so the false below comes from the failed snapshot alone.
  Seed({test::SeedSz(kWinlogonKey, u"Shell", OwnProgramName())});
  test::InjectFault({"CreateToolhelp32Snapshot", u"", ERROR_NOT_ENOUGH_MEMORY, 0, -1});
  EXPECT_FALSE(IsShellRunning());
}

}  // namespace
