// The scanner's device file: opened for overlapped I/O, every transfer waited for with a time-out
// while window messages keep flowing, a failed transfer retried once after a recovery step.
#pragma once

#include <cstdint>
#include <string>

#include "common/LogClient.h"
#include "platform/usb.h"

class CDevice : public CLogClient {
 public:
  using BOOL = platform::BOOL;
  using BYTE = platform::BYTE;
  using DWORD = platform::DWORD;

  static constexpr DWORD kDefaultTimeout = 10000;

  CDevice();
  // Does not close the handle: the owner closes the device first.
  ~CDevice() override;

  virtual BOOL DeviceIoControl(DWORD controlCode, void* inBuffer, DWORD inSize, void* outBuffer,
                               DWORD outSize, DWORD* bytesReturned, BOOL retry);
  virtual DWORD Read(BYTE* buffer, DWORD count, BOOL retry);
  virtual DWORD Write(const BYTE* buffer, DWORD count, BOOL retry);
  virtual BOOL Open();
  virtual void Close();
  virtual void UniqueNameChanged();
  virtual BOOL Reserved();  // no caller; answers FALSE
  // TRUE when the caller shall try the transfer again. direction: 1 read, 2 write, other none.
  virtual BOOL IoErrorOccurred(DWORD error, DWORD retryIndex, DWORD direction);

  void SetUniqueName(const std::u16string& path);
  std::u16string GetUniqueName() const { return m_strDevicePath; }

  // TRUE when the operation completed successfully within the time-out.
  BOOL WaitOverlappedResult(platform::OVERLAPPED* overlapped, DWORD timeoutMs, DWORD* transferred);

  void SetTimeout(DWORD timeoutMs) { m_dwTimeout = timeoutMs; }
  DWORD GetTimeout() const { return m_dwTimeout; }
  // Win32 error of the most recent transfer attempt (0 after a successful one).
  DWORD GetDeviceLastError() const { return m_dwLastError; }
  BOOL IsOpen() const { return m_hDevice != platform::INVALID_HANDLE_VALUE; }
  platform::HANDLE GetHandle() const { return m_hDevice; }

 protected:
  // Pointers and handles go into "0x%X" fields by their low 32 bits.
  static unsigned Low32(const void* p) { return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(p)); }

  std::u16string m_strDevicePath;
  DWORD m_dwTimeout = kDefaultTimeout;
  platform::HANDLE m_hDevice = platform::INVALID_HANDLE_VALUE;
  DWORD m_dwLastError = 0;

 private:
  // One attempt of a transfer with its own event and overlapped record. `start` issues the call and
  // answers its result; `immediate` receives the count of an immediate completion.
  template <class Start>
  BOOL Attempt(Start start, DWORD* transferred, platform::LPCWSTR failText);
  void AwaitCancelled(platform::OVERLAPPED* overlapped);
};
