// The scanner's life in a driver object: open, lock, unlock, close, status, settings reset,
// hardware reset, cancel, and the session and device events.
#include <cstring>

#include "CButtonTable.h"
#include "CDriverButtonThread.h"
#include "CQSNCorvexLLD.h"
#include "CorvexProcessState.h"
#include "ProcessRecords.h"
#include "common/FuncTraceHolder.h"
#include "common/TextUtil.h"
#include "platform/service.h"
#include "tt35ld/LLD_CC.h"

using namespace platform;

namespace {

// The copy avoids a cast to DWORD*, which would need an aligned buffer. It makes no null or size
// check, so callers must pass four readable bytes.
DWORD FirstWord(const void* buffer) {
  DWORD value = 0;
  std::memcpy(&value, buffer, sizeof value);
  return value;
}

}  // namespace

// Takes the named semaphore, the old-driver lock, the device, the engine binding and the
// configuration in that order, and a failure undoes what was already taken. When another process
// holds the scanner, the open can still succeed in a shared form that works from the data this
// process read earlier.
LLDError CQSNCorvexLLD::OpenScanner() {
  LLDError result = LLDERR_OK;
  CFuncTraceHolder trace(Trace(u"OpenScanner"));
  if (trace) trace->SetReturnDword(&result);

  m_bFeeding = false;
  m_bUnitReserved = false;
  m_dwReadTimeout = m_dwCommandTimeout;
  m_CorvexScanner.m_bNewCommandSet = m_bNewCommandSet ? 1 : 0;
  m_CorvexScanner.m_bOldSetFormat = m_bDescriptorLengthFlag1;
  m_dwPageNumber = 1;
  m_dwImageNumber = 1;
  m_pSettings->m_Imprinter.m_strDeviceName = ToMultiByte(m_strFriendlyName);

  if (m_ulStatus != LldState::Closed) {
    Error(u"OpenScanner failed because scanner is already open");
    return result = LLDERR_WRONG_SEQUENCE;
  }
  result = CreateScannerSemaphore(m_strNamedObjectPrefix);
  if (result != LLDERR_OK) return result;

  // Stays true only while this call holds the semaphore and, where one could be loaded, the
  // old-driver lock. The later steps use it to decide whether they may talk to the engine.
  bool exclusive = true;
  result = ReserveScannerSemaphore(m_dwCommandTimeout);
  if (result == LLDERR_IN_USE) {
    // Another process holds the scanner: a process that already read the engine opens without
    // touching it.
    if (!g_bSettingsLoaded) return result;
    exclusive = false;
    result = LLDERR_OK;
  } else if (result != LLDERR_OK) {
    UnLoadOldLLDSyncObject();
    return result;
  }

  // The load stands first in the condition, so it runs for a shared open too; only the locking is
  // left out then.
  if (LoadOldLLDSyncObject() && exclusive) {
    UnlockOldLLDSyncObject();
    if (!LockOldLLDSyncObject(m_dwCommandTimeout)) {
      // The semaphore must go back here, because the shared open that may follow clears
      // `exclusive` and so skips the common release further down.
      ReleaseScannerSemaphore();
      result = LLDERR_IN_USE;
      if (!g_bSettingsLoaded) {
        Error(u"OpenScanner failed to reserve the OldLLDNamedMutex");
        CloseScannerSemaphore();
        UnLoadOldLLDSyncObject();
        return result;
      }
      exclusive = false;
      result = LLDERR_OK;
    }
  }

  m_ScannerDevice.SetUniqueName(m_strDevicePath);
  if (!m_ScannerDevice.OpenAndFlush(exclusive ? TRUE : FALSE)) {
    Error(u"OpenScanner failed because m_ScannerDevice.Open() failed");
    result = LLDERR_CANNOT_CONNECT;
  }
  if (result == LLDERR_OK) {
    // The shared open passes the address of this local copy, so the process-wide record itself is
    // not exposed to SetDevice. The copy ends with this block.
    CorvexInq stored = g_CorvexInq;
    const BOOL bound = exclusive ? m_CorvexScanner.SetDevice(&m_ScannerDevice, nullptr, m_dwTestUnitReadyTimeout)
                                 : m_CorvexScanner.SetDevice(&m_ScannerDevice, &stored, 0);
    if (!bound) {
      Error(u"OpenScanner failed because m_CorvexScanner.SetDevice() failed");
      result = LLDERR_CANNOT_CONNECT;
    }
  }
  if (result == LLDERR_OK) {
    result = GetScannerCfg(exclusive);
    if (result != LLDERR_OK) Error(u"OpenScanner failed because GetScannerCfg() failed with error %d", result);
  }
  if (result == LLDERR_OK && exclusive && m_bNewCommandSet) ReturnUnitToIdle();
  // Stands ahead of the failure branch because it serves both outcomes: a device or configuration
  // error also arrives here with the semaphore held. A shared open holds nothing to give back.
  if (exclusive && m_hScannerSemaphore != nullptr) {
    // The open holds the scanner only while it configures the engine.
    ReleaseScannerSemaphore();
    UnlockOldLLDSyncObject();
  }

  // The status is still Closed and openObjects has not been raised, so CloseScanner would refuse
  // this object. The failed open therefore has to clean up by itself.
  if (result != LLDERR_OK) {
    if (m_ScannerDevice.IsOpen()) m_ScannerDevice.Close();
    CloseScannerSemaphore();
    UnLoadOldLLDSyncObject();
    return result;
  }

  OpenNamedEvent(m_strNamedObjectPrefix + u"WakeupTransaction");
  SignalNamedEvent();
  {
    CorvexProcessState& state = ProcessCorvexState();
    std::lock_guard<std::mutex> guard(state.lock);
    // Only the step from 0 to 1 creates the button-table lock. With two objects the count goes 1,
    // 2 on opening and 1, 0 on closing, and CloseScanner deletes the lock at 0.
    if (state.openObjects++ == 0) CButtonTable::CreateLock();
  }
  CDriverButtonThread::Process().Start(m_hButtonThreadEvent, m_strDevicePath, m_dwButtonThreadStartWait);
  m_ulStatus = LldState::Open;
  return result;
}

// A host that died in a job (process killed, cable pulled mid-page) leaves the engine reserved,
// maybe with a page open, and the next page start would be refused. The exclusive open holds the
// scanner, so nothing of another host can be running: end the page and the job as a release does.
void CQSNCorvexLLD::ReturnUnitToIdle() {
  CEngineTimeoutScope release(m_CorvexScanner, m_dwLongCommandTimeout);
  // The release with 0 goes first, and if it fails the one with 2 is not sent. Either failure is
  // only a warning, and the open goes on.
  if (!m_CorvexScanner.ReleaseUnitNew(0) || !m_CorvexScanner.ReleaseUnitNew(2))
    Warn(u"OpenScanner could not release the scan unit (%d)", m_CorvexScanner.m_dwLastError);
}

LLDError CQSNCorvexLLD::LockScanner(const void* inBuffer, ULONGLONG inSize) {
  LLDError result = LLDERR_OK;
  CFuncTraceHolder trace(Trace(u"LockScanner"));
  if (trace) trace->SetReturnDword(&result, u"pIn = 0x%X, stSizeIn = %d", Low32(inBuffer), static_cast<int>(inSize));

  // Locks do not nest: a second call succeeds without reading its input, and a single
  // UnlockScanner ends the lock however often it was requested.
  if (m_ulStatus == LldState::Locked) return result;
  if (m_ulStatus != LldState::Open) {
    return result = RefuseState(u"LockScanner failed because m_ulStatus=%d");
  }
  if (inBuffer == nullptr || inSize < 4) return result = LLDERR_INVALID_PARAMETER;
  // The first four input bytes give the wait in milliseconds. The full value goes to the semaphore
  // and again to the old-driver lock; it is not shared out between them.
  const DWORD waitMs = FirstWord(inBuffer);
  result = ReserveScannerSemaphore(waitMs);
  if (result != LLDERR_OK) return result;
  if (LoadOldLLDSyncObject()) {
    UnlockOldLLDSyncObject();
    if (!LockOldLLDSyncObject(waitMs)) {
      Error(u"LockScanner failed because reserving LockOldLLDSyncObject() failed");
      // Without this a failed lock would keep other processes out while this object still counts
      // as Open.
      ReleaseScannerSemaphore();
      return result = LLDERR_IN_USE;
    }
  }
  ResetJobState();
  m_ulStatus = LldState::Locked;
  return result;
}

LLDError CQSNCorvexLLD::UnlockScanner() {
  LLDError result = LLDERR_OK;
  CFuncTraceHolder trace(Trace(u"UnlockScanner"));
  if (trace) trace->SetReturnDword(&result);

  // Relies on the numeric order of LldState: values up to Open hold no lock. The answer is still
  // LLDERR_OK, which lets CloseScanner call this without checking for a lock.
  if (m_ulStatus <= LldState::Open) {
    Warn(u"UnlockScanner failed because is not locked");
    return result;
  }
  // A running calibration drives the engine: it ends before the scanner is given up.
  if (m_ulStatus == LldState::Calibrating) EndCalibrationThread();
  if (m_bNewCommandSet && m_bFeeding && m_ulStatus == LldState::Locked) {
    m_CorvexScanner.SetTimeout(m_dwLongCommandTimeout);
    // The flag must drop before CancelOperation runs. While it is set, CancelOperation returns
    // early and leaves the unit reserved; once cleared, a standing job goes on to the full
    // release.
    m_bFeeding = false;
    m_CorvexScanner.ReserveUnitNew(2);
    m_CorvexScanner.ReleaseUnitNew(2);
  }
  // The result is dropped on purpose of order: the semaphore and the old-driver lock are given up
  // even when the engine refuses the cancel.
  CancelOperation();
  ReleaseScannerSemaphore();
  UnlockOldLLDSyncObject();
  // Comes after CancelOperation, which sets the status to Locked whenever it finds a job to end.
  m_ulStatus = LldState::Open;
  return result;
}

void CQSNCorvexLLD::CloseScanner() {
  LLDError result = LLDERR_OK;
  CFuncTraceHolder trace(Trace(u"CloseScanner"));
  if (trace) trace->SetReturnDword(&result);

  if (m_ulStatus == LldState::Closed) {
    Error(u"CloseScanner failed because scanner is not open");
    result = LLDERR_WRONG_SEQUENCE;
    return;
  }
  // Runs first, while the device is still open, because ending a calibration or a job sends
  // commands to the engine.
  UnlockScanner();
  CorvexProcessState& state = ProcessCorvexState();
  int left;
  {
    std::lock_guard<std::mutex> guard(state.lock);
    left = --state.openObjects;
  }
  // A reservation can outlast its job, and CancelOperation returns early when no job stands. This
  // is the last point at which the engine can still be told, since the device closes below.
  if (m_bUnitReserved) {
    m_bUnitReserved = false;
    m_CorvexScanner.SetTimeout(m_dwLongCommandTimeout);
    if (m_bNewCommandSet)
      m_CorvexScanner.ReleaseUnitNew(2);
    else
      m_CorvexScanner.ReleaseUnit(2);
  }
  CDriverButtonThread& buttons = CDriverButtonThread::Process();
  // The button thread belongs to the process, not to this object, so it keeps running while other
  // objects are open. Stop is called without holding state.lock.
  if (buttons.RunsHere() && left == 0) buttons.Stop(m_hButtonThreadEvent, m_dwButtonThreadStopWait);
  if (left == 0) {
    std::lock_guard<std::mutex> guard(state.lock);
    // The count is read again because the lock was free while the thread stopped. An object opened
    // in that time has raised it to 1 and needs the shared data.
    if (state.openObjects == 0) {
      state.displayStrings.clear();
      state.displayStrings.shrink_to_fit();
      state.displayStringsRead = false;
      CButtonTable::DeleteLock();
    }
  }
  if (m_ScannerDevice.IsOpen()) m_ScannerDevice.Close();
  CloseScannerSemaphore();
  UnLoadOldLLDSyncObject();
  m_ulStatus = LldState::Closed;
}

// Asks the engine only while Locked and changes just the local copy, never m_ulStatus. An empty
// feeder still reports Locked, a warming lamp reports WarmingUp, and other errors report Open
// although the lock is still held.
DWORD CQSNCorvexLLD::GetStatus() {
  LldState status = m_ulStatus;
  if (status == LldState::Locked) {
    m_CorvexScanner.SetTimeout(m_dwCommandTimeout);
    const BOOL ready = m_bNewCommandSet ? m_CorvexScanner.TestUnitReadyNew() : m_CorvexScanner.TestUnitReady();
    if (!ready) {
      const LLDError error = m_CorvexScanner.m_dwLastError;
      if (error == LLDERR_LAMP_WARMING_UP)
        status = LldState::WarmingUp;
      else if (error != LLDERR_NO_DOCUMENT)
        status = LldState::Open;
    }
  }
  return static_cast<DWORD>(status);
}

LLDError CQSNCorvexLLD::ResetCurrentSettings(BSTR* textResult) {
  LLDError result = LLDERR_OK;
  CFuncTraceHolder trace(Trace(u"ResetCurrentSettings"));
  if (trace) trace->SetReturnDword(&result, u"pstrOut = 0x%X", Low32(textResult));

  *textResult = nullptr;
  if (m_ulStatus != LldState::Open && m_ulStatus != LldState::Locked) {
    return result = RefuseState(u"ResetCurrentSettings failed because m_ulStatus is %d");
  }
  if (!m_pSettings->Reset()) {
    Error(u"ResetCurrentSettings failed m_pSettings->Reset() failed");
    return result = LLDERR_UNEXPECTED;
  }
  *textResult = m_pSettings->GetCurrent();
  // A failure here comes after the reset, so the settings have already changed even though the
  // caller gets an error and a null string.
  if (*textResult == nullptr) {
    Error(u"ResetCurrentSettings failed m_pSettings->GetCurrent() failed");
    return result = LLDERR_UNEXPECTED;
  }
  return result;
}

LLDError CQSNCorvexLLD::ResetHardware() {
  LLDError result = LLDERR_OK;
  CFuncTraceHolder trace(Trace(u"ResetHardware"));
  if (trace) trace->SetReturnDword(&result);

  if (m_ulStatus != LldState::Locked) {
    return result = RefuseState(u"ResetHardware failed because m_ulStatus is %d");
  }
  // Set anew because the engine object keeps its last timeout, and CancelOperation leaves the long
  // one behind.
  m_CorvexScanner.SetTimeout(m_dwCommandTimeout);
  const BOOL reset = m_bNewCommandSet ? m_CorvexScanner.ResetFWNew() : m_CorvexScanner.ResetUnit();
  if (!reset) {
    result = m_CorvexScanner.m_dwLastError;
    Error(u"ResetHardware failed because m_CorvexScanner.ResetUnit() failed with %d", result);
  }
  return result;
}

// Ends a job in one of three ways: nothing to do, a feeding job that keeps its reservation, or a
// full release of the unit.
LLDError CQSNCorvexLLD::CancelOperation() {
  LLDError result = LLDERR_OK;
  CFuncTraceHolder trace(Trace(u"CancelOperation"));
  if (trace) trace->SetReturnDword(&result);

  // A job stands from its first read on, also while it has handed out only the JPEG header it
  // writes itself (the status is set at the first engine read): left standing, the next job would
  // go on with the old page.
  if (m_ulStatus != LldState::Scanning && m_dwLastBoundary == LLD_BOUNDARY_JOB_ENDED) {
    Info(u"Cancel operation no work to do, m_ulStatus is %d", static_cast<int>(m_ulStatus));
    return result;
  }
  // The object's own state is reset before any engine command, so it leaves Scanning even when the
  // release below fails.
  m_ulStatus = LldState::Locked;
  ResetJobState();

  if (m_bFeeding) {
    if (m_pSettings->HasDFDButtons() && m_bDFDSelection) {
      // Cleared before the command is sent, so a failed reset is reported once and not tried again
      // by the next cancel.
      m_bDFDSelection = false;
      if (m_bNewCommandSet && !m_CorvexScanner.SendResetDFDSelectionNew()) {
        result = m_CorvexScanner.m_dwLastError;
        Error(u"PrepareScan failed because SendResetDFDSelection() failed");
      }
    }
    return result;
  }

  m_CorvexScanner.SetTimeout(m_dwLongCommandTimeout);
  BOOL released = m_bNewCommandSet ? m_CorvexScanner.ReleaseUnitNew(1) : m_CorvexScanner.ReleaseUnit(1);
  // Sent only when the first release succeeded, which leaves m_dwLastError describing the command
  // that failed.
  if (released && m_bNewCommandSet) released = m_CorvexScanner.ReleaseUnitNew(2);
  if (!released) {
    const LLDError error = m_CorvexScanner.m_dwLastError;
    // A release that ends a running scan may report the cancellation itself. That code, and a
    // failure without an error code, count as success.
    if (error != 0 && error != LLDERR_SCAN_CANCELED) {
      Error(u"CancelOperation failed because m_CorvexScanner.ReleaseUnit(1) failed with %d", error);
      return result = error;
    }
  }
  if (m_bNewCommandSet && m_bUnitReserved) {
    // Drops before the command, so CloseScanner does not send the release again, even if it fails
    // here. The imprinter is stopped only after a successful release.
    m_bUnitReserved = false;
    if (m_CorvexScanner.ReleaseUnitNew(2)) {
      if (m_pSettings->m_Imprinter.m_bImprinterOn && m_bImprinterRunning) {
        m_CorvexScanner.DisableImprinterNew();
        m_CorvexScanner.StopImprinterNew();
        m_bImprinterRunning = false;
      }
    } else {
      result = m_CorvexScanner.m_dwLastError;
      Error(u"CancelOperation failed because m_CorvexScanner.ReleaseUnit(2) failed with %d", result);
    }
  }
  return result;
}

LLDError CQSNCorvexLLD::SessionStateChanged(const void* inBuffer, ULONGLONG inSize) {
  LLDError result = LLDERR_OK;
  CFuncTraceHolder trace(Trace(u"SessionStateChanged"));
  if (trace)
    trace->SetReturnDword(&result, u"pIn = 0x%X, stSizeIn = %d", Low32(inBuffer), static_cast<int>(inSize));
  // The export demands a non-empty input; callers pass the 32-bit event code.
  if (inBuffer == nullptr) return result = LLDERR_INVALID_PARAMETER;

  switch (FirstWord(inBuffer)) {
    case LLD_SESSION_CLEAR_BUTTONS:
      CButtonTable::Clear();
      break;
    case DBT_DEVICEARRIVAL:
      // The next command that addresses the object reopens the device.
      if (m_ScannerDevice.IsOpen()) m_ScannerDevice.Close();
      break;
    // Only the device handle and the button thread go. The status, the semaphore and the count of
    // open objects stay, so the object still needs CloseScanner. Unlike there, the thread stops
    // even if other objects are open.
    case DBT_DEVICEREMOVECOMPLETE: {
      if (m_ScannerDevice.IsOpen()) m_ScannerDevice.Close();
      CDriverButtonThread& buttons = CDriverButtonThread::Process();
      if (buttons.RunsHere()) result = buttons.Stop(m_hButtonThreadEvent, m_dwButtonThreadStopWait);
      break;
    }
    default:
      break;
  }
  return result;
}
