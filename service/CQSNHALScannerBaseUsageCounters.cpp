// Usage counters of the scanner's information document copied into the registry under its serial
// number, for tools that read them without the scanner.
#include <string>

#include "CQSNHALScannerBase.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "tt35ld/LLD_CC.h"

using namespace platform;

namespace {

constexpr const char16_t* kCounterNames[] = {
    u"PadScanCount",         u"SeparationRollerScanCount", u"RollerScanCount", u"ADFCount",
    u"ClearRollerScanCount", u"ADFSimplexCount",           u"ADFDuplexCount",  u"ADFMultifeedCount",
    u"ADFJamCount",          u"FlatbedScanCount",
};
// Writes of one counter before the update gives up on it (a busy registry answers the next one).
constexpr int kCounterWriteAttempts = 3;
constexpr char16_t kSerialStart[] = u"<SerialNumber><![CDATA[";
constexpr char16_t kSerialEnd[] = u"]]></SerialNumber>";

// The leading digits after the name's first occurrence and one more character (the tag's ">").
DWORD CounterValue(const std::u16string& text, const std::u16string& name) {
  const size_t at = text.find(name);
  if (at == std::u16string::npos) return 0;
  const size_t value = at + name.size() + 1;
  if (value >= text.size()) return 0;
  return static_cast<DWORD>(_wtoi(text.c_str() + value));
}

std::u16string SerialNumberOf(const std::u16string& text) {
  const size_t start = text.find(kSerialStart);
  if (start == std::u16string::npos) return {};
  const size_t from = start + std::char_traits<char16_t>::length(kSerialStart);
  const size_t end = text.find(kSerialEnd, from);
  if (end == std::u16string::npos) return {};
  return text.substr(from, end - from);
}

}  // namespace

DWORD CQSNHALScannerBase::UpdateUsageCounters(void* devHandle) {
  if (!m_bUpdateCountersInRegistry) return 1;
  BSTR info = nullptr;
  const BOOL ok = CallLLD(devHandle, LLD_CC_INFO, u"", &info, nullptr, 0, nullptr, nullptr);
  std::u16string text;
  if (info != nullptr) text.assign(info, SysStringLen(info));
  SysFreeString(info);
  if (ok != 1 || text.empty()) return 1;

  const std::u16string serial = SerialNumberOf(text);
  std::u16string keyPath = u"Software\\Zendrel\\" + GetModelShortName() + u"\\Info";
  if (!serial.empty()) keyPath += u"\\" + serial;
  HKEY key = nullptr;
  const LONG opened = RegCreateKeyW(HKEY_LOCAL_MACHINE, keyPath.c_str(), &key);
  if (opened != ERROR_SUCCESS) {
    Error(u"UpdateUsageCounters cannot open %s: error %d; the next update tries again", keyPath.c_str(),
          static_cast<int>(opened));
    return 1;
  }
  for (const char16_t* name : kCounterNames) {
    const DWORD value = CounterValue(text, name);
    DWORD present = 0xFFFFFFFFu, type = 0, size = sizeof present;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&present), &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof present)
      present = 0xFFFFFFFFu;
    if (present == value) continue;
    // A value that differs from the scanner's is written again at every update until it holds.
    LONG written = ERROR_SUCCESS;
    for (int attempt = 0; attempt < kCounterWriteAttempts; ++attempt) {
      written = RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
      if (written == ERROR_SUCCESS) break;
    }
    if (written != ERROR_SUCCESS)
      Error(u"UpdateUsageCounters cannot write %s (%u): error %d; the next update tries again", name, value,
            static_cast<int>(written));
  }
  RegCloseKey(key);
  return 1;
}
