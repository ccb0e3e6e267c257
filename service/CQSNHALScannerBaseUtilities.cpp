// Registry and named-event utilities of the scanner object, and the firmware-version check.
#include "CQSNHALScannerBase.h"

#include "ScannerProcessState.h"
#include "common/ScopedCriticalSection.h"
#include "platform/named.h"
#include "platform/registry.h"
#include "platform/time.h"
#include "tt35ld/LLD_CC.h"

using namespace platform;

namespace {

// Reads model settings from the registry, works with named events and compares firmware versions.
// The registry readers use the 32-bit view and treat a missing key or value as 0.
// IsPeriodicEventDue and IsFirmwareForUpdate share process-wide state, guarded by periodicLock and
// connectLock respectively, so their results can depend on calls made through other scanner
// objects.
constexpr char16_t kModelKeyPrefix[] = u"Software\\Zendrel\\";

// UTC milliseconds of the system clock.
ULONGLONG NowMs() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  // A FILETIME counts steps of 100 ns in two halves, so 10000 of them make a millisecond.
  const ULONGLONG ticks = (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return ticks / 10000;
}

}  // namespace

DWORD CQSNHALScannerBase::GetDisableButtons(const std::u16string& modelName) {
  RegKey key;
  DWORD value = 0;
  if (key.Open(HKEY_LOCAL_MACHINE, kModelKeyPrefix + modelName, KEY_QUERY_VALUE | KEY_WOW64_32KEY) != ERROR_SUCCESS)
    return 0;
  if (key.QueryDword(u"DisableButtons", &value) != ERROR_SUCCESS) return 0;
  return value;
}

bool CQSNHALScannerBase::GetSleepTimeRange(const std::u16string& modelName, DWORD* extended, DWORD* maximum) {
  DWORD ext = 0, max = 0, min = 0;
  RegKey key;
  bool ok = key.Open(HKEY_LOCAL_MACHINE, kModelKeyPrefix + modelName + u"\\SleepTime",
                     KEY_QUERY_VALUE | KEY_WOW64_32KEY) == ERROR_SUCCESS;
  ok = ok && key.QueryDword(u"ExtendedSleepTime", &ext) == ERROR_SUCCESS;
  ok = ok && key.QueryDword(u"Max", &max) == ERROR_SUCCESS;
  ok = ok && key.QueryDword(u"Min", &min) == ERROR_SUCCESS;
  // The extended time counts only when all three values exist and Min equals Max. Min 15, Max 15,
  // extended 60 gives 60 and true; with Min 5 the result is 0 and false, while *maximum is still
  // 15.
  if (!ok || min != max) ext = 0;
  if (extended) *extended = ext;
  if (maximum) *maximum = max;
  return ext != 0;
}

DWORD CQSNHALScannerBase::ConsumeNamedEvent(const std::u16string& eventName) {
  if (HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, eventName.c_str())) {
    // A wait of 0 ms returns at once and, on an auto-reset event, clears the signal. The method
    // returns 1 even when there is no such event.
    WaitForSingleObject(event, 0);
    CloseHandle(event);
  }
  return 1;
}

DWORD CQSNHALScannerBase::SignalNamedEvent(const std::u16string& eventName) {
  if (HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, eventName.c_str())) {
    SetEvent(event);
    CloseHandle(event);
  }
  return 1;
}

bool CQSNHALScannerBase::IsPeriodicEventDue(const std::u16string& eventName, DWORD intervalA, DWORD intervalB) {
  // Zero would divide by zero in the remainder below, and A smaller than B would wrap the unsigned
  // difference.
  if (intervalA == 0 || intervalB == 0 || intervalA < intervalB) return false;
  HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, eventName.c_str());
  if (event == nullptr) return false;
  const bool set = WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
  CloseHandle(event);

  ScannerProcessState& shared = TheScannerProcessState();
  std::lock_guard<std::mutex> hold(shared.periodicLock);
  const ULONGLONG now = NowMs();
  // The first call in the process that gets this far is due whatever the state of the event, and
  // it starts both clocks.
  if (!shared.periodicStarted) {
    shared.periodicStarted = true;
    shared.periodicFirst = shared.periodicLast = now;
    return true;
  }
  // A set event restarts both clocks, and nothing is due this time.
  if (set) {
    shared.periodicFirst = shared.periodicLast = now;
    return false;
  }
  ULONGLONG c = static_cast<ULONGLONG>(intervalA % intervalB) * 60000;
  // When B divides A evenly, half of B is the spacing: A 60 and B 30 give 15 minutes.
  if (c == 0) c = static_cast<ULONGLONG>(intervalB) * 60000 / 2;
  // With A 60 and B 25 the remainder gives a spacing of 10 minutes and a window of 5 + 35 = 40.
  // The event is due when over 10 minutes have passed since the last time and fewer than 40 since
  // the first.
  const ULONGLONG window = c / 2 + static_cast<ULONGLONG>(intervalA - intervalB) * 60000;
  // Unsigned differences: a clock set back gives a huge "since last" and "since first".
  if (now - shared.periodicLast > c && now - shared.periodicFirst < window) {
    shared.periodicLast = now;
    return true;
  }
  return false;
}

bool CQSNHALScannerBase::IsFirmwareForUpdate() {
  ScannerProcessState& shared = TheScannerProcessState();
  EnterCriticalSection(&shared.connectLock);
  ScopedCriticalSection hold(&shared.connectLock);

  void* temporary = nullptr;
  void* handle = m_pvDevHandle;
  if (!m_bScannerOpened) {
    // With the scanner closed, a handle is opened just for this check and closed at the end; an
    // open scanner's own handle is left alone.
    if (!OpenDriverHandle(&temporary)) return false;
    handle = temporary;
  }

  std::u16string defaultVersion, firmwareVersion;
  BSTR supported = nullptr;
  if (CallLLD(handle, LLD_CC_GET_SUPPORTED, nullptr, &supported, nullptr, 0, nullptr, nullptr) == 1 &&
      supported != nullptr) {
    MSXML6StoreSTL store;
    store.Initialize();
    // Without permission to update, both versions stay empty and the answer is false.
    if (store.ParseXML(supported) && store.SeekRootNode() && store.GetInt(u"/.//HardwareSettings/CanUpdateFirmware", 0) != 0) {
      store.GetString(u"/.//HardwareSettings/DefaultFirmwareVersion", defaultVersion);
      store.GetString(u"/.//HardwareSettings/FirmwareVersion", firmwareVersion);
    }
  }
  SysFreeString(supported);

  // Makes the version comparable as text: "1a05T" becomes "1.050", which sorts before a default of
  // "1.100", so an update is due.
  if (size_t a = firmwareVersion.find(u'a'); a != std::u16string::npos) firmwareVersion[a] = u'.';
  if (size_t t = firmwareVersion.find(u'T'); t != std::u16string::npos) firmwareVersion[t] = u'0';
  // char16_t compares as unsigned 16-bit; a prefix sorts first.
  const bool update = !firmwareVersion.empty() && !defaultVersion.empty() && firmwareVersion < defaultVersion;
  Info(u"IsFirmwareForUpdate strBinVersion %s, strFWVersion %s, bRet %d", defaultVersion.c_str(),
          firmwareVersion.c_str(), static_cast<int>(update));

  if (temporary != nullptr) CallLLD(temporary, LLD_CC_CLOSE, nullptr, nullptr, nullptr, 0, nullptr, nullptr);
  return update;
}
