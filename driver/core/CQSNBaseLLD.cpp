/*
 * Gathers a device's identity and version texts from the registry and file versions while the
 * object is built. Afterwards it answers two control codes from kept members, sending nothing to
 * the scanner, and turns error codes into a result document. Derived drivers change the wording by
 * overriding GetLastErrorString, which GetErrorDescription falls back on.
 */
#include "CQSNBaseLLD.h"

#include <cstring>

#include "ExportLayer.h"
#include "RegistryText.h"
#include "ScannerErrors.h"
#include "common/FuncTraceHolder.h"
#include "common/SystemQueries.h"
#include "platform/loader.h"
#include "platform/mapping.h"
#include "tt35ld/LLD_CC.h"
#include "tt35sdk/ImageClassKey.h"

using namespace platform;

HardwareTimeouts& ProcessHardwareTimeouts() {
  static HardwareTimeouts ranges;
  return ranges;
}

CQSNBaseLLD::CQSNBaseLLD(std::u16string devicePath)
    : CLogClient(u"QSN Base LLD"), m_strDevicePath(std::move(devicePath)) {
  // A 32-bit process on 64-bit Windows is told x86 here, so the path chosen follows the process,
  // not the machine.
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  const bool wide = info.wProcessorArchitecture == 9 /* AMD64 */ || info.wProcessorArchitecture == 6 /* IA64 */;
  const std::u16string dsPath = ReadDeviceClassValue(wide ? u"TWAIN_64_PATH" : u"TWAIN_DS_PATH", m_strDevicePath);
  m_strDSVersion = GetFileVersionString(dsPath.c_str());

  m_strFriendlyName = ReadDeviceClassValue(u"FriendlyName", m_strDevicePath);
  m_strModelName = ReadDeviceClassValue(u"HAL_MODEL", m_strDevicePath);

  char16_t modulePath[1024] = {};
  DWORD length = GetModuleFileNameW(LLDModule(), modulePath, 1024);
  // A result of 1024 means the path was cut off and 0 that the call failed; both leave the default
  // version text.
  if (length > 0 && length < 1024) {
    std::u16string name(modulePath, length);
    std::size_t slash = name.rfind(u'\\');
    if (slash != std::u16string::npos) name.erase(0, slash + 1);
    m_strDriverVersion = GetFileVersionString(name.c_str());
  }
}

// Closing a semaphore handle does not give its count back, so a reservation must be released
// before this runs.
CQSNBaseLLD::~CQSNBaseLLD() {
  if (m_hScannerSemaphore != nullptr) CloseHandle(m_hScannerSemaphore);
  if (m_hWakeupEvent != nullptr) CloseHandle(m_hWakeupEvent);
}

std::u16string CQSNBaseLLD::ReadDeviceClassValue(LPCWSTR valueName, const std::u16string& devicePath) {
  RegKey classKey;
  if (classKey.Open(HKEY_LOCAL_MACHINE, kImageClassKey, KEY_READ) != ERROR_SUCCESS) return {};
  for (DWORD index = 0;; ++index) {
    char16_t name[256] = {};
    // Holds the room on entry and the name's length on return, so it is set anew for each subkey.
    DWORD nameLength = 256;
    if (RegEnumKeyExW(classKey.get(), index, name, &nameLength, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS)
      return {};
    RegKey subKey;
    if (subKey.Open(classKey.get(), std::u16string_view(name, nameLength), KEY_READ) != ERROR_SUCCESS) return {};
    std::u16string symbolicName;
    if (!QueryRegistryText(subKey.get(), u"SymbolicName", 1024, &symbolicName)) continue;
    // The match is exact, case included, and the first one ends the search even if it lacks the
    // value.
    if (symbolicName != devicePath) continue;
    std::u16string value;
    if (!QueryRegistryText(subKey.get(), valueName, 1024, &value)) value.clear();
    return value;
  }
}

LLDError CQSNBaseLLD::DoControlCode(DWORD controlCode, LPCWSTR, BSTR* textResult, void*, ULONGLONG,
                                    void* outBuffer, ULONGLONG* outSize) {
  switch (controlCode) {
    case LLD_CC_GET_FIRMWARE_VERSION:
      return GetFirmwareVersion(textResult);
    case LLD_CC_GET_BACKGROUND_DATA:
      return GetBackgroundData(outBuffer, outSize, textResult);
    default:
      return LLDERR_NOT_IMPLEMENTED;
  }
}

LLDError CQSNBaseLLD::Read(BYTE*, ULONGLONG*, BSTR*, DWORD*) { return LLDERR_NOT_IMPLEMENTED; }

LLDError CQSNBaseLLD::RefuseState(LPCWSTR format) {
  Error(format, static_cast<int>(m_ulStatus));
  return LLDERR_WRONG_SEQUENCE;
}

LLDError CQSNBaseLLD::GetFirmwareVersion(BSTR* textResult) {
  if (textResult != nullptr) *textResult = SysAllocString(m_strFirmwareVersion.c_str());
  return LLDERR_OK;
}

LLDError CQSNBaseLLD::GetBackgroundData(void* outBuffer, ULONGLONG* outSize, BSTR* textResult) {
  // The trace is given this variable's address, so the error returns assign it first; being
  // declared earlier, it outlives the trace.
  LLDError result = LLDERR_OK;
  CFuncTraceHolder trace(Trace(u"GetBackgroundData"));
  if (trace)
    trace->SetReturnDword(&result, u"pOut = 0x%X, *pstOutBuffSize = %d", Low32(outBuffer),
                          outSize != nullptr ? static_cast<int>(*outSize) : 0);
  if (m_bstrBackground.IsNull() || m_abBackground.empty() || m_dwBackgroundLength == 0) {
    Error(u"GetBackgroundData failed because ");
    return result = LLDERR_WRONG_SEQUENCE;
  }
  if (outBuffer == nullptr || outSize == nullptr) return result = LLDERR_INVALID_PARAMETER;
  // The caller's room is saved because *outSize then takes the needed length, even on refusal.
  // With 5000 bytes kept and room for 4096, nothing is copied, *outSize becomes 5000 and the
  // caller can repeat the call with enough room.
  const ULONGLONG capacity = *outSize;
  *outSize = m_dwBackgroundLength;
  if (capacity < m_dwBackgroundLength) {
    Error(u"GetBackgroundData failed because ");
    return result = LLDERR_INVALID_PARAMETER;
  }
  std::memcpy(outBuffer, m_abBackground.data(), m_dwBackgroundLength);
  if (textResult != nullptr) *textResult = m_bstrBackground.Copy();
  return result;
}

// On success the caller owns the new BSTR; on failure textResult stays as it was.
bool CQSNBaseLLD::GetXMLfromResources(BSTR* textResult, WORD resourceId) {
  BSTR text = LoadXmlResource(resourceId);
  if (text == nullptr) return false;
  *textResult = text;
  return true;
}

std::u16string CQSNBaseLLD::GetLastErrorString(LLDError code) {
  LLDError result = code;
  CFuncTraceHolder trace(Trace(u"GetLastErrorString"));
  if (trace) trace->SetReturnDword(&result, u"ErrorCode = 0x%X", code);
  return u"Unknown Error Code";
}

namespace {

// Null both for an unknown code and for an entry without driver text.
LPCWSTR DriverErrorText(LLDError code) {
  const LLDErrorEntry* entry = FindLLDError(code);
  return entry != nullptr ? entry->driverText : nullptr;
}

// Codes with the top bit set come out negative: 0x80004005 gives -2147467259.
std::u16string SignedDecimal(LLDError code) {
  const std::string digits = std::to_string(static_cast<std::int32_t>(code));
  return std::u16string(digits.begin(), digits.end());
}

}  // namespace

// Hides the Win32 function of the same name inside the class, so members that want the system
// error must write platform::GetLastError.
std::u16string CQSNBaseLLD::GetLastError(LLDError code) {
  LLDError traced = code;
  CFuncTraceHolder trace(Trace(u"GetLastError"));
  if (trace) trace->SetReturnDword(&traced, u"error = %d", code);
  return u"<Result><ErrorCode>" + SignedDecimal(code) + u"</ErrorCode><Description>" + GetErrorDescription(code) +
         u"</Description></Result>";
}

std::u16string CQSNBaseLLD::GetErrorDescription(LLDError code) {
  LPCWSTR own = DriverErrorText(code);
  return own != nullptr ? std::u16string(own) : GetLastErrorString(code);
}
