// The service program end to end: registration runs, a service run through the service manager
// with a simulated scanner, and the local-server run.
#include <vector>

#include "ServiceProgramSupport.h"
#include "platform/com.h"
#include "platform/named.h"
#include "platform/oleauto.h"
#include "platform/service.h"
#include "platform/test/comserver.h"
#include "platform/test/service.h"
#include "testsupport/Polling.h"
#include "tt35sdk/IQSNHAL.h"

namespace serviceprog_test {
namespace {

using namespace platform;

// Starts the real program in its different roles and checks what can be seen from outside:
// registry keys, exit codes, service states, named events and COM activation. Registration always
// comes first, since neither the service manager nor CreateInstance could find the program without
// it. The service test then follows one run from start to stop through a removal and a new arrival
// of the scanner, while the local-server test ties the process's life to a client's object.
// ComClient and ControlCode serve the tests that act as a COM client.
constexpr CLSID kClsid3 = MakeGuid("AD1AE2A2-F551-48DC-9B03-4B438F1B7002");

// Three runs share one root and build on each other: the plain registration, the service
// registration on top of it, and the removal of both. The checks for a missing service must
// therefore come before the second run.
TEST_F(ServiceProgramTest, RegServerServiceAndUnregServerWriteAndRemoveTheirKeys) {
  ASSERT_EQ(RunProgram(u"-RegServer"), 0u);
  const std::u16string clsidKey = std::u16string(u"CLSID\\") + kClsidText;
  EXPECT_EQ(StringValue(HKEY_CLASSES_ROOT, clsidKey, u""), u"QSNHALTT35_3 Class");
  EXPECT_EQ(StringValue(HKEY_CLASSES_ROOT, clsidKey, u"AppID"), kAppId);
  EXPECT_EQ(StringValue(HKEY_CLASSES_ROOT, clsidKey + u"\\LocalServer32", u""),
            u"\"" + std::u16string(kProgram) + u"\"");
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, clsidKey + u"\\Implemented Categories\\{011892E1-ADAA-4936-865A-2DBDE9AB0CFC}"));
  EXPECT_EQ(StringValue(HKEY_CLASSES_ROOT, u"QSNHALTT35Service.QSNHALTT35_3\\CurVer", u""),
            u"QSNHALTT35Service.QSNHALTT35_3.1");
  EXPECT_EQ(StringValue(HKEY_CLASSES_ROOT, std::u16string(u"AppID\\") + kAppId, u""), kServiceName);
  EXPECT_EQ(StringValue(HKEY_CLASSES_ROOT, u"AppID\\TT35HS_0001_3.EXE", u"AppID"), kAppId);
  // A plain registration is no service.
  EXPECT_EQ(StringValue(HKEY_CLASSES_ROOT, std::u16string(u"AppID\\") + kAppId, u"LocalService"), u"");
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, std::u16string(u"SYSTEM\\CurrentControlSet\\services\\") + kServiceName));
  // Device-key values for the other modules.
  EXPECT_EQ(StringValue(HKEY_LOCAL_MACHINE, kClassKey, u"HAL_CLSID"), kClsidText);
  EXPECT_EQ(StringValue(HKEY_LOCAL_MACHINE, kClassKey, u"INPROC_CLSID"), u"{185A285F-8513-4699-AEDA-20F5D9E71C16}");
  EXPECT_EQ(StringValue(HKEY_LOCAL_MACHINE, kClassKey, u"DRIVERPATH"),
            u"C:\\Windows\\DOVUVUR\\SCANDRV\\TT35\\TolvinT35.dll");
  {
    RegKey key;
    ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, kClassKey, KEY_READ), ERROR_SUCCESS);
    // Starts at a value other than the expected 0, so a query that stores nothing cannot pass.
    DWORD sti = 7;
    EXPECT_EQ(key.QueryDword(u"STI_ESC", &sti), ERROR_SUCCESS);
    EXPECT_EQ(sti, 0u);
  }

  ASSERT_EQ(RunProgram(u"/service"), 0u);
  const std::u16string appIdKey = std::u16string(u"AppID\\") + kAppId;
  EXPECT_EQ(StringValue(HKEY_CLASSES_ROOT, appIdKey, u"LocalService"), kServiceName);
  {
    RegKey key;
    ASSERT_EQ(key.Open(HKEY_CLASSES_ROOT, appIdKey, KEY_READ), ERROR_SUCCESS);
    std::vector<BYTE> launch, access;
    ASSERT_EQ(key.QueryBinary(u"LaunchPermission", &launch), ERROR_SUCCESS);
    ASSERT_EQ(key.QueryBinary(u"AccessPermission", &access), ERROR_SUCCESS);
    // Both permissions must hold the same bytes, so the checks below on one of them cover the
    // other.
    EXPECT_EQ(launch, access);
    ASSERT_TRUE(IsValidSecurityDescriptorBytes(launch.data(), launch.size()));
    // The one entry lets everyone launch and call locally, nothing remote.
    const auto* sd = launch.data();
    // In a self-relative security descriptor bytes 16 to 19 hold the DACL's offset, low byte
    // first: 14 00 00 00 gives 20, directly behind the 20-byte header. An offset of 0 would mean
    // that there is no DACL.
    const DWORD daclOffset = sd[16] | (sd[17] << 8) | (sd[18] << 16) | (static_cast<DWORD>(sd[19]) << 24);
    ASSERT_GT(daclOffset, 0u);
    // The first entry follows the ACL header directly; the count of 1 checked next makes it the
    // only one.
    const auto* ace = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(sd + daclOffset + sizeof(ACL));
    EXPECT_EQ(reinterpret_cast<const ACL*>(sd + daclOffset)->AceCount, 1);
    // 0x0B is 1 + 2 + 8, the COM rights to execute, execute locally and activate locally; the
    // remote bits 4 and 16 are clear.
    EXPECT_EQ(ace->Mask, 0x0Bu);
  }
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = OpenServiceW(manager, kServiceName, SERVICE_QUERY_CONFIG);
  ASSERT_NE(service, nullptr);
  // The call places the strings behind the structure in this same buffer, and lpBinaryPathName
  // points into it, so the buffer must outlive the use of config.
  std::vector<BYTE> buffer(4096);
  DWORD needed = 0;
  ASSERT_TRUE(QueryServiceConfigW(service, reinterpret_cast<LPQUERY_SERVICE_CONFIGW>(buffer.data()),
                                  static_cast<DWORD>(buffer.size()), &needed));
  const auto* config = reinterpret_cast<LPQUERY_SERVICE_CONFIGW>(buffer.data());
  EXPECT_EQ(config->dwStartType, SERVICE_AUTO_START);
  // The quotes are part of the stored path; without them the space in "Program Files" would make
  // it ambiguous.
  EXPECT_EQ(std::u16string(config->lpBinaryPathName), u"\"" + std::u16string(kProgram) + u"\"");
  CloseServiceHandle(service);
  CloseServiceHandle(manager);

  ASSERT_EQ(RunProgram(u"-UnregServer"), 0u);
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, clsidKey));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, appIdKey));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"QSNHALTT35Service.QSNHALTT35_3.1"));
  // The removal must take away the program's own keys and leave their shared parent.
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, u"CLSID"));
  // The device-key values stay for the other modules.
  EXPECT_EQ(StringValue(HKEY_LOCAL_MACHINE, kClassKey, u"HAL_CLSID"), kClsidText);
}

TEST_F(ServiceProgramTest, ProgramNamesWithoutAnIdentityEndWithMinusOne) {
  // The first name has no number, the second only one, and the third ends in a part that is not a
  // number.
  for (const char16_t* name : {u"TT35HS.exe", u"TT35HS_3.exe", u"TT35HS_0001_x.exe"}) {
    const std::u16string windows = std::u16string(u"C:\\Program Files\\Zendrel\\TT35\\") + name;
    const std::filesystem::path host = root_.HostPathOf(windows);
    std::filesystem::copy_file(std::filesystem::path(TT35_BIN_DIR) / "TT35HS.exe", host);
    // RunProgram always starts kProgram, so the process is started by hand here under the changed
    // name.
    std::u16string line = u"\"" + windows + u"\" -RegServer";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    ASSERT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    // The program's -1 reads as 0xFFFFFFFF in the unsigned exit code.
    EXPECT_EQ(code, 0xFFFFFFFFu) << platform::ToUtf8(name);
  }
  // The refusal must come before any registration, although -RegServer was asked for.
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, std::u16string(u"CLSID\\") + kClsidText));
}

// Keeps COM initialized for a scope. It has to be declared before the interface pointers of that
// scope: destruction runs in reverse, so they are released before CoUninitialize.
class ComClient {
 public:
  ComClient() { hr_ = CoInitialize(nullptr); }
  ~ComClient() {
    // S_FALSE, for a thread already initialized, counts as success and needs its own
    // CoUninitialize; a failed call must not be balanced.
    if (SUCCEEDED(hr_)) CoUninitialize();
  }

 private:
  HRESULT hr_;
};

// Sends one code with empty variants and answers the call's result alone. What comes back in out
// and outBuffer is freed here, so callers own nothing.
HRESULT ControlCode(IQSNHAL* hal, LONG code) {
  BSTR out = nullptr;
  VARIANT in, outBuffer;
  VariantInit(&in);
  VariantInit(&outBuffer);
  HRESULT hr = hal->Control(code, nullptr, &out, &in, &outBuffer);
  SysFreeString(out);
  VariantClear(&outBuffer);
  return hr;
}

TEST_F(ServiceProgramTest, ServiceRunFollowsTheDeviceAndServesAClient) {
  Plug();
  ASSERT_EQ(RunProgram(u"-Service"), 0u);
  test::SetActivationTimeout(20000);
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE service = OpenServiceW(manager, kServiceName, SERVICE_ALL_ACCESS);
  ASSERT_NE(service, nullptr);
  ASSERT_TRUE(StartServiceW(service, 0, nullptr));
  ASSERT_TRUE(test::WaitForServiceState(kServiceName, SERVICE_RUNNING, 20000));

  // The device is present at start: its event is set.
  HANDLE online = nullptr;
  // The event is polled for, because the running state does not promise that it already exists.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return (online = OpenEventW(SYNCHRONIZE, FALSE, OnlineEventName().c_str())) != nullptr; }, 15000));
  EXPECT_EQ(WaitForSingleObject(online, 5000), WAIT_OBJECT_0);

  {
    ComClient com;
    ComPtr<IQSNHAL> hal;
    ASSERT_EQ(CreateInstance<IQSNHAL>(kClsid3, CLSCTX_LOCAL_SERVER, &hal), S_OK);
    EXPECT_EQ(ControlCode(hal.Get(), 14), S_OK);  // opens the device
    EXPECT_EQ(ControlCode(hal.Get(), 15), S_OK);  // closes it
    ComPtr<IConnectionPointContainer> cpc;
    EXPECT_EQ(hal->QueryInterface(IID_IConnectionPointContainer, cpc.PpvArg()), S_OK);
  }

  // Removal resets the event; a new arrival sets it again.
  scanner_->Unplug();
  // The handle stays open over the removal, so this watches the same event object being reset. The
  // zero time-out makes each probe return at once and leaves the repetition to WaitUntil.
  EXPECT_TRUE(testsupport::WaitUntil([&] { return WaitForSingleObject(online, 0) == WAIT_TIMEOUT; }, 15000));
  Plug();
  EXPECT_TRUE(testsupport::WaitUntil([&] { return WaitForSingleObject(online, 0) == WAIT_OBJECT_0; }, 15000));

  EXPECT_EQ(test::DeliverPowerEvent(kServiceName, 4), 0u);
  EXPECT_EQ(test::DeliverSessionChange(kServiceName, 7, 1), 0u);

  SERVICE_STATUS status{};
  ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
  ASSERT_TRUE(test::WaitForServiceState(kServiceName, SERVICE_STOPPED, 30000));
  std::vector<SERVICE_STATUS_PROCESS> timeline;
  ASSERT_TRUE(test::ServiceTimeline(kServiceName, &timeline));
  std::vector<DWORD> states;
  // A state may be reported several times in a row, so repeats are folded: 2, 2, 4, 3, 3, 1
  // becomes 2, 4, 3, 1, which is start pending, running, stop pending, stopped.
  for (const auto& r : timeline)
    if (states.empty() || states.back() != r.dwCurrentState) states.push_back(r.dwCurrentState);
  EXPECT_EQ(states, (std::vector<DWORD>{SERVICE_START_PENDING, SERVICE_RUNNING, SERVICE_STOP_PENDING, SERVICE_STOPPED}));
  EXPECT_EQ(timeline.back().dwWin32ExitCode, 0u);
  // Read from the unfolded timeline, so the second report itself must carry the mask. 0xE7 is stop
  // 1, pause and continue 2, shutdown 4, hardware profile change 0x20, power event 0x40 and
  // session change 0x80.
  EXPECT_EQ(timeline[1].dwControlsAccepted, 0xE7u);
  CloseHandle(online);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
}

TEST_F(ServiceProgramTest, LocalServerEndsAfterItsLastObjectIsReleased) {
  ASSERT_EQ(RunProgram(u"-RegServer"), 0u);
  test::SetActivationTimeout(20000);
  DWORD serverPid = 0;
  {
    ComClient com;
    ComPtr<IQSNHAL> hal;
    ASSERT_EQ(CreateInstance<IQSNHAL>(kClsid3, CLSCTX_LOCAL_SERVER, &hal), S_OK);
    std::vector<test::RunningClass> classes;
    ASSERT_TRUE(test::ListRunningClasses(&classes));
    // The process id has to be taken while hal still holds its object, because the server ends
    // after the release.
    for (const auto& c : classes)
      if (c.clsid == kClsid3) serverPid = c.processId;
    ASSERT_NE(serverPid, 0u);
    // No device-online event in this mode.
    HANDLE online = OpenEventW(SYNCHRONIZE, FALSE, OnlineEventName().c_str());
    EXPECT_EQ(online, nullptr);
    if (online) CloseHandle(online);
  }
  // SYNCHRONIZE allows the wait and PROCESS_QUERY_INFORMATION the reading of the exit code.
  HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, serverPid);
  ASSERT_NE(process, nullptr);
  EXPECT_EQ(WaitForSingleObject(process, 20000), WAIT_OBJECT_0);
  // Starts at 1 so that a failed query is not taken for a clean exit.
  DWORD code = 1;
  GetExitCodeProcess(process, &code);
  EXPECT_EQ(code, 0u);
  CloseHandle(process);
  EXPECT_EQ(test::WaitForRunningClass(kClsid3, 0), 0u);
}

}  // namespace
}  // namespace serviceprog_test
