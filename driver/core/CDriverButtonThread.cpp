/*
 * Runs a thread that keeps one overlapped wait for a device event pending and passes each finished
 * report to CButtonTable. Start claims the opener's event, creates the thread and waits until its
 * first request is armed; Stop signals the end event and waits for the thread to finish. The
 * thread reports through m_dwStatus, which Start reads once the start event wakes it. The
 * button-thread event is set again when a run ends or fails to start, so that another opener can
 * claim it.
 */
#include "CDriverButtonThread.h"

#include "CButtonTable.h"
#include "ProcessRecords.h"
#include "common/FuncTraceHolder.h"
#include "common/LogClient.h"
#include "common/MessageLoopWait.h"
#include "platform/thread.h"
#include "platform/usb.h"
#include "tt35ld/DriverErrorCodes.h"

using namespace platform;

namespace {

// The thread's log channel, tied to no driver object.
class CButtonThreadLog : public CLogClient {
 public:
  CButtonThreadLog() : CLogClient(u"QSN Corvex LLD") {}
  CFuncTrace* Trace(LPCWSTR name) { return NewFuncTrace(name); }
};

CButtonThreadLog& ThreadLog() {
  // Lives for the process, as the objects closed at unload stop the thread through it.
  static CButtonThreadLog* log = new CButtonThreadLog;
  return *log;
}

// Pause before a reopen after access loss or unplug; a stop still ends the thread at once.
constexpr DWORD kReopenPauseMs = 100;

// Opened for overlapped use, so the thread can wait for a report and for the end event at the same
// time.
HANDLE OpenDevice(const std::u16string& path) {
  return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, FILE_ATTRIBUTE_SYSTEM | FILE_FLAG_OVERLAPPED, nullptr);
}

// The right to run the thread goes back with this set; a lost set would lock every opener out.
void HandBack(HANDLE event) {
  if (event != nullptr && !SetEvent(event))
    ThreadLog().Error(u"ButtonsThread failed to set the button thread event, error %d", platform::GetLastError());
}

void CloseIfSet(HANDLE& handle) {
  if (handle != nullptr) CloseHandle(handle);
  handle = nullptr;
}

}  // namespace

CDriverButtonThread& CDriverButtonThread::Process() {
  static CDriverButtonThread state;
  return state;
}

void CDriverButtonThread::Start(HANDLE objectEvent, const std::u16string& devicePath, DWORD startWaitMs) {
  if ((g_CorvexInq.AbilityEx2 & 0x04) == 0 || objectEvent == nullptr) return;
  // Success here claims the right to run the thread. From this point every failing path has to
  // reach HandBack at the end of the method.
  if (WaitForSingleObject(objectEvent, 0) != WAIT_OBJECT_0) return;

  m_bRunsHere = true;
  m_dwStatus = BUTTON_THREAD_RUNNING;
  if (m_hThreadEndEvent == nullptr) {
    m_hThreadEndEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (m_hThreadEndEvent == nullptr) {
      ThreadLog().Error(u"OpenScanner failed to create m_hThreadEndEvent");
      m_dwStatus = LLDERR_UNEXPECTED;
    }
  }
  if (m_dwStatus == BUTTON_THREAD_RUNNING && m_hThreadStartEvent == nullptr) {
    m_hThreadStartEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (m_hThreadStartEvent == nullptr) {
      ThreadLog().Error(u"OpenScanner failed to create m_hThreadStartEvent");
      m_dwStatus = LLDERR_UNEXPECTED;
    }
  }

  Arguments* arguments = nullptr;
  if (m_dwStatus == BUTTON_THREAD_RUNNING) {
    // A signal left in a reused event would end the new thread at once or report it as started too
    // early.
    ResetEvent(m_hThreadEndEvent);
    ResetEvent(m_hThreadStartEvent);
    // The thread owns this block and the duplicated event, and ButtonsThreadProc frees both. Only
    // when CreateThread fails are they released here. If the duplication fails the member is null,
    // which HandBack skips.
    arguments = new Arguments{devicePath, nullptr, m_hThreadStartEvent, m_hThreadEndEvent};
    if (!DuplicateHandle(GetCurrentProcess(), objectEvent, GetCurrentProcess(), &arguments->objectEvent, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
      arguments->objectEvent = nullptr;
    m_hThread = CreateThread(nullptr, 0, &CDriverButtonThread::ButtonsThreadProc, arguments, 0, nullptr);
    if (m_hThread == nullptr) {
      ThreadLog().Error(u"OpenScanner failed because CreateThread failed with %d", platform::GetLastError());
      m_dwStatus = LLDERR_NO_MEMORY;
      if (arguments->objectEvent != nullptr) CloseHandle(arguments->objectEvent);
      delete arguments;
    }
  }

  if (m_hThread != nullptr) {
    const DWORD wait = WaitWithMessageLoop(m_hThreadStartEvent, startWaitMs);
    // The start event is also set when the thread gives up, so the signal alone proves nothing;
    // the status must still say running.
    if (wait == WAIT_OBJECT_0 && m_dwStatus == BUTTON_THREAD_RUNNING) return;
    DWORD exitCode = 0;
    // A thread that has already ended by itself needs no termination, only the cleanup below.
    if (GetExitCodeThread(m_hThread, &exitCode) && exitCode == STILL_ACTIVE) {
      ThreadLog().Error(u"OpenScanner failed because button thread is not responding for %dmS", startWaitMs);
      TerminateThread(m_hThread, 0);
    }
    m_dwStatus = LLDERR_UNEXPECTED;
  }

  CloseAll();
  m_bRunsHere = false;
  HandBack(objectEvent);
}

// Works without a running thread too: the wait is skipped, the handles are closed and the event is
// still set.
LLDError CDriverButtonThread::Stop(HANDLE callerEvent, DWORD stopWaitMs) {
  LLDError result = LLDERR_OK;
  if (m_hThreadEndEvent != nullptr) SetEvent(m_hThreadEndEvent);
  if (m_hThread != nullptr && WaitWithMessageLoop(m_hThread, stopWaitMs) == WAIT_TIMEOUT) {
    DWORD exitCode = 0;
    // The thread may have finished just after the wait timed out, so the exit code is checked
    // before it is terminated.
    if (GetExitCodeThread(m_hThread, &exitCode) && exitCode == STILL_ACTIVE) {
      ThreadLog().Error(u"UnlockScanner failed because button thread was terminated after %dmS", stopWaitMs);
      TerminateThread(m_hThread, 0);
      result = LLDERR_UNEXPECTED;
    }
  }
  if (m_hThreadEndEvent != nullptr) ResetEvent(m_hThreadEndEvent);
  CloseAll();
  m_bRunsHere = false;
  // Needed above all after a termination, when the thread never got to its own HandBack.
  HandBack(callerEvent);
  return result;
}

// The thread uses the start and end events without owning them, so call this only once it has
// ended or been terminated.
void CDriverButtonThread::CloseAll() {
  CloseIfSet(m_hThread);
  CloseIfSet(m_hThreadEndEvent);
  CloseIfSet(m_hThreadStartEvent);
}

DWORD CDriverButtonThread::ButtonsThreadProc(LPVOID parameter) {
  Arguments* arguments = static_cast<Arguments*>(parameter);
  Process().ButtonsThread(*arguments);
  if (arguments->objectEvent != nullptr) CloseHandle(arguments->objectEvent);
  delete arguments;
  return 0;
}

void CDriverButtonThread::ButtonsThread(Arguments& arguments) {
  CFuncTraceHolder trace(ThreadLog().Trace(u"ButtonsThread"));
  const std::u16string path = arguments.devicePath;
  m_dwStatus = BUTTON_THREAD_RUNNING;

  // Manual reset: a satisfied wait leaves the event signalled, so the loop resets it before the
  // next request.
  HANDLE waitEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE device = INVALID_HANDLE_VALUE;
  if (waitEvent == nullptr) {
    ThreadLog().Error(u"ButtonsThread failed because CreateEvent() failed");
    m_dwStatus = LLDERR_NO_MEMORY;
  } else {
    device = OpenDevice(path);
    if (device == INVALID_HANDLE_VALUE) {
      ThreadLog().Error(u"ButtonsThread failed because CreateFile() failed");
      m_dwStatus = LLDERR_CANNOT_CONNECT;
    }
  }

  while (device != INVALID_HANDLE_VALUE) {
    // Zeroed for each round, because ApplyReport looks at fixed positions even when the report was
    // shorter.
    BYTE report[CButtonTable::kReportSize] = {};
    OVERLAPPED overlapped{};
    overlapped.hEvent = waitEvent;
    DWORD returned = 0;
    if (!DeviceIoControl(device, IOCTL_WAIT_ON_DEVICE_EVENT, nullptr, 0, report, sizeof report, &returned,
                         &overlapped)) {
      const DWORD error = platform::GetLastError();
      // After access loss or unplug the device is reopened once per failure. The pause waits on
      // the end event, so a stop during it leaves the loop.
      if (error == ERROR_ACCESS_DENIED || error == ERROR_DEVICE_NOT_CONNECTED) {
        m_dwStatus = BUTTON_THREAD_WAIT_FAILED;
        CloseHandle(device);
        device = INVALID_HANDLE_VALUE;
        if (WaitForSingleObject(arguments.endEvent, kReopenPauseMs) == WAIT_OBJECT_0) break;
        device = OpenDevice(path);
        // A failed reopen is not retried: the invalid handle ends the loop, and this status stays
        // as the reason.
        if (device == INVALID_HANDLE_VALUE) m_dwStatus = LLDERR_CANNOT_CONNECT;
        continue;
      }
      if (error != ERROR_IO_PENDING) {
        m_dwStatus = BUTTON_THREAD_WAIT_FAILED;
        CloseHandle(device);
        device = INVALID_HANDLE_VALUE;
        break;
      }
    }

    // The status is stored before the event is set, since Start reads it as soon as it wakes. A
    // request that completed at once and one still pending both come here, as either signals
    // waitEvent when done.
    m_dwStatus = BUTTON_THREAD_RUNNING;
    SetEvent(arguments.startEvent);
    // The report event stands first because the lowest signalled index wins. If a report and a
    // stop arrive together, the report is applied, and the stop is seen in the next round.
    const HANDLE waits[2] = {waitEvent, arguments.endEvent};
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
      CancelIo(device);
      CloseHandle(device);
      device = INVALID_HANDLE_VALUE;
      break;
    }
    DWORD count = 0;
    // A failed request counts as zero bytes, which leaves the table as it was instead of clearing
    // the presses already recorded.
    if (!GetOverlappedResult(device, &overlapped, &count, FALSE)) count = 0;
    CButtonTable::ApplyReport(report, count > sizeof report ? sizeof report : count);
    ResetEvent(waitEvent);
  }

  if (waitEvent != nullptr) CloseHandle(waitEvent);
  HandBack(arguments.objectEvent);
  // Wakes a Start that is still waiting when the thread failed before arming a request, so it need
  // not sit out its whole timeout.
  SetEvent(arguments.startEvent);
}
