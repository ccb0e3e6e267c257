/*
 * Hooks USB behaviour into the base device's path change and error recovery. Both overrides run
 * the base step first, then add their own: reading the product id from the path, or resetting the
 * failed pipe. OpenAndFlush empties the read pipe before the device is used.
 */
#include "CUSBDevice.h"

#include "ModelIds.h"

using namespace platform;

CUSBDevice::CUSBDevice() { SetFeatureLiteral(u"USB Device"); }

CUSBDevice::~CUSBDevice() = default;

void CUSBDevice::UniqueNameChanged() {
  CDevice::UniqueNameChanged();
  std::size_t at = m_strDevicePath.find(u"pid_");
  if (at != std::u16string::npos) {
    DWORD pid = 0;
    // Parses hex digits up to the first other character: "pid_0351&" gives 0x0351. A path without
    // "pid_" keeps the previous product id.
    for (std::size_t i = at + 4; i < m_strDevicePath.size(); ++i) {
      char16_t c = m_strDevicePath[i];
      DWORD digit;
      if (c >= u'0' && c <= u'9') digit = c - u'0';
      else if (c >= u'a' && c <= u'f') digit = c - u'a' + 10;
      else if (c >= u'A' && c <= u'F') digit = c - u'A' + 10;
      else break;
      pid = pid * 16 + digit;
    }
    m_dwProductId = pid;
  }
  m_dwVendorId = TT35_VENDOR_ID;
  Info(u"Detected VID = 0x%04X, PID = 0x%04X", m_dwVendorId, m_dwProductId);
}

BOOL CUSBDevice::IoErrorOccurred(DWORD error, DWORD retryIndex, DWORD direction) {
  BOOL answer = CDevice::IoErrorOccurred(error, retryIndex, direction);
  if (!answer && retryIndex == 0 && error == ERROR_GEN_FAILURE) {
    Info(u"Try something here");
    answer = ResetPipe(direction == 2 ? WRITE_DATA_PIPE : READ_DATA_PIPE);
  }
  return answer;
}

BOOL CUSBDevice::ResetPipe(DWORD pipe) {
  Info(u"Executing Reset on Pipe %d", pipe);
  DWORD returned = 0;
  // Retry is FALSE so that a failing reset does not enter IoErrorOccurred, which may itself have
  // called it.
  return DeviceIoControl(IOCTL_RESET_PIPE, &pipe, sizeof pipe, nullptr, 0, &returned, FALSE);
}

void CUSBDevice::CancelPipeIo(DWORD pipe) {
  Info(u"Executing Cancel IO on Pipe %d", pipe);
  DWORD returned = 0;
  DeviceIoControl(IOCTL_CANCEL_IO, &pipe, sizeof pipe, nullptr, 0, &returned, FALSE);
}

BOOL CUSBDevice::OpenAndFlush(BOOL flush) {
  BOOL opened = Open();
  if (!opened || !flush) return opened;
  ResetPipe(WRITE_DATA_PIPE);
  ResetPipe(READ_DATA_PIPE);
  m_dwTimeout = kDrainTimeout;
  DataInfo(u"Timeout set to %d ms", m_dwTimeout);
  BYTE block[kDrainBlock];
  bool drained = false;
  for (DWORD i = 0; i < kDrainReads; ++i) {
    // A read of 0 bytes, time-outs included, counts as drained; the short time-out keeps that last
    // read brief.
    if (Read(block, sizeof block, FALSE) == 0) {
      drained = true;
      break;
    }
  }
  ResetPipe(WRITE_DATA_PIPE);
  ResetPipe(READ_DATA_PIPE);
  // Restores the default, not a value set earlier through SetTimeout.
  m_dwTimeout = kDefaultTimeout;
  DataInfo(u"Timeout set to %d ms", m_dwTimeout);
  if (!drained) {
    Close();
    return FALSE;
  }
  return TRUE;
}
