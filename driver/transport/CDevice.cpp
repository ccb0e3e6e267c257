/*
 * Carries every transfer on the device handle through one path. Write, Read and DeviceIoControl
 * each give Attempt a lambda that issues the Win32 call; Attempt supplies the event and overlapped
 * record, and WaitOverlappedResult finishes a call that went pending. After a failure with retry
 * allowed, the virtual IoErrorOccurred decides whether to loop again and may replace m_hDevice
 * while doing so. m_dwLastError carries the failure from the attempt to that decision and on to
 * the caller.
 */
#include "CDevice.h"

#include "common/MessageLoopWait.h"
#include "platform/sync.h"

using namespace platform;

CDevice::CDevice() : CLogClient(u"Device Driver") {}

CDevice::~CDevice() = default;

BOOL CDevice::Reserved() { return FALSE; }

void CDevice::SetUniqueName(const std::u16string& path) {
  // An unchanged path leaves an open handle alone. A new one is stored before the hook runs,
  // because the hook's Open reads m_strDevicePath.
  if (path == m_strDevicePath) return;
  DataInfo(u"SetUniqueName called with %s", path.c_str());
  m_strDevicePath = path;
  UniqueNameChanged();
}

BOOL CDevice::Open() {
  Info(u"Device Open Entered");
  // An open handle is kept, so calling Open again succeeds without creating a second one.
  if (m_hDevice == INVALID_HANDLE_VALUE) {
    m_hDevice = CreateFileW(m_strDevicePath.c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED | FILE_FLAG_SESSION_AWARE | FILE_ATTRIBUTE_SYSTEM, nullptr);
    if (m_hDevice == INVALID_HANDLE_VALUE) {
      m_dwLastError = platform::GetLastError();
      Error(u"Device Open failed.\nDevice %s.\nGetLastError = 0x%08X", m_strDevicePath.c_str(), m_dwLastError);
    }
  }
  Info(u"Device Open Exit Handle 0x%X", Low32(m_hDevice));
  return m_hDevice != INVALID_HANDLE_VALUE;
}

void CDevice::Close() {
  Info(u"Close Device called");
  if (m_hDevice != INVALID_HANDLE_VALUE) {
    Info(u"Closing Device Handle 0x%X", Low32(m_hDevice));
    CloseHandle(m_hDevice);
    // Marks the device closed: a second Close does nothing and the next Open creates a new handle.
    m_hDevice = INVALID_HANDLE_VALUE;
  }
}

void CDevice::UniqueNameChanged() {
  // A closed device stays closed; its new path takes effect at the next Open.
  if (m_hDevice == INVALID_HANDLE_VALUE) return;
  Info(u"UniqueNameChanged Entered, closing and re-opening device");
  Close();
  Open();
  Info(u"UniqueNameChanged Exit");
}

void CDevice::AwaitCancelled(OVERLAPPED* overlapped) {
  // The cancelled operation must be over before its event, record and buffer go away.
  DWORD ignored = 0;
  // TRUE blocks until the operation has ended. Its result is dropped because the caller has
  // already recorded the error.
  GetOverlappedResult(m_hDevice, overlapped, &ignored, TRUE);
}

BOOL CDevice::WaitOverlappedResult(OVERLAPPED* overlapped, DWORD timeoutMs, DWORD* transferred) {
  Info(u"WaitOverlappedResult Entered.");
  DataInfo(u"WaitOverlappedResult Params: Timeout = %d ms, dwBytesXfer Pointer = 0x%X", timeoutMs,
           Low32(transferred));
  DWORD waited = WaitWithMessageLoop(overlapped->hEvent, timeoutMs);
  Info(u"WaitObject result 0x%08X", waited);
  BOOL ok = FALSE;
  DWORD count = 0;
  if (waited == WAIT_OBJECT_0) {
    // The event is already signalled, so FALSE asks for no further wait. A failure here is the
    // transfer's own error, saved before CancelIo can change the thread's last error.
    if (GetOverlappedResult(m_hDevice, overlapped, &count, FALSE)) {
      ResetEvent(overlapped->hEvent);
      if (transferred) *transferred = count;
      ok = TRUE;
    } else {
      m_dwLastError = platform::GetLastError();
      CancelIo(m_hDevice);
      AwaitCancelled(overlapped);
    }
  } else if (waited == WAIT_TIMEOUT) {
    m_dwLastError = WAIT_TIMEOUT;
    CancelIo(m_hDevice);
    AwaitCancelled(overlapped);
  } else {
    // Any other wait result is recorded as ERROR_IO_PENDING. CancelIo reaches only I/O issued by
    // the calling thread, so the wait must run on the thread that started the transfer.
    m_dwLastError = ERROR_IO_PENDING;
    CancelIo(m_hDevice);
    AwaitCancelled(overlapped);
  }
  Info(u"WaitOverlappedResult Exit [%s]", ok ? u"TRUE" : u"FALSE");
  return ok;
}

template <class Start>
BOOL CDevice::Attempt(Start start, DWORD* transferred, LPCWSTR failText) {
  m_dwLastError = 0;
  *transferred = 0;
  // Manual-reset, so the wait that sees the signal does not consume it; GetOverlappedResult may
  // wait on the same event afterwards.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (event == nullptr) {
    m_dwLastError = platform::GetLastError();
    return FALSE;
  }
  OVERLAPPED overlapped{};
  overlapped.hEvent = event;
  BOOL ok = FALSE;
  DWORD immediate = 0;
  if (start(&overlapped, &immediate)) {
    *transferred = immediate;
    ok = TRUE;
  } else {
    // ERROR_IO_PENDING means the call was started and must be waited for; any other error means it
    // never got going, so there is nothing to cancel.
    DWORD error = platform::GetLastError();
    if (error == ERROR_IO_PENDING) {
      ok = WaitOverlappedResult(&overlapped, m_dwTimeout, transferred);
      if (ok) m_dwLastError = 0;
    } else {
      m_dwLastError = error;
      Error(failText, error);
    }
  }
  // The operation has finished or its cancellation was awaited, so nothing uses the event or the
  // stack record any more.
  CloseHandle(event);
  return ok;
}

DWORD CDevice::Write(const BYTE* buffer, DWORD count, BOOL retry) {
  Info(u"Device Write Entered.");
  DataInfo(u"Device Write Params: Buffer = 0x%X, Size = %d", Low32(buffer), count);
  DWORD written = 0;
  for (DWORD retryIndex = 0;;) {
    BOOL ok = Attempt(
        [&](OVERLAPPED* ov, DWORD* n) { return WriteFile(m_hDevice, buffer, count, n, ov); }, &written,
        u"Device Write failed, GetLastError = 0x%08X");
    // Success or retry FALSE ends the loop without a recovery step. The index passed is 0, then 1,
    // and recovery is tried only for 0, so a transfer runs at most twice. The lambda reads
    // m_hDevice on each attempt and so picks up a reopened handle.
    if (ok || !retry || !IoErrorOccurred(m_dwLastError, retryIndex++, 2)) break;
  }
  Info(u"Device Write Exit. Bytes Written %d", written);
  return written;
}

// Returns 0 for a failed read as well as an empty one; GetDeviceLastError, 0 after success, tells
// them apart.
DWORD CDevice::Read(BYTE* buffer, DWORD count, BOOL retry) {
  Info(u"Device Read Entered.");
  DataInfo(u"Device Read Params: Bufffer = 0x%X, Size = %d", Low32(buffer), count);
  DWORD read = 0;
  for (DWORD retryIndex = 0;;) {
    BOOL ok = Attempt(
        [&](OVERLAPPED* ov, DWORD* n) { return ReadFile(m_hDevice, buffer, count, n, ov); }, &read,
        u"Device Read failed, GetLastError = 0x%08X");
    if (ok || !retry || !IoErrorOccurred(m_dwLastError, retryIndex++, 1)) break;
  }
  Info(u"Device Read Exit. Bytes Read %d", read);
  return read;
}

BOOL CDevice::DeviceIoControl(DWORD controlCode, void* inBuffer, DWORD inSize, void* outBuffer,
                              DWORD outSize, DWORD* bytesReturned, BOOL retry) {
  Info(u"DeviceIoControl Entered.");
  DataInfo(u"DeviceIoControl Params: CC=0x%X, InBuff=0x%X, Size=%d, OutBuff=0x%X, Size=%d, ptrBytesReturned 0x%X",
           controlCode, Low32(inBuffer), inSize, Low32(outBuffer), outSize, Low32(bytesReturned));
  DWORD returned = 0;
  BOOL ok = FALSE;
  for (DWORD retryIndex = 0;;) {
    ok = Attempt(
        [&](OVERLAPPED* ov, DWORD* n) {
          // The qualified name reaches the Win32 function; unqualified it would find this member.
          return platform::DeviceIoControl(m_hDevice, controlCode, inBuffer, inSize, outBuffer, outSize, n, ov);
        },
        &returned, u"DeviceIoControl failed, GetLastError = 0x%08X");
    // The direction is derived from the output buffer: none counts as a write (2), otherwise a
    // read (1).
    if (ok || !retry || !IoErrorOccurred(m_dwLastError, retryIndex++, outBuffer == nullptr ? 2 : 1)) break;
  }
  if (bytesReturned) *bytesReturned = returned;
  Info(u"DeviceIoControl Exit. Bytes Returned %d", bytesReturned ? *bytesReturned : 0);
  return ok;
}

BOOL CDevice::IoErrorOccurred(DWORD error, DWORD retryIndex, DWORD direction) {
  Error(u"IoErrorOccurred Entered");
  DataError(u"Params: Error = 0x%08X, Retry = %d, Direction = %s", error, retryIndex,
            direction == 1 ? u"Read" : direction == 2 ? u"Write" : u"None");
  BOOL answer = FALSE;
  // Reopening is tried only for a device that was open, on the first failure, and for errors that
  // suggest a lost connection. If Open fails, the device stays closed and the answer is FALSE.
  if (m_hDevice != INVALID_HANDLE_VALUE && retryIndex < 1 &&
      (error == ERROR_ACCESS_DENIED || error == ERROR_DEVICE_NOT_CONNECTED)) {
    Warn(u"Attempting recovery from possible device disconnection");
    Close();
    answer = Open();
    if (answer) Warn(u"Recovered from device disconnection");
    else Error(u"Failed to recover from device disconnection");
  }
  Error(u"IoErrorOccurred Exit [%s]", answer ? u"TRUE" : u"FALSE");
  return answer;
}
