// Session events, open and close of the device, and the scanner thread of the poll scanner.
#include "CQSNHALScannerBase.h"
#include "ScannerProcessState.h"
#include "common/ConsoleSession.h"
#include "common/FuncTraceHolder.h"
#include "common/MakerFolders.h"
#include "common/MessageLoopWait.h"
#include "common/ScopedCriticalSection.h"
#include "outside/ProgramLauncher.h"
#include "platform/com.h"
#include "platform/service.h"
#include "platform/thread.h"
#include "platform/time.h"
#include "tt35ld/LLD_CC.h"

using namespace platform;

namespace {

// Turns session, power and device events into opening and closing the scanner. Without
// m_bKeepOpen, SessionStateChanged only forwards the event to the driver; with it, the method
// launches helper programs and starts or stops the worker thread. StartThread opens the object's
// driver handle before the thread exists and waits for its started event. StopThread closes that
// handle only after the thread has ended. Opening a handle is serialised by the process-wide
// connectLock.
constexpr DWORD kThreadWaitMs = 60000;
constexpr DWORD kOpenAttempts = 10;
constexpr DWORD kOpenRetryMs = 500;

DWORD WaitFor(HANDLE handle, DWORD timeoutMs, bool pump) {
  return pump ? WaitWithMessageLoop(handle, timeoutMs) : WaitForSingleObject(handle, timeoutMs);
}

bool IsStillActive(HANDLE thread) {
  // A thread whose exit code cannot be read counts as ended, so the callers do not terminate it.
  DWORD code = 0;
  return GetExitCodeThread(thread, &code) && code == STILL_ACTIVE;
}

}  // namespace

DWORD CQSNHALScannerBase::SessionStateChanged(DWORD dwEventType) {
  // The trace keeps the address of this variable, so it must be declared first in order to outlive
  // the trace.
  DWORD result = 0;
  CFuncTraceHolder trace(Trace(u"CQSNHALScannerBase::SessionStateChanged"));
  if (trace) trace->SetReturnDword(&result, u"dwEventType = 0x%X", dwEventType);

  if (!m_bKeepOpen) {
    if (m_pfnControl == nullptr) return result;
    EnterCriticalSection(&m_csScanner);
    ScopedCriticalSection hold(&m_csScanner);
    // An event that finds no open scanner is not forwarded and still returns 0.
    if (m_bScannerOpened && m_pvDevHandle != nullptr) {
      std::u16string error;
      DWORD code = dwEventType;
      if (CallLLD(m_pvDevHandle, LLD_CC_SESSION_STATE_CHANGED, nullptr, nullptr, &code, sizeof code, nullptr,
                  nullptr, &error) != 1) {
        result = QSNHAL_DRIVER_FAILED;
        Error(u"ccSessionStateChanged Failed: \"%s\"", error.empty() ? u"NULL" : error.c_str());
      }
    }
    return result;
  }

  // The poll scanner.
  constexpr DWORD kSuspend = LLD_SESSION_POWER_EVENT + PBT_APMSUSPEND;
  // Power codes come with an offset because their plain values overlap the session codes:
  // PBT_APMRESUMECRITICAL and WTS_SESSION_LOGOFF are both 6.
  constexpr DWORD kResumed = LLD_SESSION_POWER_EVENT + PBT_APMRESUMECRITICAL;
  constexpr DWORD kResumedAutomatically = LLD_SESSION_POWER_EVENT + PBT_APMRESUMEAUTOMATIC;
  // On an arrival this runs before the thread is started below, so the firmware check normally
  // finds the scanner closed and works with a temporary handle.
  if (dwEventType == WTS_CONSOLE_CONNECT || dwEventType == WTS_SESSION_LOGON || dwEventType == DBT_DEVICEARRIVAL) {
    std::u16string folder;
    if (IsFirmwareForUpdate() && GetCommonFilesX86Folder(folder))
      m_dwLaunchedProcess = LaunchInConsoleSession(folder + m_strFWUpdater + u" " + m_strSymbolicName + u" 1");
    if (ShouldLaunchCalibrator() && GetCommonFilesX86Folder(folder))
      LaunchInConsoleSession(folder + u"QSNScannerCalibratorQT57.exe " + m_strSymbolicName);
  }
  // Only the updater's process id is kept, so only that program is ended here; 0 means there is
  // nothing to end.
  if ((dwEventType == DBT_DEVICEREMOVECOMPLETE || dwEventType == LLD_SESSION_SERVICE_STOPPING) &&
      m_dwLaunchedProcess != 0)
    EndLaunchedProgram();
  // Windows can report one resume with both codes; the test of m_hThread makes the second do
  // nothing.
  if ((dwEventType == kResumed || dwEventType == kResumedAutomatically || dwEventType == DBT_DEVICEARRIVAL) &&
      m_hThread == nullptr)
    StartThread(true);
  if ((dwEventType == LLD_SESSION_SERVICE_STOPPING || dwEventType == kSuspend ||
       dwEventType == DBT_DEVICEREMOVECOMPLETE) &&
      m_hThread != nullptr)
    StopThread(true);
  // This has to follow StartThread, which opens a new handle after a suspend closed the old one.
  // If that start failed, m_bScannerOpened is 0 and nothing is sent.
  if ((dwEventType == kResumed || dwEventType == kResumedAutomatically) && m_bScannerOpened) {
    DWORD code = LLD_SESSION_CLEAR_BUTTONS;
    if (CallLLD(m_pvDevHandle, LLD_CC_SESSION_STATE_CHANGED, nullptr, nullptr, &code, sizeof code, nullptr,
                nullptr) != 1)
      result = QSNHAL_DRIVER_FAILED;
  }
  return result;
}

// Returns the process id, or 0 when the launcher object cannot be created or the launch fails.
DWORD CQSNHALScannerBase::LaunchInConsoleSession(const std::u16string& commandLine) {
  ComPtr<outside::IProgramLauncher> launcher;
  if (FAILED(CreateObjectInConsoleSession(outside::CLSID_ProgramLauncher, outside::IID_IProgramLauncher,
                                          launcher.PpvArg())) ||
      !launcher)
    return 0;
  BStr line(commandLine);
  ULONG processId = 0;
  if (FAILED(launcher->LaunchProgram(line, &processId))) return 0;
  return processId;
}

void CQSNHALScannerBase::EndLaunchedProgram() {
  ComPtr<outside::IProgramLauncher> launcher;
  if (SUCCEEDED(CreateObjectInConsoleSession(outside::CLSID_ProgramLauncher, outside::IID_IProgramLauncher,
                                             launcher.PpvArg())) &&
      launcher) {
    BStr name(m_strFWUpdater);
    launcher->EndProgram(name, m_dwLaunchedProcess);
  }
  // Cleared even when the launcher could not be reached, so later events do not try to end the
  // same id again.
  m_dwLaunchedProcess = 0;
}

HRESULT CQSNHALScannerBase::CreateObjectInConsoleSession(REFCLSID clsid, REFIID iid, void** out) {
  return CreateInstanceInConsoleSession(clsid, iid, out);
}

bool CQSNHALScannerBase::OpenScanner() {
  Info(u"OpenScanner enter");
  if (!m_bScannerOpened) {
    Info(u"OpenScanner - !m_bScannerOpened && m_bUnloadLLDOnDeviceRemove");
    ScannerProcessState& shared = TheScannerProcessState();
    EnterCriticalSection(&shared.connectLock);
    {
      ScopedCriticalSection hold(&shared.connectLock);
      // Without a library no attempt can succeed.
      for (DWORD attempt = 0; m_pfnControl != nullptr && attempt < kOpenAttempts; ++attempt) {
        void* handle = nullptr;
        if (OpenDriverHandle(&handle)) {
          m_pvDevHandle = handle;
          m_bScannerOpened = 1;
          break;
        }
        // The pause also follows the last failed attempt, so ten failures sleep 5 seconds in all.
        // connectLock is held throughout, and other threads that want to open a handle wait that
        // long.
        Sleep(kOpenRetryMs);
      }
    }
    // By now connectLock has been released, so the follow-up work and the counter query do not
    // hold up other opens.
    if (m_bScannerOpened) {
      OnAfterOpen();
      if (m_bKeepOpen) UpdateUsageCounters(m_pvDevHandle);
    }
  }
  Info(u"OpenScanner - exit %d", static_cast<int>(m_bScannerOpened));
  return m_bScannerOpened != 0;
}

void CQSNHALScannerBase::CloseScanner() {
  Info(u"CloseScanner enter %d", static_cast<int>(m_bScannerOpened));
  if (m_bScannerOpened) {
    if (m_bSendCloseEvent && m_pvDevHandle != nullptr) {
      // The driver must hear of the closing while the handle is still valid, so this goes out
      // before LLD_CC_CLOSE.
      DWORD code = LLD_SESSION_HANDLE_CLOSING;
      CallLLD(m_pvDevHandle, LLD_CC_SESSION_STATE_CHANGED, nullptr, nullptr, &code, sizeof code, nullptr, nullptr);
    }
    CallLLD(m_pvDevHandle, LLD_CC_CLOSE, nullptr, nullptr, nullptr, 0, nullptr, nullptr);
    // The members are reset before OnAfterClose, which therefore sees a closed scanner; a second
    // CloseScanner does nothing.
    m_bScannerOpened = 0;
    m_pvDevHandle = nullptr;
    OnAfterClose();
  }
  Info(u"CloseScanner exit");
}

void CQSNHALScannerBase::StartScannerThread() { StartThread(false); }

void CQSNHALScannerBase::StopScannerThread() { StopThread(false); }

DWORD CQSNHALScannerBase::ThreadEntry(void* self) {
  return static_cast<CQSNHALScannerBase*>(self)->ScannerThreadProc(nullptr);
}

// Either leaves a running thread with an open scanner, or undoes each step taken so that a later
// event can start afresh. A non-null m_hThread is the sign that a thread exists.
void CQSNHALScannerBase::StartThread(bool pump) {
  if (m_hThread != nullptr) return;
  // Both events reset themselves when a wait succeeds, so one signal releases one wait.
  if (m_hThreadStopEvent == nullptr) m_hThreadStopEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (m_hThreadStartedEvent == nullptr) m_hThreadStartedEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (m_hThreadStopEvent == nullptr || m_hThreadStartedEvent == nullptr || !OpenScanner()) {
    CloseThreadEvents();
    return;
  }
  ResetEvent(m_hThreadStopEvent);
  ResetEvent(m_hThreadStartedEvent);
  // Set before the thread exists, so that it cannot overwrite what the thread itself writes. Once
  // the started event has come, false means that the thread gave up.
  m_bThreadRunning = true;
  m_hThread = CreateThread(nullptr, 0, &CQSNHALScannerBase::ThreadEntry, this, 0, nullptr);
  if (m_hThread == nullptr) {
    m_bThreadRunning = false;
    CloseScanner();
    CloseThreadEvents();
    return;
  }
  bool failed = false;
  if (WaitFor(m_hThreadStartedEvent, kThreadWaitMs, pump) != WAIT_OBJECT_0) {
    if (IsStillActive(m_hThread)) TerminateThread(m_hThread, 0);
    failed = true;
  } else if (!m_bThreadRunning) {
    // The thread has reported that it is not running and is on its way out; its end is awaited
    // before the handle and the library go.
    WaitFor(m_hThread, kThreadWaitMs, pump);
    failed = true;
  }
  if (failed) {
    CloseHandle(m_hThread);
    m_hThread = nullptr;
    // CloseScanner still calls into the driver, so it has to come before ReleaseLLD.
    CloseScanner();
    ReleaseLLD();
    CloseThreadEvents();
  }
}

// Asks the thread to end and terminates it only if it is still active after 60 seconds. With pump
// set, messages are handled during the wait.
void CQSNHALScannerBase::StopThread(bool pump) {
  if (m_hThread == nullptr) return;
  SetEvent(m_hThreadStopEvent);
  if (WaitFor(m_hThread, kThreadWaitMs, pump) != WAIT_OBJECT_0 && IsStillActive(m_hThread))
    TerminateThread(m_hThread, 0);
  CloseHandle(m_hThread);
  m_hThread = nullptr;
  ResetEvent(m_hThreadStopEvent);
  CloseThreadEvents();
  // Comes last because a thread procedure may use m_pvDevHandle up to its end, as the button
  // thread does.
  CloseScanner();
}

void CQSNHALScannerBase::CloseThreadEvents() {
  if (m_hThreadStopEvent != nullptr) CloseHandle(m_hThreadStopEvent);
  if (m_hThreadStartedEvent != nullptr) CloseHandle(m_hThreadStartedEvent);
  m_hThreadStopEvent = nullptr;
  m_hThreadStartedEvent = nullptr;
}

DWORD CQSNHALScannerBase::ScannerThreadProc(void*) {
  if (m_pParent != nullptr) m_pParent->SweepDeadClients();
  const HRESULT co = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // The thread's own handle: the object's handle, opened before the thread started, stays the
  // object's and is closed by CloseScanner.
  void* handle = nullptr;
  bool opened = false;
  {
    ScannerProcessState& shared = TheScannerProcessState();
    EnterCriticalSection(&shared.connectLock);
    ScopedCriticalSection hold(&shared.connectLock);
    opened = OpenDriverHandle(&handle);
  }
  m_bThreadRunning = true;
  // Signalled even when the driver handle could not be opened; "opened" only decides whether there
  // is a handle to close at the end.
  SetEvent(m_hThreadStartedEvent);
  // The wait itself does the work of handling messages. A time-out starts the next round, and any
  // other result, such as the stop event, ends the loop.
  while (WaitWithMessageLoop(m_hThreadStopEvent, 500) == WAIT_TIMEOUT) {
  }
  if (opened && CallLLD(handle, LLD_CC_CLOSE, nullptr, nullptr, nullptr, 0, nullptr, nullptr) != 1)
    Error(u"Failed to disconnect scanner");
  SetEvent(m_hThreadStartedEvent);
  if (SUCCEEDED(co)) CoUninitialize();
  return 0;
}
