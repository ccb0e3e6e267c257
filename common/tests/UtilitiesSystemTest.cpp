/*
 * Checks the small system queries: WOW64, file version, region, the power-off switch, the console
 * user, the module path and object creation in the console session. Each test arranges the
 * system's answers through the platform's test hooks and checks both the normal answer and the
 * fallback. The hooks change state of the whole process, so within a test one cause of failure is
 * undone before the next is set, and TearDown resets the rest.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/ConsoleSession.h"
#include "common/ModuleInstance.h"
#include "common/SystemQueries.h"
#include "platform/com.h"
#include "platform/env.h"
#include "platform/faults.h"
#include "platform/loader.h"
#include "platform/paths.h"
#include "platform/system.h"
#include "platform/test/loader.h"
#include "platform/test/registry.h"
#include "platform/test/root.h"
#include "platform/test/system.h"

using namespace platform;

namespace {

std::filesystem::path BuildFolder() { return std::filesystem::read_symlink("/proc/self/exe").parent_path(); }

class SystemQueriesUtilTest : public ::testing::Test {
 protected:
  void TearDown() override {
    test::ResetSystemAnswers();
    test::ResetSystemModules();
    test::ClearFaults();
  }
  // Copies a library from beside the test binary into the root and returns the Windows path, so
  // the call can be used directly as an argument.
  std::u16string Install(const char* fixture, std::u16string windowsPath) {
    std::filesystem::path target = root_.HostPathOf(windowsPath);
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::copy_file(BuildFolder() / fixture, target);
    return windowsPath;
  }
  test::TempRoot root_;
};

TEST_F(SystemQueriesUtilTest, IsWow64FollowsTheSystemLibrary) {
  EXPECT_TRUE(IsWow64());
  test::SetWow64DirectoryFails(true);
  EXPECT_FALSE(IsWow64());
  // The directory call works again here, so the next false can come only from the missing export.
  test::SetWow64DirectoryFails(false);
  test::SetSystemExportMissing(u"kernel32.dll", "GetSystemWow64DirectoryW", true);
  EXPECT_FALSE(IsWow64());
}

TEST_F(SystemQueriesUtilTest, FileVersionTextOrTheDefault) {
  std::u16string versioned = Install("LoaderFixture.dll", u"C:\\Program Files\\Zendrel\\TT35\\TT35LD.dll");
  std::u16string plain = Install("NoBlock.dll", u"C:\\Program Files\\Zendrel\\TT35\\Plain.dll");
  EXPECT_EQ(GetFileVersionString(versioned.c_str()), u"3, 1, 4, 15");
  EXPECT_EQ(GetFileVersionString(plain.c_str()), u"X, X, X, X");
  EXPECT_EQ(GetFileVersionString(u"C:\\Missing.dll"), u"X, X, X, X");
  // A missing export and, further down, a missing library both lead to the same default text as a
  // file without version data. The reset between them keeps the two causes apart.
  test::SetSystemExportMissing(u"Version.dll", "VerQueryValueW", true);
  EXPECT_EQ(GetFileVersionString(versioned.c_str()), u"X, X, X, X");
  test::ResetSystemModules();
  test::SetSystemModuleMissing(u"Version.dll", true);
  EXPECT_EQ(GetFileVersionString(versioned.c_str()), u"X, X, X, X");
}

TEST_F(SystemQueriesUtilTest, NorthAmericanGeoIds) {
  // 244, 39 and 166 are the Windows ids of the United States, Canada and Mexico.
  for (const auto& [geo, expected] : {std::pair{244u, true}, std::pair{39u, true}, std::pair{166u, true},
                                      std::pair{94u, false}, std::pair{0u, false}}) {
    test::SetGeoId(geo);
    EXPECT_EQ(IsNorthAmericanGeo(), expected) << geo;
  }
  // An id that cannot be read counts as North American, whereas a readable 0 does not.
  test::SetGeoIdUnreadable(true);
  EXPECT_TRUE(IsNorthAmericanGeo());
}

TEST_F(SystemQueriesUtilTest, PowerOffSwitchIsReadFromTheNativeView) {
  EXPECT_FALSE(IsPowerOffDisabled());
  struct Case {
    const char* what;
    test::RegistrySeed seed;
    bool expected;
  };
  // Only a nonzero DWORD under the exact name in the native view turns the switch on. The text "1"
  // and a value under WOW6432Node, where 32-bit programs are redirected, both leave it off.
  const Case cases[] = {
      {"1", test::SeedDword(u"HKLM\\SOFTWARE\\Zendrel", u"DisablePowerOff", 1), true},
      {"0", test::SeedDword(u"HKLM\\SOFTWARE\\Zendrel", u"DisablePowerOff", 0), false},
      {"text", test::SeedSz(u"HKLM\\SOFTWARE\\Zendrel", u"DisablePowerOff", u"1"), false},
      {"32-bit view only", test::SeedDword(u"HKLM\\SOFTWARE\\WOW6432Node\\Zendrel", u"DisablePowerOff", 1), false},
      {"other value", test::SeedDword(u"HKLM\\SOFTWARE\\Zendrel", u"PowerOff", 1), false},
  };
  for (const Case& c : cases) {
    // A new root for each case keeps a value seeded by one from answering for the next.
    test::TempRoot fresh;
    ASSERT_EQ(test::SeedRegistry({c.seed}), ERROR_SUCCESS) << c.what;
    EXPECT_EQ(IsPowerOffDisabled(), c.expected) << c.what;
  }
}

TEST_F(SystemQueriesUtilTest, ConsoleUserNameFallsBackToTheThreadUserThenUser) {
  test::SetUserName(u"thread user");
  test::SetSession(1, u"console user", u"S-1-5-21-1-2-3-1001");
  EXPECT_EQ(GetConsoleUserName(), u"console user");
  // An empty session name counts as no name, so the thread's user is taken.
  test::SetSession(1, u"", u"");
  EXPECT_EQ(GetConsoleUserName(), u"thread user");
  // The console name is available again, so the fallback that follows is due to the missing
  // library alone.
  test::SetSession(1, u"console user", u"S-1-5-21-1-2-3-1001");
  test::SetSystemModuleMissing(u"Wtsapi32.dll", true);
  EXPECT_EQ(GetConsoleUserName(), u"thread user");
  test::ResetSystemModules();
  test::SetConsoleSession(NO_CONSOLE_SESSION);
  EXPECT_EQ(GetConsoleUserName(), u"thread user");
  test::SetUserNameFails(true);
  EXPECT_EQ(GetConsoleUserName(), u"USER");
  // The call now succeeds with an empty name, which leads to the same last resort, "USER", as a
  // failing call.
  test::SetUserName(u"");
  test::SetUserNameFails(false);
  EXPECT_EQ(GetConsoleUserName(), u"USER");
}

TEST_F(SystemQueriesUtilTest, ModuleInstancePathIsTheStoredModulesPath) {
  Library library(Install("NoBlock.dll", u"C:\\Program Files\\Zendrel\\TT35\\TT35IP.dll").c_str());
  ASSERT_TRUE(library);
  SetModuleInstance(library.Get());
  EXPECT_EQ(GetModuleInstancePath(), u"C:\\Program Files\\Zendrel\\TT35\\TT35IP.dll");
  // The stored handle is not cleared by the unload. It no longer names a loaded module, so the
  // path comes back empty.
  library.Reset();
  EXPECT_EQ(GetModuleInstancePath(), u"");
  // With null stored, the path is that of the running program, here the test binary.
  SetModuleInstance(nullptr);
  EXPECT_EQ(GetModuleInstancePath(), HostPathToWindows(std::filesystem::read_symlink("/proc/self/exe").string()));
}

// A class object that makes one kind of object, for the session moniker.
class Factory final : public IClassFactory {
 public:
  // Follows the COM rules: a pointer handed out carries a reference of its own, and a refused
  // interface sets the output to null.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
      *out = this;
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  // Only counts and never deletes, because the factory lives on the test's stack. The initial 1
  // stands for that owner.
  ULONG STDMETHODCALLTYPE Release() override { return --refs_; }
  // Hands out the factory itself as the new object, so the test can compare addresses and watch a
  // single count. Calls are counted before the checks, so refused ones count too.
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    ++created_;
    if (outer) return CLASS_E_NOAGGREGATION;
    return QueryInterface(iid, out);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
  ULONG refs_ = 1;
  int created_ = 0;
};

TEST_F(SystemQueriesUtilTest, InstanceInTheConsoleSessionComesFromTheClassObject) {
  constexpr CLSID kClass = MakeGuid("6A1D5E00-1B2C-4D3E-8F40-112233445566");
  // COM has to be initialised on this thread before the class object is registered, and the
  // registration is revoked before CoUninitialize.
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  Factory factory;
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(kClass, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
  // Both a newer and an older Windows version must give the same object from the registered
  // factory.
  for (DWORD major : {10u, 5u}) {
    test::SetWindowsVersion(major, 0);
    // A nonnull start value shows that the call really writes the output, on failure as well as
    // success.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(CreateInstanceInConsoleSession(kClass, IID_IUnknown, &object), S_OK) << major;
    ASSERT_EQ(object, static_cast<IUnknown*>(&factory));
    static_cast<IUnknown*>(object)->Release();
  }
  EXPECT_EQ(factory.created_, 2);
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(CreateInstanceInConsoleSession(kClass, IID_IDispatch, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  // Revoking gives up the registration's reference, which brings the count back to 1. After that
  // the class can no longer be found and creation fails.
  CoRevokeClassObject(cookie);
  EXPECT_EQ(factory.refs_, 1u);  // every step released what it took
  EXPECT_TRUE(FAILED(CreateInstanceInConsoleSession(kClass, IID_IUnknown, &object)));
  CoUninitialize();
}

}  // namespace
