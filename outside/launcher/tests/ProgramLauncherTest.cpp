/*
 * Tests the launcher through its COM interfaces, with its class registered in this process for the
 * length of each test. One test reaches it through the console-session moniker and switches the
 * simulated console session between calls; the other creates it directly, starts a real process
 * from a copied program and ends it by name and id.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "launcher/LauncherClass.h"
#include "outside/ProgramLauncher.h"
#include "platform/env.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/test/root.h"
#include "platform/test/system.h"

using namespace platform;
using namespace outside;

namespace {

class ProgramLauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    launcher::RegisterClassInProcess();
  }
  void TearDown() override {
    // The class object is withdrawn while COM is still initialised, the reverse of the order in
    // SetUp.
    launcher::UnregisterClassInProcess();
    CoUninitialize();
  }

  // As the service reaches it: a class moniker of the console session, its class object, then the
  // launcher's second interface.
  ComPtr<IProgramLauncherValues> ThroughConsoleMoniker() {
    ComPtr<IBindCtx> ctx;
    EXPECT_EQ(S_OK, CreateBindCtx(0, ctx.ReleaseAndGetAddressOf()));
    ComPtr<IMoniker> moniker;
    ULONG eaten = 0;
    EXPECT_EQ(S_OK, MkParseDisplayName(ctx.Get(), u"Session:Console!clsid:6378A557-D8FF-4A2C-953F-65EE36600858",
                                       &eaten, moniker.ReleaseAndGetAddressOf()));
    ComPtr<IClassFactory> factory;
    // ASSERT macros cannot be used in a function that returns a value, so each step checks the
    // pointer from the step before; a failure ends in a null result, which the caller asserts on.
    if (moniker) {
      EXPECT_EQ(S_OK, moniker->BindToObject(ctx.Get(), nullptr, IID_IClassFactory, factory.PpvArg()));
    }
    ComPtr<IProgramLauncher> launcher;
    if (factory) {
      EXPECT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IProgramLauncher, launcher.PpvArg()));
    }
    ComPtr<IProgramLauncherValues> values;
    if (launcher) {
      EXPECT_EQ(S_OK, launcher.As(&values));
    }
    return values;
  }

  test::TempRoot root_;
};

// A null answer is turned into the text "<null>", so the cases can tell it from an empty string.
HRESULT Ask(IProgramLauncherValues* values, const char16_t* name, std::u16string* answer) {
  BSTR n = SysAllocString(name);
  BSTR v = nullptr;
  HRESULT hr = values->GetValue(n, &v);
  *answer = v ? std::u16string(v, SysStringLen(v)) : u"<null>";
  SysFreeString(n);
  SysFreeString(v);
  return hr;
}

TEST_F(ProgramLauncherTest, UserSidIsTheConsoleUsersSid) {
  test::SetSession(1, u"alice", u"S-1-5-21-5-5-5-1001");
  test::SetSession(2, u"bob", u"S-1-5-21-5-5-5-1002");
  test::SetSession(3, u"", u"S-1-5-21-5-5-5-1003");
  auto values = ThroughConsoleMoniker();
  ASSERT_TRUE(values);
  struct Case {
    DWORD console;
    HRESULT hr;
    std::u16string sid;
  } cases[] = {
      {1, S_OK, u"S-1-5-21-5-5-5-1001"}, {2, S_OK, u"S-1-5-21-5-5-5-1002"}, {3, E_FAIL, u"<null>"},
      {7, E_FAIL, u"<null>"},             {NO_CONSOLE_SESSION, E_FAIL, u"<null>"},
  };
  // One object serves all the cases, which shows that the console session is read on each call.
  // Session 3 exists but has no user name, and session 7 was never set up; both give E_FAIL and a
  // null value.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.console);
    test::SetConsoleSession(c.console);
    std::u16string answer;
    EXPECT_EQ(c.hr, Ask(values.Get(), u"UserSID", &answer));
    EXPECT_EQ(c.sid, answer);
  }
  test::SetConsoleSession(1);
  std::u16string answer;
  // Value names are compared with regard to case, so this spelling is unknown even though session
  // 1 has a user.
  EXPECT_EQ(E_INVALIDARG, Ask(values.Get(), u"usersid", &answer));
  EXPECT_EQ(u"<null>", answer);
}

// A program started by the launcher is ended only under its own name.
TEST_F(ProgramLauncherTest, LaunchesAndEndsByName) {
  const std::u16string folder = u"C:\\Program Files (x86)\\Common Files\\Zendrel";
  std::filesystem::create_directories(root_.HostPathOf(folder));
  std::filesystem::copy_file(FWUPDATER_PROGRAM, root_.HostPathOf(folder + u"\\ZIRUREdaRI57.exe"));
  ASSERT_TRUE(SetEnvironmentVariableW(u"TT35_FWUPDATER_DELAY_MS", u"60000"));

  ComPtr<IProgramLauncher> launcher;
  ASSERT_EQ(S_OK, CreateInstance(CLSID_ProgramLauncher, CLSCTX_INPROC_SERVER, &launcher));
  BSTR line = SysAllocString(u"\"C:\\Program Files (x86)\\Common Files\\Zendrel\\ZIRUREdaRI57.exe\" USB#1 1");
  ULONG pid = 0;
  ASSERT_EQ(S_OK, launcher->LaunchProgram(line, &pid));
  SysFreeString(line);
  ASSERT_NE(0u, pid);
  // This handle is opened while the process runs and keeps its process object alive, so the waits
  // below still refer to it after it has ended.
  UniqueHandle process(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, pid));
  ASSERT_TRUE(process);

  BSTR other = SysAllocString(u"explorer.exe");
  EXPECT_EQ(E_INVALIDARG, launcher->EndProgram(other, pid));
  SysFreeString(other);
  // A zero timeout only polls: WAIT_TIMEOUT shows that the refused call left the process running.
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(process.get(), 0));

  BSTR name = SysAllocString(u"ZIRUREdaRI57.exe");
  EXPECT_EQ(S_OK, launcher->EndProgram(name, pid));
  SysFreeString(name);
  // The 30000 ms limit is half the 60000 set in the delay variable above, so a process that merely
  // sat out that delay would not meet it.
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process.get(), 30000));

  BSTR missing = SysAllocString(u"\"C:\\Nowhere\\none.exe\"");
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), launcher->LaunchProgram(missing, &pid));
  SysFreeString(missing);
}

}  // namespace
