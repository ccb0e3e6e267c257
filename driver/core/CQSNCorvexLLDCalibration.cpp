// The scanner's self-calibration: a thread of its own runs the engine's calibration steps while the
// caller polls the QSNMaintenanceStatus document for the progress.
#include <cstring>
#include <string>

#include "CQSNCorvexLLD.h"
#include "common/FormatC.h"
#include "common/FuncTraceHolder.h"
#include "common/MessageLoopWait.h"
#include "platform/thread.h"
#include "platform/time.h"

using namespace platform;

namespace {

// The pause also follows the last step, so completion is reported about a second after the engine
// has finished it.
constexpr DWORD kStepPauseMs = 1000;

struct StatusTexts {
  const char16_t* status;
  const char16_t* text;
};

// StartCalibration sets 2, the thread moves on to 4 and then 5 or 6, and GetCalibrationStatus sets
// 1 for a calibrated scanner at rest. It treats 5, 6 and 7 as the end of a run, so a new end code
// must be added there too.
StatusTexts TextsOf(DWORD code) {
  switch (code) {
    case 0: return {u"Not Calibrated", u"Not Calibrated"};
    case 1: return {u"Calibrated", u"Calibrated"};
    case 2: return {u"Calibration Started", u"Initializing calibration ..."};
    case 3: return {u"Waiting For Calibration Target", u"Waiting for calibration target ..."};
    case 4: return {u"Calibration In Progress", u"Waiting for scanner calibration to complete ..."};
    case 5: return {u"Calibration Complete", u"Calibration completed successfully"};
    case 6:
      return {u"Calibration Complete With Error",
              u"An error occurred during the calibration.\nPlease run the calibration again."};
    case 7: return {u"Calibration Canceled", u"Calibration Canceled"};
    default: return {u"Undefined", u"Undefined Calibration Status"};
  }
}

std::u16string Element(const char16_t* name, const std::u16string& value) {
  return u"<" + std::u16string(name) + u">" + value + u"</" + name + u">\n";
}

}  // namespace

// The thread handle doubles as the mark of a run that has not been collected yet, so a second
// start is refused until EndCalibrationThread has cleared it.
LLDError CQSNCorvexLLD::StartCalibration(BSTR* textResult) {
  LLDError result = LLDERR_OK;
  CFuncTraceHolder trace(Trace(u"StartCalibration"));
  if (trace) trace->SetReturnDword(&result);

  if (m_ulStatus != LldState::Locked || m_hCalibrationThread != nullptr) {
    return result = RefuseState(u"StartCalibration failed because m_ulStatus is %d");
  }
  // These members are reset before the thread exists because the thread writes them too; doing it
  // later could wipe out its first results.
  m_dwCalibrationStatus = 2;
  m_dwCalibrationError = 0;
  m_byCalibrationProgress = 0;
  // A signal left from an earlier run would satisfy the wait below before the new thread is
  // running.
  if (m_hCalibrationEvent != nullptr) ResetEvent(m_hCalibrationEvent);
  m_hCalibrationThread = CreateThread(nullptr, 0, &CQSNCorvexLLD::CalibrationThreadProc, this, 0, nullptr);
  if (m_hCalibrationThread == nullptr) {
    Error(u"StartCalibration failed because could not create the calibration thread");
    return result = LLDERR_NO_MEMORY;
  }
  // This waits only for the thread's first action, the signal that it runs, and not for the
  // calibration itself.
  if (WaitWithMessageLoop(m_hCalibrationEvent, m_dwWorkerTimeout) != WAIT_OBJECT_0) {
    DWORD exitCode = 0;
    if (GetExitCodeThread(m_hCalibrationThread, &exitCode) && exitCode == STILL_ACTIVE)
      TerminateThread(m_hCalibrationThread, 0);
    // The handle goes too, or no later calibration could start.
    CloseHandle(m_hCalibrationThread);
    m_hCalibrationThread = nullptr;
    return result = LLDERR_NO_MEMORY;
  }
  // The state changes only once the thread has signalled, so each failure above leaves the driver
  // Locked.
  m_ulStatus = LldState::Calibrating;

  // The document is optional. Its code is fixed at 2, the starting status, even if the thread has
  // already moved on; later polls give the real one.
  if (textResult != nullptr) {
    const std::u16string maintenance =
        !m_strMaintenanceText.empty()
            ? m_strMaintenanceText
            : std::u16string(u"The scanner needs to be calibrated.\nThe calibration process has started "
                             u"automatically.\nCalibration is finished when the status light is blue.");
    const std::u16string document = u"<QSNMaintenanceStatus Code=\"2\">" + Element(u"CancelAbility", u"Off") +
                                    Element(u"ScannerName", m_pSettings->GetProductName()) +
                                    Element(u"OperationText", u"Scanner Calibration") +
                                    Element(u"MaintenanceText", maintenance) +
                                    Element(u"StatusText", u"Waiting for scanner initialization to complete ...") +
                                    u"</QSNMaintenanceStatus>";
    *textResult = SysAllocString(document.c_str());
  }
  return result;
}

// StartCalibration passes this as the thread's parameter, so the driver object must outlive the
// thread.
DWORD CQSNCorvexLLD::CalibrationThreadProc(void* driverObject) {
  return static_cast<CQSNCorvexLLD*>(driverObject)->CalibrationThread();
}

// Results travel only through the status, error and progress members. The exit code is 0 on every
// path and tells nothing about success.
DWORD CQSNCorvexLLD::CalibrationThread() {
  if (m_hCalibrationEvent != nullptr) SetEvent(m_hCalibrationEvent);
  // The error is stored before status 6, because a poll that sees 6 goes on to read the error.
  auto fail = [this] {
    m_dwCalibrationError = m_CorvexScanner.m_dwLastError;
    m_dwCalibrationStatus = 6;
    return DWORD{0};
  };

  DWORD steps = 0;
  m_CorvexScanner.SetTimeout(m_dwCommandTimeout);
  if (!m_CorvexScanner.ReadCalibrationStepCountNew(&steps)) return fail();
  m_byCalibrationProgress = 0;
  m_dwCalibrationStatus = 4;
  if (m_bCalibrationStepsFinished) return fail();

  // Without this branch the loop would be skipped and the status would stay at 4, so a polling
  // caller would never see the end.
  if (steps == 0) {
    // The engine has no step to run: nothing is left to wait for.
    m_byCalibrationProgress = 100;
    m_dwCalibrationStatus = 5;
    return 0;
  }
  for (DWORD i = 0; i < steps; ++i) {
    m_CorvexScanner.SetTimeout(m_dwCommandTimeout);
    if (!m_CorvexScanner.DoCalibrationStepNew()) return fail();
    m_bCalibrationStepDone = true;
    // The 64-bit factor keeps the product from overflowing. Three steps give 33, 66 and 100, and
    // the last is shown as 99.
    const DWORD percent = static_cast<DWORD>((100ull * (i + 1)) / steps);
    if (percent < 100) {
      m_byCalibrationProgress = static_cast<BYTE>(percent);
    } else {
      // Progress is held at 99 until the pause is over, so 100 arrives only with the completed
      // status.
      m_byCalibrationProgress = 99;
      m_bCalibrationStepsFinished = true;
    }
    Sleep(kStepPauseMs);
    if (m_bCalibrationStepsFinished) {
      m_byCalibrationProgress = 100;
      m_dwCalibrationStatus = 5;
      return 0;
    }
  }
  return 0;
}

// Turns true with the first step that succeeds, whereas the flag below needs the last one.
bool CQSNCorvexLLD::IsCalibrated() { return m_bCalibrationStepDone; }
bool CQSNCorvexLLD::IsCalibrationFinished() { return m_bCalibrationStepsFinished; }

// Does nothing without a handle, so it can be called repeatedly. It allows the thread thirty
// worker timeouts before ending it by force, and clearing the handle is what permits the next
// start.
void CQSNCorvexLLD::EndCalibrationThread() {
  if (m_hCalibrationThread == nullptr) return;
  if (WaitWithMessageLoop(m_hCalibrationThread, 30 * m_dwWorkerTimeout) != WAIT_OBJECT_0) {
    DWORD exitCode = 0;
    if (GetExitCodeThread(m_hCalibrationThread, &exitCode) && exitCode == STILL_ACTIVE)
      TerminateThread(m_hCalibrationThread, 0);
  }
  CloseHandle(m_hCalibrationThread);
  m_hCalibrationThread = nullptr;
}

// Polling is what completes a run: the call that sees an end code collects the thread and returns
// the driver to Locked. A caller must therefore keep polling until such a code appears.
LLDError CQSNCorvexLLD::GetCalibrationStatus(const void*, void* statusOut, ULONGLONG outBufferSize,
                                             BSTR* textResult) {
  LLDError result = LLDERR_OK;
  CFuncTraceHolder trace(Trace(u"GetCalibrationStatus"));
  if (trace) trace->SetReturnDword(&result);

  if (statusOut == nullptr) {
    Error(u"IsCalibrated failed because pULOut is NULL ");
    return result = LLDERR_INVALID_PARAMETER;
  }
  auto writeStatus = [statusOut](DWORD value) { std::memcpy(statusOut, &value, sizeof value); };
  // The status word is written only where the caller's buffer has room for it.
  if (outBufferSize >= sizeof(DWORD)) writeStatus(0);
  if (m_ulStatus != LldState::Calibrating && m_ulStatus != LldState::Locked) {
    return result = RefuseState(u"GetCalibrationStatus failed because m_ulStatus is %d");
  }
  if (outBufferSize <= 3) {
    Error(u"GetCalibrationStatus failed because stOutBuffSize = %d", static_cast<int>(outBufferSize));
    return result = LLDERR_INVALID_PARAMETER;
  }
  if (textResult == nullptr) {
    Error(u"GetCalibrationStatus failed because pstrOut is NULL ");
    return result = LLDERR_INVALID_PARAMETER;
  }

  if (m_ulStatus == LldState::Calibrating) {
    // The thread may change the member at any moment, so the three comparisons work on one copy.
    const DWORD status = m_dwCalibrationStatus;
    if (status == 5 || status == 6 || status == 7) {
      EndCalibrationThread();
      m_ulStatus = LldState::Locked;
    }
  } else {
    // A Locked driver reports the scanner's lasting state. After a successful run with at least
    // one step, the poll that ends it reports 5 and the following ones report 1.
    EndCalibrationThread();
    if (!IsCalibrated()) {
      result = m_CorvexScanner.m_dwLastError;
      Error(u"GetCalibrationStatus failed because g_CorvexOEMScanner.IsCalibrated failed with %d",
            static_cast<int>(result));
      return result;
    }
    m_byCalibrationProgress = 0;
    m_dwCalibrationError = 0;
    m_dwCalibrationStatus = 1;
  }

  // Read again because the branch above may have set 1 or the thread may have moved on. The
  // document's code, its texts and the status word all come from this copy, so they agree.
  const DWORD status = m_dwCalibrationStatus;
  const StatusTexts texts = TextsOf(status);
  std::u16string document =
      u"<QSNMaintenanceStatus Code=\"" + FormatStringC(u"%u", status) + u"\">" + Element(u"Status", texts.status);
  if (status == 6) {
    const LLDError error = m_dwCalibrationError;
    document += Element(u"ErrorCode", FormatStringC(u"%u", error));
    document += Element(u"ErrorDescription", GetErrorDescription(error));
  }
  if (status == 4) document += Element(u"Progress", FormatStringC(u"%u", unsigned{m_byCalibrationProgress}));
  document += Element(u"StatusText", texts.text) + u"</QSNMaintenanceStatus>";
  *textResult = SysAllocString(document.c_str());
  // Replaces the 0 written at the start, which is what the caller's buffer still holds after an
  // error return.
  writeStatus(status);
  return result;
}
