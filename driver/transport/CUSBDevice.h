// The scanner's still-image USB device: pipe reset and cancel, a stall recovered by a pipe reset,
// and an open that drains data the scanner still had queued.
#pragma once

#include "CDevice.h"

class CUSBDevice : public CDevice {
 public:
  CUSBDevice();
  ~CUSBDevice() override;

  void UniqueNameChanged() override;
  BOOL IoErrorOccurred(DWORD error, DWORD retryIndex, DWORD direction) override;
  // TRUE when the device is open (and, with the flag, was drained).
  virtual BOOL OpenAndFlush(BOOL flush);

  // pipe: READ_DATA_PIPE (1) or WRITE_DATA_PIPE (2).
  BOOL ResetPipe(DWORD pipe);
  void CancelPipeIo(DWORD pipe);

  DWORD GetVendorId() const { return m_dwVendorId; }
  DWORD GetProductId() const { return m_dwProductId; }

  static constexpr DWORD kDrainTimeout = 100;
  static constexpr DWORD kDrainBlock = 1024;
  static constexpr DWORD kDrainReads = 0x100000;

 private:
  DWORD m_dwVendorId = 0;
  DWORD m_dwProductId = 0;
};
