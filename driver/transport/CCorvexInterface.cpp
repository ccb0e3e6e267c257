// Construction, the USB transport of one command, error mapping and the operations the driver core
// calls directly.
#include "CCorvexInterface.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "CUSBDevice.h"
#include "EngineByteOrder.h"
#include "EngineDataTypes.h"
#include "ScannerErrors.h"
#include "platform/sync.h"
#include "platform/usb.h"

using platform::BOOL;
using platform::BYTE;
using platform::DWORD;

namespace {

// The process-wide transport lock, alive from the first command object to the last.
std::mutex g_instanceCountLock;
// Guarded by g_instanceCountLock, so threads that create or destroy command objects at the same
// time agree on which of them makes or deletes the transport lock.
int g_instanceCount = 0;
platform::CRITICAL_SECTION g_transportLock;

// Milliseconds for one readiness command, not for the whole of WaitForUnitReady.
constexpr DWORD kReadinessTimeout = 3000;
constexpr int kReadinessTries = 10;

}  // namespace

CCorvexInterface::CCorvexInterface() {
  SetFeatureLiteral(u"Corvex Device");
  std::lock_guard<std::mutex> guard(g_instanceCountLock);
  // The post-increment tests the old count: the change from 0 to 1 creates the critical section,
  // and a second object finds 1 and reuses it.
  if (g_instanceCount++ == 0) platform::InitializeCriticalSection(&g_transportLock);
}

CCorvexInterface::~CCorvexInterface() {
  std::lock_guard<std::mutex> guard(g_instanceCountLock);
  if (--g_instanceCount == 0) platform::DeleteCriticalSection(&g_transportLock);
}

// Turns the device's last error code into a driver error. Without a device the code is 0, which
// falls to the default branch and gives LLDERR_CANNOT_CONNECT. An unlisted code on an open device
// gives LLDERR_UNKNOWN_ERROR.
LLDError CCorvexInterface::InterfaceToScannerError() {
  const DWORD error = m_pUSBDevice != nullptr ? m_pUSBDevice->GetDeviceLastError() : 0;
  Error(u"InterfaceToScannerError(): %d", error);
  switch (error) {
    case 2:
    case 5:
    case 31:
    case 433:
    case 995:
    case 1167: return LLDERR_CANNOT_CONNECT;
    case 258: return LLDERR_TIMEOUT;
    default: return m_pUSBDevice == nullptr || !m_pUSBDevice->IsOpen() ? LLDERR_CANNOT_CONNECT : LLDERR_UNKNOWN_ERROR;
  }
}

// Callers run this before RecoverPipes, so the error is read while it still belongs to the failed
// transfer.
LLDError CCorvexInterface::RecordPhaseFailure(platform::LPCWSTR line) {
  m_dwLastError = InterfaceToScannerError();
  Error(u"%s", line);
  return m_dwLastError;
}

// The pipe that failed goes first, then the opposite one. On each pipe pending transfers are
// cancelled before the reset.
void CCorvexInterface::RecoverPipes(DWORD first, DWORD second) {
  if (m_pUSBDevice == nullptr) return;
  m_pUSBDevice->CancelPipeIo(first);
  m_pUSBDevice->ResetPipe(first);
  m_pUSBDevice->CancelPipeIo(second);
  m_pUSBDevice->ResetPipe(second);
}

BOOL CCorvexInterface::SendCommandBlock(const BYTE* block, DWORD blockLength, BYTE* data, DWORD dataLength,
                                        DWORD direction) {
  // Held through all phases and the nested sense request, so no other command can slip in between
  // a check condition and its sense data. The nested request takes the lock again on the same
  // thread, so the lock must stay re-entrant.
  platform::CriticalSectionLock lock(g_transportLock);
  BOOL result = FALSE;
  DWORD transferred = 0;

  // With the direction cleared the data phase is skipped. A transfer of nothing would return 0,
  // which counts as a failure below.
  if (direction != SCSI_DIR_NONE && (data == nullptr || dataLength == 0)) {
    Warn(u"Detected no data condition and incorrect direction flag, correcting");
    direction = SCSI_DIR_NONE;
  }
  std::memset(m_abCommand, 0, sizeof m_abCommand);
  // A block longer than 12 bytes is cut to 12; a shorter one keeps zeros behind it, and a null
  // block sends zeros.
  if (block != nullptr) std::memcpy(m_abCommand, block, blockLength < sizeof m_abCommand ? blockLength : sizeof m_abCommand);
  // During a sense request these two still describe the command that caused it, so they are left
  // alone.
  if (!m_bReentry) {
    std::memset(&m_SenseData, 0, sizeof m_SenseData);
    m_dwLastError = 0;
  }
  // Only this command's own status phase may report a check condition.
  m_bLastStatus = 0;

  CUSBDevice* device = m_pUSBDevice;
  bool phasesOk = false;
  if (device == nullptr) {
    m_dwLastError = LLDERR_CANNOT_CONNECT;
    Error(u"Detected Write Command Phase failure");
  } else {
    device->SetTimeout(m_dwTimeout);
    bool commandOk;
    if (m_bNewCommandSet) {
      platform::IO_BLOCK_EX request{};
      request.uOffset = 0;
      request.uLength = sizeof m_abCommand;
      request.pbyData = m_abCommand;
      request.uIndex = 0;
      request.bRequest = 4;
      request.bmRequestType = 0x40;
      request.fTransferDirectionIn = 0;
      DWORD returned = 0;
      Info(u"Executing Send USB Request");
      commandOk = device->DeviceIoControl(platform::IOCTL_SEND_USB_REQUEST, &request, sizeof request, m_abCommand,
                                          sizeof m_abCommand, &returned, FALSE) != FALSE;
    } else {
      // Bytes 10 and 11 of the padded block are not sent in the old set, and fewer than 10
      // accepted bytes count as a failed command.
      commandOk = device->Write(m_abCommand, 10, TRUE) == 10;
    }
    if (!commandOk) {
      RecordPhaseFailure(u"Detected Write Command Phase failure");
      device->CancelPipeIo(platform::WRITE_DATA_PIPE);
    } else {
      bool dataOk = true;
      if (data != nullptr && direction != SCSI_DIR_NONE) {
        if (direction == SCSI_DIR_WRITE) {
          transferred = device->Write(data, dataLength, FALSE);
          // Only a count of zero fails the phase. A short, non-zero transfer goes on to the status
          // phase, and the caller has to compare m_dwDataTransferred with what it asked for, as
          // ReadImageData does.
          if (transferred == 0) {
            dataOk = false;
            RecordPhaseFailure(u"Detected Write Data Phase failure");
            RecoverPipes(platform::WRITE_DATA_PIPE, platform::READ_DATA_PIPE);
          }
        } else {
          transferred = device->Read(data, dataLength, FALSE);
          if (transferred == 0) {
            dataOk = false;
            RecordPhaseFailure(u"Detected Read Data Phase failure");
            RecoverPipes(platform::READ_DATA_PIPE, platform::WRITE_DATA_PIPE);
            // A second look after the recovery, taken only if the first mapping found nothing
            // specific; a specific error such as LLDERR_TIMEOUT is kept.
            if (m_dwLastError == LLDERR_UNKNOWN_ERROR) m_dwLastError = InterfaceToScannerError();
          }
        }
        if (dataOk) Info(u"Actual bytes transferred = %d", transferred);
      }
      if (dataOk) {
        // The status is the last byte of the reply: the third of three in the new set, the single
        // byte in the old. The array starts at zero, so a read that stores nothing cannot look
        // like a check condition.
        BYTE status[3] = {};
        const DWORD statusLength = m_bNewCommandSet ? 3 : 1;
        const DWORD got = device->Read(status, statusLength, FALSE);
        m_bLastStatus = status[statusLength - 1];
        phasesOk = got == statusLength;
        if (!phasesOk) {
          RecordPhaseFailure(u"Detected Read Status Phase failure");
          RecoverPipes(platform::READ_DATA_PIPE, platform::WRITE_DATA_PIPE);
        }
      }
    }
  }
  result = phasesOk ? TRUE : FALSE;

  if (m_bLastStatus == 2) {
    Warn(u"Received a check condition status byte.");
    // Stops recursion: a check condition on the sense request itself does not ask for sense again.
    if (!m_bReentry) {
      m_bReentry = 1;
      const BOOL sensed = m_bNewCommandSet ? RequestSenseNew(m_SenseData, TRUE) : RequestSense(m_SenseData);
      if (sensed) m_dwLastError = SenseToScannerError(m_SenseData);
      // Has to follow the sense request, which rewrites m_SenseData. ReadImageData reads this
      // count back through SenseCommandInfo.
      corvex::SetSenseCommandInfo(m_SenseData, transferred);
      m_bReentry = 0;
      // The nested request went through this method and replaced the status with its own, so the
      // original value is put back.
      m_bLastStatus = 2;
      result = FALSE;
    }
  } else {
    Info(u"Status Byte: %02X", m_bLastStatus);
  }
  if (!result && m_dwLastError != LLDERR_NO_SENSE)
    Error(u"Calling GetLastError(): %s", GetScannerErrorText(m_dwLastError));
  // Set last, after any nested sense request, so it is this command's count.
  m_dwDataTransferred = transferred;
  return result;
}

BOOL CCorvexInterface::SetDevice(CDevice* device, const CorvexInq* storedInquiry, DWORD readinessTimeout) {
  // Cleared first, so a device that is refused does not leave the previous one attached.
  m_pSCSIDevice = nullptr;
  m_pUSBDevice = nullptr;
  if (!SetDeviceObject(device, DEVICE_KIND_USB)) return FALSE;
  if (storedInquiry != nullptr) {
    std::memcpy(&m_Inquiry, storedInquiry, sizeof m_Inquiry);
    return TRUE;
  }
  // The outcome of the poll is ignored; the inquiry below decides whether the device is accepted.
  if (readinessTimeout != 0) {
    CEngineTimeoutScope readiness(*this, readinessTimeout);
    if (m_bNewCommandSet)
      TestUnitReadyNew();
    else
      TestUnitReady();
  }
  std::memset(&m_Inquiry, 0, sizeof m_Inquiry);
  if (m_bNewCommandSet)
    InquiryNew(m_Inquiry);
  else
    Inquiry(m_Inquiry);
  // A qualifier other than 6 gets one more inquiry before the device is refused. The record is not
  // zeroed in between.
  if (m_Inquiry.ProductQualifier == 6) return TRUE;
  if (m_bNewCommandSet)
    InquiryNew(m_Inquiry);
  else
    Inquiry(m_Inquiry);
  return m_Inquiry.ProductQualifier == 6 ? TRUE : FALSE;
}

// Polls up to ten times with no pause in between and returns LLDERR_OK or the error of the last
// poll. The scope object restores the previous time-out on return.
LLDError CCorvexInterface::WaitForUnitReady() {
  CEngineTimeoutScope readiness(*this, kReadinessTimeout);
  LLDError answer = m_dwLastError;
  for (int i = 0; i < kReadinessTries; ++i) {
    const BOOL ready = m_bNewCommandSet ? TestUnitReadyNew() : TestUnitReady();
    if (ready) {
      answer = LLDERR_OK;
      break;
    }
    answer = m_dwLastError;
    // A poll that timed out has already waited 3000 ms; nine more of them could add 27 seconds or
    // more.
    if (m_dwLastError == LLDERR_TIMEOUT) break;
  }
  return answer;
}

BOOL CCorvexInterface::ReleaseScanUnit(BYTE mode) {
  if (!m_bNewCommandSet) return ReleaseUnit(mode);
  BOOL result = ReleaseUnitNew(mode);
  // In the new set a release with mode 1 takes two commands, mode 1 and then mode 2; the second is
  // skipped if the first fails.
  if (result && mode == 1) result = ReleaseUnitNew(2);
  return result;
}

BOOL CCorvexInterface::WriteNVMData(const CorvexNVMData& record) {
  // SendNVRAM converts its argument in place, so the copy keeps the caller's record in host order.
  CorvexNVMData copy = record;
  return m_bNewCommandSet ? SendNVRAMNew(copy) : SendNVRAM(copy);
}

BOOL CCorvexInterface::ReadImageData(BYTE* buffer, DWORD requested, DWORD* received, BOOL* endOfPage,
                                     DWORD* valueA, DWORD* valueB, DWORD* valueC, DWORD* transferred,
                                     BOOL* lastPage) {
  Info(u"ReadImageData Entered.");
  if (lastPage != nullptr) *lastPage = FALSE;
  // Saved before the read because *endOfPage is overwritten below, and the meaning of InfoBytes
  // depends on the earlier value.
  const BOOL pageEndedBefore = endOfPage != nullptr && *endOfPage;
  BOOL result = m_bNewCommandSet ? ReadNew(EngineDataType::kImage, buffer, requested)
                                 : Read(EngineDataType::kImage, 0, buffer, requested);
  // Only bytes that arrived may be reported: the rest of the buffer holds whatever it held before.
  const DWORD arrived = std::min(m_dwDataTransferred, requested);
  if (result) {
    if (arrived < requested) {
      // A good status after a short data phase: without a short-read sense the block is incomplete.
      if (received) *received = 0;
      m_dwLastError = InterfaceToScannerError();
      Error(u"Detected Read Data Phase failure");
      Error(u"ReadImageData: %d of %d bytes arrived with a good status", arrived, requested);
      result = FALSE;
    } else {
      if (received) *received = requested;
      if (endOfPage) *endOfPage = FALSE;
    }
  } else {
    if (received) *received = 0;
    const SenseData& s = m_SenseData;
    const bool shortRead = ((s.SenseKey & 0x0F) == 3 || (s.SenseKey & 0x20) != 0) && s.ASC == 0x80 &&
                           (s.ASCQ == 0x04 || s.ASCQ == 0x21 || s.ASCQ == 0x22);
    if (shortRead) {
      DWORD count = requested;
      // InfoBytes is the number of missing bytes once the page end was already reported, otherwise
      // the number of valid ones. With 65536 requested and InfoBytes 1536, the count is 64000 in
      // the first case and 1536 in the second. A value above the request is not used, which also
      // keeps the subtraction from wrapping.
      if (s.InfoBytes <= requested) count = pageEndedBefore ? requested - s.InfoBytes : s.InfoBytes;
      if (received) *received = std::min(count, arrived);
      if (valueA) *valueA = corvex::SenseValueA(s);
      if (valueB) *valueB = corvex::SenseValueB(s);
      if (valueC) *valueC = s.ValueC;
      // All three qualifiers deliver the count and values above. 0x04 ends the page with success,
      // 0x21 ends the page but still returns FALSE, and 0x22 marks the last page with success.
      if (s.ASCQ == 0x04) {
        if (endOfPage) *endOfPage = TRUE;
        result = TRUE;
      } else if (s.ASCQ == 0x21) {
        if (endOfPage) *endOfPage = TRUE;
      } else {
        if (lastPage) *lastPage = TRUE;
        result = TRUE;
      }
    }
  }
  // The count the engine names, never more than arrived.
  if (transferred) *transferred = std::min(corvex::SenseCommandInfo(m_SenseData), arrived);
  Info(u"ReadImageData Exit. [%s]", ExitText(result));
  return result;
}
