// The poll scanner's button thread: twice a second it takes the driver lock, refreshes the display
// screens, asks the driver for its Buttons document and unlocks, then hands a press to the
// scan-button application. At its start it brings "DFD_Skip" in step with the supported settings
// and creates the settings-changed event.
#include <cstring>

#include "ButtonPress.h"
#include "CQSNHALScanner.h"
#include "SettingsChangedEvent.h"
#include "common/MSXML6StoreSTL.h"
#include "platform/com.h"
#include "platform/registry.h"
#include "platform/sync.h"
#include "platform/time.h"
#include "tt35ld/LLD_CC.h"

using namespace platform;

namespace {

// Polls the driver for button presses on the worker thread. ScannerThreadProc does the set-up,
// reports that it has started and then calls RunButtonCycle until the stop event is set; each
// round returns the wait before the next. The lock flag, the discard mark and the first-cycle mark
// live on the thread's stack and pass between rounds by pointer. The thread works with the
// object's m_pvDevHandle, so that handle must stay open until the thread has ended.
constexpr DWORD kCycleMs = 500;
constexpr DWORD kAfterPressMs = 2000;
constexpr DWORD kNoHandleSleepMs = 100;
constexpr DWORD kLockTimeoutMs = 500;
constexpr DWORD kDfdSkipMissing = 0xFFFF;
constexpr char16_t kDfdSkip[] = u"DFD_Skip";
constexpr char16_t kDfdButtonPath[] = u"//Item[@ID=\"Button7\"]";

// The driver's text result, owned here.
struct DriverText {
  BSTR text = nullptr;
  ~DriverText() { SysFreeString(text); }
  std::u16string Str() const { return text ? std::u16string(text, SysStringLen(text)) : std::u16string(); }
};

}  // namespace

void CQSNHALScanner::UpdateDfdSkip(const std::u16string& deviceKeyPath) {
  if (deviceKeyPath.empty()) return;
  RegKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, deviceKeyPath, KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE) != ERROR_SUCCESS)
    return;
  // This marker differs from both 0 and 1, so a missing value is always written below.
  DWORD stored = kDfdSkipMissing;
  if (key.QueryDword(kDfdSkip, &stored) != ERROR_SUCCESS) stored = kDfdSkipMissing;

  DWORD present = 0;
  DriverText supported;
  if (CallLLD(m_pvDevHandle, LLD_CC_GET_SUPPORTED, nullptr, &supported.text, nullptr, 0, nullptr, nullptr) == 1 &&
      supported.text != nullptr) {
    MSXML6StoreSTL store;
    const std::u16string xml = supported.Str();
    // Only a document that contains the Button7 item gives 1; a failed driver call or unreadable
    // XML counts as 0.
    if (store.Initialize() && store.ParseXML(xml.c_str()) && store.SeekRootNode() && store.SetContext(kDfdButtonPath))
      present = 1;
  }
  if (present != stored) key.SetDword(kDfdSkip, present);
}

DWORD CQSNHALScanner::ScannerThreadProc(void*) {
  // Stays false during the set-up and becomes true just before the started event, after which
  // StartThread reads it.
  m_bThreadRunning = false;
  bool firstCycle = true;
  ResetLcdCache();
  const HRESULT co = CoInitialize(nullptr);

  const std::u16string keyPath = m_pParent ? m_pParent->DeviceKeyPath() : std::u16string();
  UpdateDfdSkip(keyPath);
  if (!m_hSettingsChanged) m_hSettingsChanged.reset(CreateSettingsChangedEvent());
  // Read once, so a changed registry value takes effect only when the thread starts again.
  const DWORD disableMask = GetDisableButtons(GetModelShortName());
  if (m_pParent != nullptr) m_pParent->SweepDeadClients();
  m_bThreadRunning = true;
  SetEvent(m_hThreadStartedEvent);

  DWORD lockFlag = 0;
  bool discard = false;
  DWORD wait = kCycleMs;
  // Waiting on the stop event instead of sleeping lets a stop end even the long pause after a
  // press at once.
  while (WaitForSingleObject(m_hThreadStopEvent, wait) == WAIT_TIMEOUT) {
    const std::u16string friendlyName = m_pParent ? m_pParent->DeviceFriendlyName() : std::u16string();
    wait = RunButtonCycle(disableMask, &lockFlag, &discard, &firstCycle, friendlyName);
  }

  SetEvent(m_hThreadStartedEvent);
  if (SUCCEEDED(co)) CoUninitialize();
  return 0;
}

DWORD CQSNHALScanner::RunButtonCycle(DWORD disableMask, DWORD* lockFlag, bool* discard, bool* firstCycle,
                                     const std::u16string& friendlyName) {
  if (m_pvDevHandle == nullptr) {
    // Adds to the normal wait, so rounds without a handle are 600 ms apart.
    Sleep(kNoHandleSleepMs);
    *lockFlag = 0;
    return kCycleMs;
  }
  if (!m_bButtonPolling) {
    *discard = true;
    return kCycleMs;
  }
  if (!m_bScannerOpened) return kCycleMs;

  // The second number is 0 until a lock has succeeded, and again after a round without a handle;
  // otherwise it is 1.
  DWORD lockInput[2] = {kLockTimeoutMs, *lockFlag};
  if (CallLLD(m_pvDevHandle, LLD_CC_LOCK_SCANNER, nullptr, nullptr, lockInput, sizeof lockInput, nullptr, nullptr) !=
      1) {
    // The discard mark is left as it is, so the first poll after a pause is still dropped when its
    // lock succeeds only in a later round.
    if (m_pParent != nullptr) m_pParent->SweepDeadClients();
    return kCycleMs;
  }
  *lockFlag = 1;
  ButtonPress press;
  RefreshLcdProfiles(firstCycle);

  DriverText buttons;
  if (CallLLD(m_pvDevHandle, LLD_CC_POLL_BUTTONS, u"", &buttons.text, nullptr, 0, nullptr, nullptr) == 1 &&
      buttons.text != nullptr)
    ParseButtonEventXml(buttons.Str(), &press);
  // Unlocked before the press is handed over, so the driver lock is not held while the application
  // is dealt with.
  CallLLD(m_pvDevHandle, LLD_CC_UNLOCK_SCANNER, nullptr, nullptr, nullptr, 0, nullptr, nullptr);

  // Comes before the test below, so a press that the mask removes is not handed over.
  ApplyDisableButtons(disableMask, &press);
  // Only a press that was handed over successfully raises the next wait from 500 to 2000 ms.
  DWORD wait = kCycleMs;
  // The first poll after a pause returns what the driver collected while nobody polled: dropped.
  if (!*discard && (press.simplex || press.duplex) && HandOverButtonPress(friendlyName, press)) wait = kAfterPressMs;
  *discard = false;
  return wait;
}
