// Registration of the server (machine-wide and per user through DllInstall), the panel library's
// path beside it, and the unload answer while objects live.
#include <gtest/gtest.h>

#include "InProcTestSupport.h"
#include "outside/PipelineModuleInterfaces.h"

namespace inproc_test {
namespace {

using InProcRegistration = InProcTest;

// Relative to a root key, so the same checks serve HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER. The
// GUID repeats CLSID_InProc as text; the two must stay equal.
const std::u16string kClassKey = u"Software\\Classes\\CLSID\\{185A285F-8513-4699-AEDA-20F5D9E71C16}";
const std::u16string kProgId = u"Software\\Classes\\QSNHALTT35InProc.QSNHALTT35InProc";

// What DllRegisterServer writes, under one Software\Classes tree.
void ExpectRegistered(HKEY root) {
  // Names the hive in a failure message, since both roots run through the same lines.
  SCOPED_TRACE(root == HKEY_CURRENT_USER ? "per user" : "machine");
  EXPECT_EQ(ReadSz(root, kClassKey), "QSNHALTT35InProc Class");
  // Must equal kInstalledPath, from which the fixture loads the library. An absent value reads as
  // "<missing>", so it shows up as a text mismatch.
  EXPECT_EQ(ReadSz(root, kClassKey + u"\\InprocServer32"), "C:\\Program Files\\Zendrel\\TT35\\TT35IP.dll");
  EXPECT_EQ(ReadSz(root, kClassKey + u"\\InprocServer32", u"ThreadingModel"), "Both");
  EXPECT_EQ(ReadSz(root, kClassKey + u"\\ProgID"), "QSNHALTT35InProc.QSNHALTT35InProc.1");
  EXPECT_EQ(ReadSz(root, kClassKey + u"\\VersionIndependentProgID"), "QSNHALTT35InProc.QSNHALTT35InProc");
  EXPECT_EQ(ReadSz(root, kClassKey + u"\\TypeLib"), "{83A95D31-0BBD-4F31-89FE-79549730998B}");
  EXPECT_TRUE(KeyExists(root, kClassKey + u"\\Programmable"));
  EXPECT_TRUE(KeyExists(root, kClassKey + u"\\Implemented Categories\\{8457C2BA-C251-4067-96A9-020BBA31B91B}"));
  EXPECT_EQ(ReadSz(root, kProgId + u".1\\CLSID"), "{185A285F-8513-4699-AEDA-20F5D9E71C16}");
  EXPECT_EQ(ReadSz(root, kProgId + u"\\CurVer"), "QSNHALTT35InProc.QSNHALTT35InProc.1");
  EXPECT_EQ(ReadSz(root, u"Software\\Classes\\AppID\\{31704304-81A8-461A-9695-91A6B112FDEF}"), "TT35IP");
  EXPECT_EQ(ReadSz(root, u"Software\\Classes\\AppID\\TT35IP.DLL", u"AppID"), "{31704304-81A8-461A-9695-91A6B112FDEF}");
  EXPECT_EQ(ReadSz(root, u"Software\\Classes\\TypeLib\\{83A95D31-0BBD-4F31-89FE-79549730998B}\\1.0"),
            "QSNHALTT35InProc 1.0 Type Library");
  EXPECT_EQ(ReadSz(root, u"Software\\Classes\\TypeLib\\{83A95D31-0BBD-4F31-89FE-79549730998B}\\1.0\\0\\win64"),
            "C:\\Program Files\\Zendrel\\TT35\\TT35IP.dll");
}

// A registry key cannot exist without its parent, so the class key's absence also covers
// InprocServer32, ProgID and the rest. The ".1" ProgID is a sibling, not a child, and needs its
// own check.
void ExpectUnregistered(HKEY root) {
  EXPECT_FALSE(KeyExists(root, kClassKey));
  EXPECT_FALSE(KeyExists(root, kProgId));
  EXPECT_FALSE(KeyExists(root, kProgId + u".1"));
  EXPECT_FALSE(KeyExists(root, u"Software\\Classes\\AppID\\{31704304-81A8-461A-9695-91A6B112FDEF}"));
  EXPECT_FALSE(KeyExists(root, u"Software\\Classes\\AppID\\TT35IP.DLL"));
  EXPECT_FALSE(KeyExists(root, u"Software\\Classes\\TypeLib\\{83A95D31-0BBD-4F31-89FE-79549730998B}"));
}

// SetUp has already called DllRegisterServer, so the registered state is checked first.
TEST_F(InProcRegistration, RegisterAndUnregisterMachineWide) {
  ExpectRegistered(HKEY_LOCAL_MACHINE);
  ASSERT_EQ(Export<DllRegisterFn>("DllUnregisterServer")(), S_OK);
  ExpectUnregistered(HKEY_LOCAL_MACHINE);
  // These parents are shared with other COM servers, whose entries would vanish with them.
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, u"Software\\Classes\\AppID"));  // never removed
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, u"Software\\Classes\\CLSID"));
}

TEST_F(InProcRegistration, InstallSwitchesToPerUserOnlyForTheExactUserWord) {
  // Clears what SetUp registered; otherwise the check after the first install would pass even if
  // DllInstall wrote nothing.
  ASSERT_EQ(Export<DllRegisterFn>("DllUnregisterServer")(), S_OK);
  auto install = Export<DllInstallFn>("DllInstall");
  // Five characters with the end of the text: "users" is not the switch.
  ASSERT_EQ(install(TRUE, u"users"), S_OK);
  ExpectRegistered(HKEY_LOCAL_MACHINE);
  ExpectUnregistered(HKEY_CURRENT_USER);
  ASSERT_EQ(install(FALSE, u"users"), S_OK);
  ExpectUnregistered(HKEY_LOCAL_MACHINE);

  // Upper case installs and lower case removes the same per-user tree, so the word is matched
  // without regard to case.
  ASSERT_EQ(install(TRUE, u"USER"), S_OK);
  ExpectRegistered(HKEY_CURRENT_USER);
  ExpectUnregistered(HKEY_LOCAL_MACHINE);
  ASSERT_EQ(install(FALSE, u"user"), S_OK);
  ExpectUnregistered(HKEY_CURRENT_USER);
}

TEST_F(InProcRegistration, UnloadIsRefusedWhileAnObjectLives) {
  auto canUnload = Export<DllRegisterFn>("DllCanUnloadNow");
  auto hal = Create();
  ASSERT_TRUE(hal);
  // S_FALSE is a success code, so the exact value is compared.
  EXPECT_EQ(canUnload(), S_FALSE);
  // Aggregated as well: the object answers through its own unknown.
  CountedOuter outer;
  // Declared after outer, so an early return from a failed assertion releases it while outer still
  // exists.
  ComPtr<IUnknown> inner;
  // COM allows aggregated creation only when IID_IUnknown is asked for; inner then holds the
  // object's own unknown.
  ASSERT_EQ(CoCreateInstance(CLSID_InProc, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown, inner.PpvArg()), S_OK);
  ComPtr<outside::IQSNMemMgr> memMgr;
  EXPECT_EQ(inner->QueryInterface(outside::IID_IQSNMemMgr, memMgr.PpvArg()), S_OK);
  // Released before inner, because this interface belongs to the object that inner keeps alive.
  // With hal gone too, the next S_FALSE can come only from the aggregated object.
  memMgr.Reset();
  hal.Reset();
  EXPECT_EQ(canUnload(), S_FALSE);
  inner.Reset();
  EXPECT_EQ(canUnload(), S_OK);
}

TEST_F(InProcRegistration, PanelLibraryIsNamedBesideTheServer) {
  auto hal = Create();
  ASSERT_TRUE(hal);
  ComPtr<outside::IQSNUIModule> ui;
  ASSERT_EQ(hal->QueryInterface(outside::IID_IQSNUIModule, ui.PpvArg()), S_OK);
  BSTR path = nullptr;
  ASSERT_EQ(ui->DLLPath(&path), S_OK);
  EXPECT_EQ(Narrow(path), "C:\\Program Files\\Zendrel\\TT35\\TT35QT.dll");
  // The caller owns the returned string.
  SysFreeString(path);
  EXPECT_EQ(ui->DLLPath(nullptr), E_FAIL);
}

}  // namespace
}  // namespace inproc_test
