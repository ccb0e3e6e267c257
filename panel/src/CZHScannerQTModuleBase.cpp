/*
 * Provides the common ground for a scanner's property pages as Qt widgets: it ties a page to its
 * registry entry, its settings file and the shared hardware object, and tells the host when
 * something was edited. setGuid comes first, because the registry lookups, the sheet title and the
 * settings folder all derive from the identifier it stores. Device settings travel as XML: the
 * supported document is fetched through SendHALControl, edited in a store and sent back whole,
 * either at once for enumerations or from a queue when a single-shot timer fires. Driver options
 * live in an ini file in the model's folder, and a separate per-user registry key holds the
 * firmware updater's answer.
 */
#include "CZHScannerQTModuleBase.h"

#include <QApplication>
#include <QCoreApplication>
#include <QPixmap>
#include <QSpinBox>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "common/FuncTrace.h"
#include "common/FuncTraceHolder.h"
#include "common/MSXML6StoreSTL.h"
#include "common/MakerFolders.h"
#include "common/MessageLoopWait.h"
#include "common/SystemQueries.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/security.h"
#include "platform/sync.h"
#include "platform/system.h"
#include "platform/thread.h"
#include "platform/token.h"
#include "ui_DriversConfig.h"

using namespace platform;

namespace {

// For log output only: on a 64-bit build the upper half of the address is cut off to fit the %08X
// fields, so the result must not be turned back into a pointer.
DWORD Low32(const void* p) { return static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(p)); }

// The length is passed explicitly, so the conversion does not depend on a terminating zero.
QString ToQString(const std::u16string& text) { return QString::fromUtf16(text.data(), static_cast<int>(text.size())); }

// A string value of an open key read into a buffer of `bytes` bytes. The text ends at the size the
// read returned (or at a zero before it); a value of another type or one that does not fit is missing.
bool ReadStringValue(HKEY key, LPCWSTR name, DWORD bytes, std::u16string* text) {
  // One extra character beyond the limit keeps the buffer non-empty and zero-terminated even when
  // the value fills it: 1024 bytes give 513 characters.
  std::vector<char16_t> buffer(bytes / sizeof(char16_t) + 1, u'\0');
  DWORD type = 0;
  DWORD size = bytes;
  // The size goes in as the limit and comes back as the bytes stored. A value that is too long
  // fails here with ERROR_MORE_DATA, and the caller's text stays untouched.
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) != ERROR_SUCCESS)
    return false;
  // REG_EXPAND_SZ is accepted but returned raw, so variables such as %SystemRoot% are not
  // expanded.
  if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
  // The registry does not promise a terminator, so the length comes from the size. "AB" stored
  // with its zero reports 6 bytes, giving 3 characters, and the cut at the first zero leaves 2.
  std::u16string value(buffer.data(), size / sizeof(char16_t));
  const size_t zero = value.find(u'\0');
  if (zero != std::u16string::npos) value.resize(zero);
  *text = std::move(value);
  return true;
}

int DecimalDigits(int value) {
  // Widened before the sign is flipped, because the negative of the smallest int does not fit in
  // an int.
  long long v = value < 0 ? -static_cast<long long>(value) : value;
  // Starts at 1 so that zero counts as one digit. For 250 the loop goes 250, 25, 2 and ends with
  // 3.
  int digits = 1;
  while (v >= 10) {
    v /= 10;
    ++digits;
  }
  return digits;
}

}  // namespace

// Makes a page for the property sheet. The connector, callback and user data are stored before the
// driver page is built, and only page 1 builds its content here.
CZHScannerQTModuleBase::CZHScannerQTModuleBase(QTPropSheetConnector* connector, QWidget* parent, void* userData,
                                               int pageId, HWPropChangeCallback callback)
    : QWidget(parent), CLogClient(u"Base Scanner Driver UI") {
  InitCommon();
  // Animated pop-ups are drawn at Qt's idea of the position, not where the sheet's box moves them.
  QApplication::setEffectEnabled(Qt::UI_AnimateCombo, false);
  m_pConnector = connector;
  m_pHostWidget = parent;
  m_nPageId = pageId;
  m_pfnChangeCallback = callback;
  m_pUserData = userData;
  if (m_nPageId == 1) BuildDriverSettingsPage();
}

// Makes a module outside the numbered pages, marked by page id -1. The timer is single-shot, so
// each start leads to one pass over the queued edits, and starting it again while it runs
// postpones that pass and lets more edits gather.
CZHScannerQTModuleBase::CZHScannerQTModuleBase(QWidget* parent)
    : QWidget(parent), CLogClient(u"Base Scanner Driver UI") {
  InitCommon();
  m_pHostWidget = parent;
  m_nPageId = -1;
  m_tmrSettingsChanged.setSingleShot(true);
  connect(&m_tmrSettingsChanged, &QTimer::timeout, this, &CZHScannerQTModuleBase::OnSettingsChangedTimer);
}

void CZHScannerQTModuleBase::InitCommon() {
  m_ulChanged = 0;
  m_bStoredEmulateWIA = false;
  // GetVersionExW reads the structure size before it fills anything in, so the size must be set
  // first. Major version 6 is Vista and 5 is XP; a failed call counts as older than Vista.
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof(version);
  m_bVistaOrLater = GetVersionExW(&version) && version.dwMajorVersion > 5;
}

// The form object is deleted by hand because it is not a child widget that Qt would clean up. The
// hardware object is shared between pages, so the pointer is only dropped here and not released.
CZHScannerQTModuleBase::~CZHScannerQTModuleBase() {
  delete m_pDriversConfig;
  m_pDriversConfig = nullptr;
  m_pHAL = nullptr;
}

// ---- IZelModuleBase ----

void CZHScannerQTModuleBase::setGuid(QString& identifier) {
  // The order matters: FindDeviceKey compares against the module id, GetDeviceKeyValue needs the
  // path it found, and the folder needs the HAL_MODEL value. For an unknown identifier the path,
  // name and model end up empty.
  m_strModuleId = identifier.toStdU16String();
  m_strDeviceKeyPath = FindDeviceKey();
  m_strFriendlyName = GetDeviceKeyValue(u"FriendlyName");
  m_strHalModel = GetDeviceKeyValue(u"HAL_MODEL");
  // The word is translated at this moment and stored, so the translators must be installed before
  // this call, and a later language change does not reach the title.
  m_strSheetTitle = ToQString(m_strFriendlyName) + QStringLiteral(" ") +
                    QCoreApplication::translate("ZHScannerQTModuleConfigPanel", "Properties");
  m_strSettingsFolder = ModelFolder(m_strHalModel);
}

int CZHScannerQTModuleBase::getModelCount() { return 1; }

QStringList CZHScannerQTModuleBase::getModelList() { return QStringList{m_strModelName}; }

const QString& CZHScannerQTModuleBase::getModelName() { return m_strModelName; }

// Each call allocates a new pixmap that the caller must delete. Index 0 and any number above 6
// fall back to the scanner picture, and a missing resource yields an empty pixmap rather than a
// null pointer.
QPixmap* CZHScannerQTModuleBase::getImage(unsigned index) const {
  const char* path = ":/images/Scanner.png";
  switch (index) {
    case 1:
    case 2:
      path = ":/images/AppIcon2.png";
      break;
    case 3:
      path = ":/images/QZConnector.png";
      break;
    case 4:
      path = ":/images/QZLogo.png";
      break;
    case 5:
      path = ":/images/CalibrateScanner.png";
      break;
    case 6:
      path = ":/images/CleanScanner.png";
      break;
    default:
      break;
  }
  return new QPixmap(QString::fromLatin1(path));
}

bool CZHScannerQTModuleBase::isAvailable() { return true; }

void CZHScannerQTModuleBase::setHostPointer(QWidget* host) { m_pHostWidget = host; }

// ---- IZelModuleScanner ----

const QString& CZHScannerQTModuleBase::getProductName() { return m_strProductName; }
const QString& CZHScannerQTModuleBase::getStyleSheet() { return m_strStyleSheet; }
const QString& CZHScannerQTModuleBase::getFontFamily() { return m_strFontFamily; }
// Plain defaults: the text comes back unchanged and the scanner text is ignored. The two widget
// getters below return null, which callers must expect.
QString CZHScannerQTModuleBase::translateText(QString text) { return text; }
void CZHScannerQTModuleBase::setScannerText(QString) {}
QWidget* CZHScannerQTModuleBase::getAdvancedUI(AdvancedUIID) const { return nullptr; }
QWidget* CZHScannerQTModuleBase::getScannerStatusUI() const { return nullptr; }

// ---- Virtual operations ----

bool CZHScannerQTModuleBase::HasAppsSettings() { return false; }

std::u16string CZHScannerQTModuleBase::GetFileVersion(const std::u16string& path) {
  return GetFileVersionString(path.c_str());
}

// Asks whether the administrators group is enabled in the current token. Under User Account
// Control an administrator who has not elevated gets FALSE here, while IsAdminAccount can still
// answer TRUE.
BOOL CZHScannerQTModuleBase::IsRunningAsAdmin() {
  PSID admins = nullptr;
  if (!AllocateAndInitializeSid(&SECURITY_NT_AUTHORITY, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0,
                                0, 0, 0, 0, 0, &admins))
    return FALSE;
  UniqueSid owner(admins);
  BOOL member = FALSE;
  // A null token makes Windows use the thread's impersonation token, or one derived from the
  // process token when the thread has none.
  if (!CheckTokenMembership(nullptr, admins, &member)) return FALSE;
  return member ? TRUE : FALSE;
}

// Looks for the administrators group in the token's list without checking whether it is enabled,
// so it tells about the account and not about the current rights.
BOOL CZHScannerQTModuleBase::IsAdminAccount() {
  HANDLE token = nullptr;
  // A thread has its own token only while impersonating, so the process token is the usual
  // fallback.
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token) &&
      !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
    return FALSE;
  BOOL result = FALSE;
  DWORD needed = 0;
  // This first call is expected to fail; it only reports how many bytes the group list needs.
  GetTokenInformation(token, TokenGroups, nullptr, 0, &needed);
  // Whole 64-bit words keep the buffer aligned for the pointers inside TOKEN_GROUPS. With 100
  // bytes needed, rounding gives 13 words and the spare one makes 14, or 112 bytes.
  std::vector<std::uint64_t> buffer((needed + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t) + 1);
  PSID admins = nullptr;
  if (needed != 0 &&
      GetTokenInformation(token, TokenGroups, buffer.data(), static_cast<DWORD>(buffer.size() * sizeof(std::uint64_t)),
                          &needed) &&
      AllocateAndInitializeSid(&SECURITY_NT_AUTHORITY, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0,
                               0, 0, 0, 0, &admins)) {
    UniqueSid owner(admins);
    const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(buffer.data());
    for (DWORD i = 0; i < groups->GroupCount && !result; ++i)
      if (EqualSid(groups->Groups[i].Sid, admins)) result = TRUE;
  }
  CloseHandle(token);
  return result;
}

HRESULT CZHScannerQTModuleBase::SendHALControl(LONG controlCode, BSTR xmlIn, BSTR* xmlOut, VARIANT* bufIn,
                                               VARIANT* bufOut) {
  HRESULT hr = S_OK;
  BSTR localOut = nullptr;
  Variant localIn;
  Variant localBufOut;
  // The object therefore receives valid pointers even when the caller wants no output.
  BSTR* out = xmlOut ? xmlOut : &localOut;
  VARIANT* in = bufIn ? bufIn : &localIn;
  VARIANT* bOut = bufOut ? bufOut : &localBufOut;
  CFuncTraceHolder trace(NewFuncTrace(u"SendHALControl"));
  if (trace)
    trace->SetReturnHR(
        &hr, u"lControlCode = [0x%08X], strXMLIn=%s, pstrXMLOut=[0x%08X], pvBufIn=[0x%08X], pvBufOut=[0x%08X]",
        static_cast<DWORD>(controlCode), xmlIn ? static_cast<LPCWSTR>(xmlIn) : u"NULL", Low32(xmlOut), Low32(bufIn),
        Low32(bufOut));
  // The code is assigned as well as returned, so that the trace, which holds the address of hr,
  // sees the failure too.
  if (!m_pHAL) return hr = E_NOINTERFACE;
  try {
    hr = m_pHAL->Control(controlCode, xmlIn, out, in, bOut);
    // Throwing on a failed code sends returned and thrown errors through the same handler and log
    // line.
    ThrowIfFailed(hr);
  } catch (const ComError& error) {
    hr = error.Error();
    if ((_getFeatureFlag() & LEC_Warning) && GetLogObject())
      _LogFmtError(u"SendHALControl Exception caught. Error = 0x%08X, Description: %s", static_cast<DWORD>(hr),
                   error.Description().c_str());
  }
  if (trace) trace->LogParams(u"*pstrXMLOut=[0x%08X]", Low32(*out));
  if (xmlOut == nullptr && localOut != nullptr) {
    Warn(u"SendHALControl losing orphaned XML output: %s", static_cast<LPCWSTR>(localOut));
    SysFreeString(localOut);
  }
  return hr;
}

// Cuts the numbering from the friendly name, together with the character before the hash sign.
// "Scanner #2" has the hash at index 8, is resized to 7 and becomes "Scanner". A hash at index 0
// or 1 leaves the name whole, so the result does not become empty.
std::u16string CZHScannerQTModuleBase::GetFWUpdaterDeviceName() {
  std::u16string name = GetDeviceKeyValue(u"FriendlyName");
  const size_t hash = name.find(u'#');
  if (hash != std::u16string::npos && hash >= 2) name.resize(hash - 1);
  return name;
}

// Only a stored value of 2 gives FALSE. A missing key or value reads as 0 and gives TRUE.
BOOL CZHScannerQTModuleBase::getNotAsking() {
  RegKey key;
  DWORD value = 0;
  if (key.Open(HKEY_CURRENT_USER, u"Software\\Zendrel\\FWUpdater\\" + GetFWUpdaterDeviceName(), KEY_READ) ==
      ERROR_SUCCESS) {
    if (key.QueryDword(u"NotAsking", &value) != ERROR_SUCCESS) value = 0;
  }
  return value != 2 ? TRUE : FALSE;
}

// Writes under the same per-user path that getNotAsking reads, so both must keep using
// GetFWUpdaterDeviceName. The key is created when it does not exist yet.
void CZHScannerQTModuleBase::setNotAsking(LONG value) {
  CFuncTraceHolder trace(NewFuncTrace(u"qsnfwupdater::setNotAsking"));
  if (trace) trace->LogParams(u"Value: %d", value);
  RegKey key;
  if (key.Create(HKEY_CURRENT_USER, u"Software\\Zendrel\\FWUpdater\\" + GetFWUpdaterDeviceName(), KEY_WRITE) ==
      ERROR_SUCCESS)
    key.SetDword(u"NotAsking", static_cast<DWORD>(value));
}

void CZHScannerQTModuleBase::UpdateAppsSettings() {}

// Pads the target with two spaces for each digit its maximum has fewer than the reference.
// Maximums of 1000 and 99 have 4 and 2 digits, so the prefix is 4 spaces. With equal or more
// digits the prefix is left as it was.
void CZHScannerQTModuleBase::AlignSpinBoxPrefix(QSpinBox& reference, QSpinBox& target) {
  const int n = DecimalDigits(reference.maximum()) - DecimalDigits(target.maximum());
  // An int has at most 10 digits, so the difference cannot exceed 9 and the prefix cannot exceed
  // 18 spaces.
  if (2 * n >= 1 && 2 * n <= 18) target.setPrefix(QString(2 * n, QLatin1Char(' ')));
}

// ---- Device key ----

std::u16string CZHScannerQTModuleBase::FindDeviceKey() {
  // Walks the subkeys of the image class and returns the path of the first one whose HAL_CLSID
  // equals the module id. The comparison is exact, including upper and lower case. No match gives
  // an empty path, which GetDeviceKeyValue treats as no device.
  RegKey classKey;
  if (classKey.Open(HKEY_LOCAL_MACHINE, kImageClassKey, KEY_READ) != ERROR_SUCCESS) return {};
  for (DWORD index = 0;; ++index) {
    char16_t name[256] = {};
    DWORD cch = 256;
    if (RegEnumKeyExW(classKey.get(), index, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    RegKey sub;
    if (sub.Open(classKey.get(), name, KEY_READ) != ERROR_SUCCESS) break;
    std::u16string clsid;
    // Entries without a readable HAL_CLSID are passed over, since the class also holds other
    // subkeys.
    if (!ReadStringValue(sub.get(), u"HAL_CLSID", 1024, &clsid)) continue;
    if (clsid == m_strModuleId) return ImageDeviceKey(name);
  }
  return {};
}

// Opens the key afresh on each call, so it returns the current value. A missing device, key or
// value gives an empty string, the same as a value that is stored empty.
std::u16string CZHScannerQTModuleBase::GetDeviceKeyValue(const std::u16string& name) {
  if (m_strDeviceKeyPath.empty()) return {};
  RegKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, m_strDeviceKeyPath, KEY_READ) != ERROR_SUCCESS) return {};
  std::u16string value;
  if (!ReadStringValue(key.get(), name.c_str(), 1024, &value)) return {};
  return value;
}

// Unlike FindDeviceKey, this does not stop at the first match: several entries can carry the same
// HAL_CLSID, and one with a non-empty CombineWith is enough for true.
bool CZHScannerQTModuleBase::ReadCombineWith() {
  RegKey classKey;
  if (classKey.Open(HKEY_LOCAL_MACHINE, kImageClassKey, KEY_READ) != ERROR_SUCCESS) return false;
  for (DWORD index = 0;; ++index) {
    char16_t name[261] = {};
    DWORD cch = 261;
    if (RegEnumKeyExW(classKey.get(), index, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    RegKey sub;
    if (sub.Open(classKey.get(), name, KEY_READ) != ERROR_SUCCESS) continue;
    std::u16string clsid;
    if (!ReadStringValue(sub.get(), u"HAL_CLSID", 1024, &clsid) || clsid != m_strModuleId) continue;
    std::u16string combine;
    if (ReadStringValue(sub.get(), u"CombineWith", 1024, &combine) && !combine.empty()) return true;
  }
  return false;
}

// ---- "HWProps.ini" ----

std::u16string CZHScannerQTModuleBase::ModelFolder(const std::u16string& model) {
  std::u16string folder;
  GetProgramFilesX86Folder(model, folder);
  return folder;
}

// Joined without a separator, so one of the two parts must supply it. The folder is filled by
// setGuid, which therefore has to run before any ini access.
std::u16string CZHScannerQTModuleBase::HWPropsPath() const { return m_strSettingsFolder + kHWPropsFileName; }

namespace {

// The profile functions store Unicode text only in a file that begins with FF FE.
void EnsureUnicodeProfile(const std::u16string& path) {
  // A file that already has content is left alone, so its encoding does not change. Only a
  // missing, empty or unreadable one goes on to get the mark.
  std::string bytes;
  if (ReadWholeFile(path, &bytes) && !bytes.empty()) return;
  StreamFile file;
  if (file.Open(path, u"ab")) {
    file.WriteBytes("\xFF\xFE", 2);
    file.Close();
  }
}

}  // namespace

LONG CZHScannerQTModuleBase::GetHWPropsInt(const std::u16string& key, LONG defaultValue,
                                           const std::u16string& section) {
  // The profile function returns an unsigned number; the cast restores the sign, so a default of
  // -1 comes back as -1.
  return static_cast<LONG>(
      GetPrivateProfileIntW(section.c_str(), key.c_str(), defaultValue, HWPropsPath().c_str()));
}

std::u16string CZHScannerQTModuleBase::GetHWPropsString(const std::u16string& key, const std::u16string& defaultValue,
                                                        const std::u16string& section) {
  std::vector<char16_t> buffer(1024, u'\0');
  // The count excludes the terminator, so the string has its exact length. Values longer than 1023
  // characters are cut.
  const DWORD n = GetPrivateProfileStringW(section.c_str(), key.c_str(), defaultValue.c_str(), buffer.data(),
                                           static_cast<DWORD>(buffer.size()), HWPropsPath().c_str());
  return std::u16string(buffer.data(), n);
}

// Writes to the TWAIN section only, so GetHWPropsInt must be asked for that section to read the
// value back.
bool CZHScannerQTModuleBase::SetHWPropsInt(const std::u16string& key, LONG value) {
  const std::string digits = std::to_string(value);
  // Digits and a minus sign are plain ASCII, so each char can be widened on its own.
  return SetHWPropsString(key, std::u16string(digits.begin(), digits.end()), u"TWAIN");
}

bool CZHScannerQTModuleBase::SetHWPropsString(const std::u16string& key, const std::u16string& value,
                                              const std::u16string& section) {
  const std::u16string path = HWPropsPath();
  // Must come before the write: the profile function does not change the encoding of a file, and
  // would otherwise create one that loses characters outside the ANSI code page.
  EnsureUnicodeProfile(path);
  return WritePrivateProfileStringW(section.c_str(), key.c_str(), value.c_str(), path.c_str()) != FALSE;
}

// ---- Supported-settings edits ----

HRESULT CZHScannerQTModuleBase::SetEnumSetting(const std::u16string& itemXPath, const QMap<QString, bool>& values,
                                               bool notify) {
  BStr supported;
  // Any code other than S_OK stops here, including success codes such as S_FALSE.
  HRESULT hr = SendHALControl(QSNHAL_CC_GET_SUPPORTED, nullptr, supported.Out(), nullptr, nullptr);
  if (hr != S_OK) return hr;
  MSXML6StoreSTL store;
  // An unreadable answer must not count as a change made.
  if (supported.IsNull() || !store.ParseXML(supported.Get()) || !store.SeekRootNode()) return E_FAIL;
  for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
    // Selects the value by its text: for the key Duplex the path ends in /Enum/Value[.='Duplex'].
    const std::u16string path = itemXPath + u"/Enum/Value[.='" + it.key().toStdU16String() + u"']";
    if (!store.SetContext(path.c_str())) return E_FAIL;
    if (!store.SetAttribute(u"IsCurrent", it.value() ? u"true" : u"false")) return E_FAIL;
  }
  std::u16string xml;
  if (!store.GetXML(xml)) return E_FAIL;
  BStr document(xml);
  hr = SendHALControl(QSNHAL_CC_SET_CURRENT, document, nullptr, nullptr, nullptr);
  // Listeners are told only after the device has accepted the document.
  if (hr == S_OK && notify) moduleSettingsHaveChanged(this);
  return hr;
}

void CZHScannerQTModuleBase::OnSettingsChangedTimer() {
  BStr supported;
  // Fetched before the queue is touched, so when the device does not answer the edits stay queued
  // for a later pass.
  if (SendHALControl(QSNHAL_CC_GET_SUPPORTED, nullptr, supported.Out(), nullptr, nullptr) != S_OK) return;
  MSXML6StoreSTL store;
  if (supported.IsNull() || !store.ParseXML(supported.Get())) return;
  int changes = 0;
  while (!m_queSettings.empty()) {
    // Copied before the pop, because removing the entry would leave a reference dangling.
    const SettingsEdit edit = m_queSettings.front();
    m_queSettings.pop_front();
    // An edit whose path matches nothing is dropped, and the rest still go ahead.
    if (!store.SetContext(edit.xpath.c_str())) continue;
    do {
      // An empty attribute name means the edit replaces the node's text. The loop applies it to
      // every node the path matches.
      const bool ok = edit.attribute.empty() ? store.SetCurrentNodeText(edit.value.c_str())
                                             : store.SetAttribute(edit.attribute.c_str(), edit.value.c_str());
      if (ok) ++changes;
    } while (store.SeekNext());
  }
  // Without a successful edit nothing is sent, which spares the device a needless write and
  // listeners a false notice.
  if (changes == 0) return;
  std::u16string xml;
  if (!store.GetXML(xml)) return;
  BStr document(xml);
  if (SendHALControl(QSNHAL_CC_SET_CURRENT, document, nullptr, nullptr, nullptr) == S_OK)
    moduleSettingsHaveChanged(this);
}

// ---- Change notification ----

void CZHScannerQTModuleBase::NotifyPageChanged() {
  // Without a host callback nobody can be told, and the changed mark is not set either.
  if (m_pfnChangeCallback == nullptr) return;
  m_ulChanged = 1;
  m_pfnChangeCallback(m_pUserData, 1);
}

// These slots ignore the new state and only report that something changed. Their names follow the
// pattern Qt's connectSlotsByName matches, so a slot and its widget should be renamed together.
void CZHScannerQTModuleBase::on_m_chkDriversDefaultWIAUI_stateChanged(int) { NotifyPageChanged(); }
void CZHScannerQTModuleBase::on_m_chkDriversTWAINAutoXfer_stateChanged(int) { NotifyPageChanged(); }
void CZHScannerQTModuleBase::on_m_chkDriversTWAINAutoClose_stateChanged(int) { NotifyPageChanged(); }
void CZHScannerQTModuleBase::on_m_chkDriversTWAINForceUILess_stateChanged(int) { NotifyPageChanged(); }
void CZHScannerQTModuleBase::on_m_chkDriversTWAINProfileOverrides_stateChanged(int) { NotifyPageChanged(); }
void CZHScannerQTModuleBase::on_m_chkDriversTWAINEndUserCompression_stateChanged(int) { NotifyPageChanged(); }
void CZHScannerQTModuleBase::on_m_chkDriversTWAINRememberCompression_stateChanged(int) { NotifyPageChanged(); }
void CZHScannerQTModuleBase::on_m_chkDriversTWAINFailOpenNotPresent_stateChanged(int) { NotifyPageChanged(); }
void CZHScannerQTModuleBase::on_m_chkDriversTWAINTopmost_stateChanged(int) { NotifyPageChanged(); }
void CZHScannerQTModuleBase::on_m_chkDriversTWAINUnsupportedErr_stateChanged(int) { NotifyPageChanged(); }
void CZHScannerQTModuleBase::on_m_chkDriversLock_stateChanged(int) { NotifyPageChanged(); }
void CZHScannerQTModuleBase::on_m_chkDriversTWAINSuppressEnableDSFailure_stateChanged(int) { NotifyPageChanged(); }
void CZHScannerQTModuleBase::on_m_cbxDriversProfile_currentIndexChanged(int) { NotifyPageChanged(); }

// ---- Widgets and programs ----

void CZHScannerQTModuleBase::AdjustSizeRecursive(QWidget* widget) {
  if (widget == nullptr) return;
  // findChildren already descends through all levels. The widget itself comes last, so that its
  // size is worked out from the resized children.
  const QList<QWidget*> children = widget->findChildren<QWidget*>();
  for (QWidget* child : children) child->adjustSize();
  widget->adjustSize();
}

// Starts a program and waits for it up to a limit. The result is the CreateProcessW error when the
// start fails, otherwise the exit code, or the wait result if the exit code cannot be read.
DWORD RunProgramAndWait(const std::u16string& programPath, const std::u16string& workingFolder,
                        const std::u16string& arguments, DWORD creationFlags, int timeoutSeconds,
                        HANDLE* stillRunning) {
  // A writable buffer is needed because CreateProcessW may modify the command line in place.
  std::vector<char16_t> commandLine;
  try {
    const size_t slash = programPath.rfind(u'\\');
    // The command line starts with the bare file name, while the full path goes in separately.
    // "C:\Tools\Upd.exe" with "/s" becomes "Upd.exe /s"; the space is added only when the
    // arguments lack one.
    std::u16string text = slash == std::u16string::npos ? programPath : programPath.substr(slash + 1);
    if (!arguments.empty() && arguments.front() != u' ') text += u' ';
    text += arguments;
    commandLine.assign(text.begin(), text.end());
    commandLine.push_back(u'\0');
  } catch (const std::bad_alloc&) {
    return 1;
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(programPath.c_str(), commandLine.data(), nullptr, nullptr, FALSE, creationFlags, nullptr,
                      workingFolder.c_str(), &startup, &process))
    return GetLastError();
  const DWORD waited =
      WaitWithMessageLoop(process.hProcess, timeoutSeconds == -1 ? INFINITE : static_cast<DWORD>(timeoutSeconds) * 1000);
  DWORD exitCode = 0;
  const DWORD result = GetExitCodeProcess(process.hProcess, &exitCode) ? exitCode : waited;
  CloseHandle(process.hThread);
  // On a timeout the process keeps running and its handle passes to the caller, who must close it.
  // In other cases stillRunning is not written, so the caller should set it to null beforehand.
  if (stillRunning != nullptr && result == STILL_ACTIVE)
    *stillRunning = process.hProcess;
  else
    CloseHandle(process.hProcess);
  return result;
}
