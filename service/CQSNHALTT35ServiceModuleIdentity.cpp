// The module's identity from the program's file name, and the device-key accessors.
#include <cstring>
#include <vector>

#include "CQSNHALTT35ServiceModule.h"
#include "common/ModuleInstance.h"
#include "common/PathPrefix.h"
#include "platform/format.h"
#include "platform/loader.h"
#include "platform/paths.h"
#include "platform/registry.h"

using namespace platform;

namespace {

// The row index is the digit that follows the last underscore in the program's path. Each row
// holds the class GUID, the same GUID as text and the AppID as text. The binary and text forms of
// a row must stay equal, because FindOwnEntry and SetCLSID use the binary one while the registrar
// scripts use the text.
const QSNHALClassIdentity kIdentities[10] = {
    {MakeGuid("59CBA534-68BF-4087-BA69-AF7D8D190FAD"), u"{59CBA534-68BF-4087-BA69-AF7D8D190FAD}",
     u"{BFC40BB7-CE62-47DC-9C13-BF90BCEAEE44}"},
    {MakeGuid("72FC1695-65AD-43D7-B13E-C7899453D2F9"), u"{72FC1695-65AD-43D7-B13E-C7899453D2F9}",
     u"{B7BA00CF-39BD-4D0F-A6C9-C4AD446F482D}"},
    {MakeGuid("3DD9FA9A-6536-4CA8-B61A-52EBFD163858"), u"{3DD9FA9A-6536-4CA8-B61A-52EBFD163858}",
     u"{6046FEAA-F431-416B-A2F2-B69CC5533DB4}"},
    {MakeGuid("AD1AE2A2-F551-48DC-9B03-4B438F1B7002"), u"{AD1AE2A2-F551-48DC-9B03-4B438F1B7002}",
     u"{0B31D563-302F-43AB-9FF9-42C4C11F4BBD}"},
    {MakeGuid("76800B07-3431-4E60-9355-2DB368F8CD54"), u"{76800B07-3431-4E60-9355-2DB368F8CD54}",
     u"{1583DD3B-6B98-4DFA-8FBB-B9F3DAA9759D}"},
    {MakeGuid("64FF6E2D-CD5B-48FC-9AF3-234AB20407D8"), u"{64FF6E2D-CD5B-48FC-9AF3-234AB20407D8}",
     u"{A5822732-EDA7-4653-BAEC-6F94D7E46BBD}"},
    {MakeGuid("C4E69C3B-46BF-4AE6-9690-084842CBEE85"), u"{C4E69C3B-46BF-4AE6-9690-084842CBEE85}",
     u"{2004B52A-CC2F-4B5A-A277-28E3FA5692A0}"},
    {MakeGuid("4C031592-44FC-41E6-9F08-CFCFB5A26F88"), u"{4C031592-44FC-41E6-9F08-CFCFB5A26F88}",
     u"{1ED57677-444D-459C-AD26-A18B29BB4DCC}"},
    {MakeGuid("97E71181-59F2-4655-8750-D1315810B6B3"), u"{97E71181-59F2-4655-8750-D1315810B6B3}",
     u"{1ECFECCC-6D69-4387-A523-15F1B6447878}"},
    {MakeGuid("4958A023-F74A-44FC-B9A4-799F62F0EAE4"), u"{4958A023-F74A-44FC-B9A4-799F62F0EAE4}",
     u"{68D895A4-B203-4442-AA3A-8C76D11675FC}"},
};

// The prefix ends in a backslash, so the four-character instance key can be appended directly to
// give the device's own subkey.
constexpr char16_t kClassKeyPrefix[] =
    u"SYSTEM\\CurrentControlSet\\Control\\Class\\{6bdd1fc6-810f-11d0-bec7-08002be2092f}\\";

// Plain callbacks such as ServiceMainThunk and LastUnlockThunk carry no object pointer and reach
// the module through this one. It is atomic because they may run on other threads.
std::atomic<CQSNHALTT35ServiceModule*> g_pModule{nullptr};

}  // namespace

// The index is not checked here: callers must pass 0 to 9, as the loop in ClassEntries does.
const QSNHALClassIdentity& ClassIdentityOf(int digit) { return kIdentities[digit]; }

CQSNHALTT35ServiceModule::CQSNHALTT35ServiceModule() : CLogClient(u"HAL Service Module") {
  InitializeCriticalSection(&m_csList);
  InitializeCriticalSection(&m_csRegistry);
  m_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  m_status.dwCurrentState = SERVICE_STOPPED;
  m_status.dwControlsAccepted = SERVICE_ACCEPT_STOP;
  // Published last, so that whoever gets the pointer from Instance finds the critical sections and
  // the status already set up.
  g_pModule.store(this);
}

CQSNHALTT35ServiceModule::~CQSNHALTT35ServiceModule() {
  CQSNHALTT35ServiceModule* self = this;
  // Clears the pointer only if it still names this object; a module constructed later stays
  // registered.
  g_pModule.compare_exchange_strong(self, nullptr);
  if (m_hQuitEvent) CloseHandle(m_hQuitEvent);
  DeleteCriticalSection(&m_csRegistry);
  DeleteCriticalSection(&m_csList);
}

CQSNHALTT35ServiceModule* CQSNHALTT35ServiceModule::Instance() { return g_pModule.load(); }

// Takes the identity from a path whose file name ends in an underscore, four characters, an
// underscore and a digit. For ABC_0001_3.exe the instance key is 0001, the digit 3 selects row 3
// and the HAL name is ABC_0001_3. It returns 0 on success and -1 when the path gives no digit;
// members set before that point keep their new values.
int CQSNHALTT35ServiceModule::InitServiceModule(const std::u16string& givenPath) {
  SetModuleInstance(GetModuleHandleW(nullptr));
  AddCommonFilesFolderToPath(u"Zendrel2010");

  std::u16string path = givenPath;
  m_strFullPath = givenPath;
  if (path.empty()) {
    char16_t buffer[MAX_PATH] = {};
    DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    // On truncation the call returns the buffer size, so a length of MAX_PATH means an incomplete
    // path and is refused like a failure.
    if (length == 0 || length >= MAX_PATH) return -1;
    path.assign(buffer, length);
    m_strFullPath = path;
  }

  const size_t slash = path.rfind(u'\\');
  const size_t dot = path.rfind(u'.');
  // The dot must come after the last backslash, otherwise a dot in a folder name would be taken
  // for the extension.
  if (slash != std::u16string::npos && dot != std::u16string::npos && dot > slash) {
    m_strHalName = path.substr(slash + 1, dot - slash - 1);
    m_strServiceName = m_strHalName.substr(0, 255);
  }

  const size_t lastUnderscore = path.rfind(u'_');
  if (lastUnderscore == std::u16string::npos) return -1;
  const std::u16string cut = path.substr(0, lastUnderscore);
  const size_t instanceUnderscore = cut.rfind(u'_');
  if (instanceUnderscore == std::u16string::npos) return -1;
  // With the underscore at position p, four characters after it need a size of at least p + 5. If
  // there are fewer, the class key path stays unset and the device-key accessors return E_FAIL,
  // but the digit is still evaluated.
  if (instanceUnderscore + 4 < cut.size()) {
    m_strInstanceKey = cut.substr(instanceUnderscore + 1, 4);
    m_strClassKeyPath = std::u16string(kClassKeyPrefix) + m_strInstanceKey;
    m_strProgramPath = path;
  }

  if (lastUnderscore + 1 >= path.size()) return -1;
  const char16_t digit = path[lastUnderscore + 1];
  if (digit < u'0' || digit > u'9') return -1;
  m_iInstance = digit - u'0';
  const QSNHALClassIdentity& identity = kIdentities[m_iInstance];
  m_clsid = identity.clsid;
  m_strHalClsid = identity.clsidText;
  m_strAppId = identity.appIdText;
  m_strInstanceNumber = FormatC(u"%i", m_iInstance);
  m_strShortName = u"TT35";
  m_strLLDName = u"TT35LD.dll";
  m_strTlbId = u"{DABE3931-5527-46B1-B435-7A158346FC40}";
  m_strCategoryId = u"{011892E1-ADAA-4936-865A-2DBDE9AB0CFC}";

  // These reads depend on m_strClassKeyPath, so they come after the path is parsed. A value that
  // can't be read leaves its member as it was and does not fail the initialisation.
  ReadClassKeyString(u"FIRMWARE_UPDATER", &m_strFirmwareUpdater);
  ReadClassKeyString(u"FriendlyName", &m_strFriendlyName);
  ReadClassKeyString(u"SymbolicName", &m_strSymbolicName);
  ReadClassKeyString(u"DeviceInstanceID", &m_strDeviceInstanceID);

  m_dwLoopThreadId = 0;
  // An auto-reset event, created once and kept if this method runs again; RunMessageLoop waits on
  // it and the destructor closes it.
  if (m_hQuitEvent == nullptr) m_hQuitEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  return 0;
}

std::u16string CQSNHALTT35ServiceModule::SymbolicName() const {
  std::lock_guard<std::mutex> guard(m_identityLock);
  return m_strSymbolicName;
}

// Returns a copy made under the lock, because RunMessageLoop can replace the name while another
// thread asks for it.
std::u16string CQSNHALTT35ServiceModule::FriendlyName() const {
  std::lock_guard<std::mutex> guard(m_identityLock);
  return m_strFriendlyName;
}

std::u16string CQSNHALTT35ServiceModule::DeviceInstanceID() const {
  std::lock_guard<std::mutex> guard(m_identityLock);
  return m_strDeviceInstanceID;
}

// Without an instance key there is no device key: nothing is read or written anywhere else.
HRESULT CQSNHALTT35ServiceModule::ReadClassKeyString(LPCWSTR valueName, std::u16string* text) {
  if (m_strClassKeyPath.empty() || valueName == nullptr || text == nullptr) return E_FAIL;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, m_strClassKeyPath.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return E_FAIL;
  // Room for 260 UTF-16 units including the terminator; a longer value makes the query fail and
  // the caller gets E_FAIL.
  BYTE data[520] = {};
  DWORD size = sizeof data;
  DWORD type = 0;
  LONG rc = RegQueryValueExW(key, valueName, nullptr, &type, data, &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return E_FAIL;
  if (size == 0) {
    text->clear();
    return S_OK;
  }
  if (size % 2 != 0 || size < 2) return E_FAIL;
  const size_t chars = size / 2;
  std::u16string value(chars, u'\0');
  std::memcpy(value.data(), data, size);
  // The registry does not guarantee that a stored string is terminated, so one without a final
  // null is refused.
  if (value[chars - 1] != u'\0') return E_FAIL;
  // For "AB" the size is 6 bytes, so chars is 3 and the resize leaves 2. Copying through c_str
  // then also cuts the text at an embedded null.
  value.resize(chars - 1);
  *text = value.c_str();
  return S_OK;
}

HRESULT CQSNHALTT35ServiceModule::ReadClassKeyRemote(LPCWSTR valueName, DWORD* value) {
  if (m_strClassKeyPath.empty() || valueName == nullptr || value == nullptr) return E_FAIL;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, m_strClassKeyPath.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return E_FAIL;
  DWORD data = 0;
  DWORD size = sizeof data;
  DWORD type = 0;
  LONG rc = RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size);
  RegCloseKey(key);
  // Both type and size must match a DWORD; on failure the caller's variable is left untouched.
  if (rc != ERROR_SUCCESS || type != REG_DWORD || size != sizeof data) return E_FAIL;
  *value = data;
  return S_OK;
}

HRESULT CQSNHALTT35ServiceModule::WriteClassKeyString(LPCWSTR valueName, LPCWSTR text) {
  if (m_strClassKeyPath.empty() || text == nullptr) return E_FAIL;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, m_strClassKeyPath.c_str(), 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
    return E_FAIL;
  // The count is in bytes and includes the terminator, which ReadClassKeyString insists on: "AB"
  // gives (2 + 1) * 2 = 6.
  const DWORD bytes = static_cast<DWORD>((std::char_traits<char16_t>::length(text) + 1) * sizeof(char16_t));
  LONG rc = RegSetValueExW(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), bytes);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS ? S_OK : E_FAIL;
}

HRESULT CQSNHALTT35ServiceModule::WriteClassKeyRemote(LPCWSTR valueName, DWORD value) {
  if (m_strClassKeyPath.empty()) return E_FAIL;
  HKEY key = nullptr;
  // The key is opened, not created, so writing fails when the device has no class key.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, m_strClassKeyPath.c_str(), 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
    return E_FAIL;
  LONG rc = RegSetValueExW(key, valueName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS ? S_OK : E_FAIL;
}
