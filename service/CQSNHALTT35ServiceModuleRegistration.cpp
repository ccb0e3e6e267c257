// Registration: the class and AppID scripts, the Windows service, the AppID permissions and the
// values the other modules read from the device key.
#include <vector>

#include "CQSNHALTT35ServiceModule.h"
#include "common/FuncTrace.h"
#include "common/FuncTraceHolder.h"
#include "platform/format.h"
#include "platform/paths.h"
#include "platform/registrar.h"
#include "platform/registry.h"
#include "platform/security.h"
#include "platform/thread.h"
#include "platform/token.h"
#include "platform/ui.h"

using namespace platform;

namespace {

// Keeps the low 16 bits of the error and adds the Win32 facility, so error 5 becomes 0x80070005.
// Success is handled apart, because the same formula would turn 0 into the failure code
// 0x80070000.
HRESULT FromWin32(LONG error) {
  return error == ERROR_SUCCESS ? S_OK
                                : static_cast<HRESULT>((static_cast<DWORD>(error) & 0xFFFFu) | 0x80070000u);
}

// The AppID permission descriptor in self-relative form: owner and group the registering user,
// every user's processes may launch and call locally.
HRESULT BuildPermission(std::vector<BYTE>* out) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return FromWin32(GetLastError());
  DWORD needed = 0;
  // The call without a buffer is expected to fail; it is made only to learn the size needed.
  GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
  std::vector<BYTE> userBuffer(needed ? needed : 1);
  BOOL got = needed && GetTokenInformation(token, TokenUser, userBuffer.data(), needed, &needed);
  // Saved before CloseHandle, which could overwrite the thread's last error.
  DWORD error = GetLastError();
  CloseHandle(token);
  if (!got) return FromWin32(error);
  // This pointer leads into userBuffer, and the descriptor below refers to it as owner and group,
  // so the buffer must live until the self-relative copy is made.
  PSID user = reinterpret_cast<TOKEN_USER*>(userBuffer.data())->User.Sid;
  // RegisterAppId goes on only with S_OK, so S_FALSE ends it before the permissions are written
  // and the service is installed.
  if (!IsValidSid(user)) return S_FALSE;

  PSID world = nullptr;
  if (!AllocateAndInitializeSid(&SECURITY_WORLD_SID_AUTHORITY, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &world))
    return FromWin32(GetLastError());
  UniqueSid everyone(world);
  // The list must be DWORD-aligned. It takes 28 of the 64 bytes: 8 for the header and 20 for one
  // entry with a 12-byte SID. Further entries need the size checked again.
  alignas(4) BYTE aclBuffer[64] = {};
  auto* acl = reinterpret_cast<PACL>(aclBuffer);
  SECURITY_DESCRIPTOR sd{};
  // Execute with local execution and activation; nothing remote.
  if (!InitializeAcl(acl, sizeof aclBuffer, ACL_REVISION) ||
      !AddAccessAllowedAce(acl, ACL_REVISION, 0x0B, everyone.get()) ||
      !InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) || !SetSecurityDescriptorOwner(&sd, user, FALSE) ||
      !SetSecurityDescriptorGroup(&sd, user, FALSE) || !SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE))
    return FromWin32(GetLastError());
  DWORD length = 0;
  // The descriptor built so far only points at local buffers. The first call gets the length and
  // the second packs everything into one block, which can be stored in the registry after those
  // buffers are gone.
  MakeSelfRelativeSD(&sd, nullptr, &length);
  if (length == 0) return FromWin32(GetLastError());
  out->assign(length, 0);
  if (!MakeSelfRelativeSD(&sd, out->data(), &length)) return FromWin32(GetLastError());
  return S_OK;
}

}  // namespace

// One script serves both directions, with bRegister choosing between adding and removing. It ties
// the GUID key to the HAL name and the program's .EXE key back to the GUID. The parent AppID key
// is shared with other COM servers, hence its kNoRemove mode.
HRESULT CQSNHALTT35ServiceModule::UpdateRegistryAppId(BOOL bRegister) {
  RegistrarScript script;
  script.root = HKEY_CLASSES_ROOT;
  script.keys = {RegistrarKey{u"AppID",
                              RegistrarKeyMode::kNoRemove,
                              {},
                              {RegistrarKey{u"%APPID%", RegistrarKeyMode::kNormal, {{u"", REG_SZ, u"%HAL_NAME%"}}, {}},
                               RegistrarKey{u"%HAL_NAME%.EXE", RegistrarKeyMode::kNormal,
                                            {{u"AppID", REG_SZ, u"%APPID%"}}, {}}}}};
  const RegistrarReplacements own = {{u"APPID", m_strAppId}, {u"HAL_NAME", m_strHalName}};
  const RegistrarReplacements common = {{u"APPID", m_strAppId}};
  return ApplyRegistrarScript(script, bRegister != FALSE, own, common, m_bPerUser);
}

HRESULT CQSNHALTT35ServiceModule::RegisterServer(BOOL bRegTypeLib, const CLSID* pCLSID) {
  HRESULT hr = S_OK;
  CFuncTraceHolder trace(NewFuncTrace(u"CQSNHALServiceModuleT::RegisterServer"));
  if (trace) {
    trace->LogParams(u"BOOL bRegTypeLib = %d, const CLSID* pCLSID = 0x%08X", bRegTypeLib,
                     static_cast<DWORD>(reinterpret_cast<uintptr_t>(pCLSID)));
    trace->SetReturnHR(&hr, u"hr = 0x%08X");
  }
  // The entries must stay in a local variable while the found entry is used, because FindOwnEntry
  // returns a pointer into this vector.
  const auto entries = ClassEntries();
  if (const atl::ClassEntry* e = FindOwnEntry(entries)) {
    const RegistrarReplacements common = {{u"APPID", m_strAppId}};
    hr = ApplyRegistrarScript(e->script, true, e->replacements, common, m_bPerUser);
    if (SUCCEEDED(hr)) hr = RegisterClassCategories(e->clsid, e->categories, true, m_bPerUser);
  }
  // Writes the device key last, once the class is registered. It also runs when no own entry was
  // found, and its failure, for example without a class key path, becomes the result.
  if (SUCCEEDED(hr)) hr = SetCLSID();
  return hr;
}

HRESULT CQSNHALTT35ServiceModule::UnregisterServer(BOOL bUnRegTypeLib, const CLSID* pCLSID) {
  HRESULT hr = S_OK;
  CFuncTraceHolder trace(NewFuncTrace(u"CQSNHALServiceModuleT::UnregisterServer"));
  if (trace) {
    trace->LogParams(u"BOOL bUnRegTypeLib = %d, const CLSID* pCLSID = 0x%08X", bUnRegTypeLib,
                     static_cast<DWORD>(reinterpret_cast<uintptr_t>(pCLSID)));
    trace->SetReturnHR(&hr, u"hr = 0x%08X");
  }
  const auto entries = ClassEntries();
  if (const atl::ClassEntry* e = FindOwnEntry(entries)) {
    const RegistrarReplacements common = {{u"APPID", m_strAppId}};
    // The steps of RegisterServer in reverse: the categories go first, then the script's keys. The
    // values SetCLSID wrote to the device key are not touched here.
    hr = RegisterClassCategories(e->clsid, e->categories, false, m_bPerUser);
    if (SUCCEEDED(hr)) hr = ApplyRegistrarScript(e->script, false, e->replacements, common, m_bPerUser);
  }
  return hr;
}

// A service that isn't installed counts as success, so a first registration passes through here.
// Failing to open the manager or the service, or to delete it, gives E_FAIL; failing to stop it
// does not.
HRESULT CQSNHALTT35ServiceModule::StopAndDeleteService() {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) {
    MessageBoxW(nullptr, u"Could not open Service Manager", m_strServiceName.c_str(), MB_OK);
    return E_FAIL;
  }
  SC_HANDLE service = OpenServiceW(manager, m_strServiceName.c_str(), SERVICE_STOP | SERVICE_DELETE | SERVICE_QUERY_STATUS);
  if (service == nullptr) {
    // Read before the manager handle is closed, since closing it could change the last error.
    const DWORD error = GetLastError();
    CloseServiceHandle(manager);
    if (error == 1060) return S_OK;  // not installed
    MessageBoxW(nullptr, u"Could not open service", m_strServiceName.c_str(), MB_OK);
    return E_FAIL;
  }
  SERVICE_STATUS status{};
  if (!ControlService(service, SERVICE_CONTROL_STOP, &status)) {
    const DWORD error = GetLastError();
    // A service that isn't running or is already stopping needs no message. For other errors the
    // user is told, and the deletion is still tried.
    if (error != ERROR_SERVICE_NOT_ACTIVE && !(error == ERROR_SERVICE_CANNOT_ACCEPT_CTRL &&
                                               status.dwCurrentState == SERVICE_STOP_PENDING))
      MessageBoxW(nullptr, u"Could not stop service", m_strServiceName.c_str(), MB_OK);
  }
  HRESULT hr = S_OK;
  // Windows only marks the service for deletion here; it disappears once it has stopped and the
  // open handles to it are closed.
  if (!DeleteService(service)) {
    MessageBoxW(nullptr, u"Could not delete service", m_strServiceName.c_str(), MB_OK);
    hr = E_FAIL;
  }
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return hr;
}

// The order matters: the old service goes first, then the script creates the AppID keys, then the
// values beside the script are written, and the service is installed last.
HRESULT CQSNHALTT35ServiceModule::RegisterAppId(bool bService) {
  HRESULT hr = S_OK;
  CFuncTraceHolder trace(NewFuncTrace(u"CQSNHALServiceModuleT::RegisterAppId"));
  if (trace) {
    trace->LogParams(u"bool bService = %d", bService ? 1 : 0);
    // The trace holds the address of hr, which is why the exits below assign hr in the return
    // statement instead of returning a bare value.
    trace->SetReturnHR(&hr, u"rc = 0x%08X");
  }
  // Install accepts an existing service of the same name as it is, so an old one left here would
  // keep its former program path.
  if (FAILED(StopAndDeleteService())) return hr = E_FAIL;
  hr = UpdateRegistryAppId(TRUE);
  if (FAILED(hr)) return hr;

  RegKey appIds;
  LONG rc = appIds.Open(HKEY_CLASSES_ROOT, u"AppID", KEY_WRITE);
  if (rc != ERROR_SUCCESS) return hr = FromWin32(rc);
  RegKey appId;
  rc = appId.Create(appIds.get(), m_strAppId, KEY_WRITE | KEY_READ);
  if (rc != ERROR_SUCCESS) return hr = FromWin32(rc);
  // Start decides between service and local server by this value. It is removed first, so that
  // registering as a local server also undoes an earlier service registration.
  RegDeleteValueW(appId.get(), u"LocalService");
  if (!bService) return hr = S_OK;

  rc = appId.SetString(u"LocalService", m_strServiceName);
  if (rc != ERROR_SUCCESS) return hr = FromWin32(rc);
  std::vector<BYTE> permission;
  hr = BuildPermission(&permission);
  // Compared with S_OK and not tested by FAILED, so that the S_FALSE for an invalid user SID stops
  // here too, while the permission vector is still empty.
  if (hr != S_OK) return hr;
  RegDeleteValueW(appId.get(), u"LaunchPermission");
  RegDeleteValueW(appId.get(), u"AccessPermission");
  // Launch and access permission receive the same descriptor bytes.
  for (LPCWSTR name : {u"LaunchPermission", u"AccessPermission"}) {
    rc = RegSetValueExW(appId.get(), name, 0, REG_BINARY, permission.data(), static_cast<DWORD>(permission.size()));
    if (rc != ERROR_SUCCESS) return hr = FromWin32(rc);
  }
  hr = Install() ? S_OK : E_FAIL;
  return hr;
}

HRESULT CQSNHALTT35ServiceModule::UnregisterAppId() {
  HRESULT hr = StopAndDeleteService();
  RegKey appId;
  if (appId.Open(HKEY_CLASSES_ROOT, u"AppID\\" + m_strAppId, KEY_WRITE) == ERROR_SUCCESS)
  {
    // The values written beside the script go too, so that the script's key can be removed.
    for (LPCWSTR name : {u"LocalService", u"LaunchPermission", u"AccessPermission"}) RegDeleteValueW(appId.get(), name);
  }
  // Our handle is given up before the script removes the key it refers to.
  appId.Close();
  HRESULT script = UpdateRegistryAppId(FALSE);
  // The script runs even if the service could not be removed, but that earlier failure is the one
  // reported.
  return FAILED(hr) ? hr : script;
}

bool CQSNHALTT35ServiceModule::Install() {
  bool ok = false;
  CFuncTraceHolder trace(NewFuncTrace(u"CQSNHALServiceModuleT::Install"));
  if (trace) trace->SetReturnBool(&ok, u"rc = 0x%08X");
  // The first look asks only for the right to connect; full access is requested further down, when
  // a service really has to be created.
  if (SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT)) {
    SC_HANDLE existing = OpenServiceW(manager, m_strServiceName.c_str(), SERVICE_QUERY_CONFIG);
    if (existing) CloseServiceHandle(existing);
    CloseServiceHandle(manager);
    // The handle is already closed and its value serves only as a flag. The assignment sets ok for
    // the trace, which holds its address.
    if (existing) return ok = true;
  }
  // 259 characters plus the terminator make MAX_PATH; an empty or longer path returns false
  // without a message.
  if (m_strFullPath.empty() || m_strFullPath.size() > 259) return ok;
  // The quotes keep a path with spaces together when Windows starts the service.
  const std::u16string binary = u"\"" + m_strFullPath + u"\"";
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (manager == nullptr) {
    MessageBoxW(nullptr, u"Could not open Service Manager", m_strServiceName.c_str(), MB_OK);
    return ok;
  }
  // The dependency list must end in two nulls: one is written out and the literal adds the other.
  // RPCSS has to run first because COM depends on it.
  static const char16_t kDependencies[] = u"RPCSS\0";
  // The service starts with Windows. No account is named, so it runs as LocalSystem.
  SC_HANDLE service = CreateServiceW(manager, m_strServiceName.c_str(), m_strServiceName.c_str(), SERVICE_ALL_ACCESS,
                                     SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                     binary.c_str(), nullptr, nullptr, kDependencies, nullptr, nullptr);
  if (service == nullptr) {
    CloseServiceHandle(manager);
    MessageBoxW(nullptr, u"Could not start service", m_strServiceName.c_str(), MB_OK);
    return ok;
  }
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return ok = true;
}

HRESULT CQSNHALTT35ServiceModule::SetCLSID() {
  HRESULT hr = S_OK;
  CFuncTraceHolder trace(NewFuncTrace(u"CQSNHALScannerServiceModule::SetCLSID"));
  if (trace) trace->SetReturnHR(&hr, u"rc = 0x%08X");
  RegKey key;
  // The device key must already exist; without it nothing is written and RegisterServer fails as
  // well.
  if (m_strClassKeyPath.empty() ||
      key.Open(HKEY_LOCAL_MACHINE, m_strClassKeyPath, KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE) != ERROR_SUCCESS)
    return hr = E_FAIL;
  const GUID& g = m_clsid;
  // Gives the registry form of the GUID. For row 0, Data1 is 59CBA534 and the first two bytes of
  // Data4, BA and 69, form the fourth group: {59CBA534-68BF-4087-BA69-AF7D8D190FAD}.
  const std::u16string clsid =
      FormatC(u"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3, g.Data4[0], g.Data4[1],
              g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  key.SetString(u"HAL_CLSID", clsid);
  key.SetString(u"INPROC_CLSID", u"{185A285F-8513-4699-AEDA-20F5D9E71C16}");
  key.SetString(u"CONFIG_UI", u"TT35QT.dll");
  key.SetString(u"WIA_DRIVER", u"TT35WIAT.DLL");
  key.SetString(u"WIA_UI", u"TT35WUI.DLL");
  // InitServiceModule reads this value into m_strFirmwareUpdater, so that member shows a change
  // made here only after the next initialisation.
  key.SetString(u"FIRMWARE_UPDATER", u"ZIRUREdaRI57.exe");
  key.SetString(u"COLOR_QA", u"RizurEZ.xml");
  key.SetDword(u"STI_ESC", 0);
  if (!m_strDriverPathFile.empty()) {
    char16_t windows[MAX_PATH] = {};
    GetWindowsDirectoryW(windows, MAX_PATH);
    key.SetString(u"DRIVERPATH",
                  std::u16string(windows) + u"\\DOVUVUR\\SCANDRV\\" + m_strShortName + u"\\" + m_strDriverPathFile);
  }
  key.SetString(u"IMAGE_PROCESSING", u"OEM1");
  return hr;
}
