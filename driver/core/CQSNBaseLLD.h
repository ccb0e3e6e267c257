// The root class of every driver object: its log client, the device identity from the Image-class
// key, the version texts, the status word and time-outs, the scanner semaphore and the
// "WakeupTransaction" event, the kept background data, the process-wide hardware time-out ranges,
// and the error result document that every command returns.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "IScannerLLD.h"
#include "IScannerSettingsParent.h"
#include "common/LogClient.h"
#include "platform/oleauto.h"
#include "tt35ld/DriverErrorCodes.h"

// The hardware time-out ranges of the process (minutes), shared by all driver objects.
struct HardwareTimeouts {
  HardwareTimeoutRange sleep{0, 240, 15};
  HardwareTimeoutRange powerOff{0, 4320, 0};
  HardwareTimeoutRange erp{0, 4320, 0};
};
HardwareTimeouts& ProcessHardwareTimeouts();

// Bits of the InitHardwareTimeouts answer.
enum : platform::DWORD {
  HWTO_POWER_OFF_FOUND = 1,
  HWTO_SLEEP_FOUND = 2,
  HWTO_ERP_FOUND = 4,
};

// The driver object's state word.
enum class LldState : platform::DWORD {
  Closed = 0,
  Open = 1,
  Locked = 2,     // locked and idle
  WarmingUp = 3,  // lamp warming up (reported only)
  Scanning = 4,
  Calibrating = 5,
};

class CQSNBaseLLD : public CLogClient, public IScannerLLD {
 public:
  using BYTE = platform::BYTE;
  using WORD = platform::WORD;
  using DWORD = platform::DWORD;
  using BSTR = platform::BSTR;
  using LPCWSTR = platform::LPCWSTR;
  using ULONGLONG = platform::ULONGLONG;

  explicit CQSNBaseLLD(std::u16string devicePath);
  ~CQSNBaseLLD() override;

  LLDError DoControlCode(DWORD controlCode, LPCWSTR inText, BSTR* textResult, void* inBuffer,
                         ULONGLONG inSize, void* outBuffer, ULONGLONG* outSize) override;
  // No read path at this level.
  LLDError Read(BYTE* buffer, ULONGLONG* actualSize, BSTR* metadata, DWORD* boundary) override;
  virtual DWORD InitHardwareTimeouts();
  std::u16string GetLastError(LLDError code) override;
  virtual std::u16string GetLastErrorString(LLDError code);
  // The description of a code as the error result document carries it.
  std::u16string GetErrorDescription(LLDError code);

  LLDError GetFirmwareVersion(BSTR* textResult);
  LLDError GetBackgroundData(void* outBuffer, ULONGLONG* outSize, BSTR* textResult);
  // An XML resource of the driver library as a new BSTR (see the export layer's loader).
  bool GetXMLfromResources(BSTR* textResult, WORD resourceId);
  // The value of the device's Image-class key (found by its "SymbolicName"); empty when not found.
  static std::u16string ReadDeviceClassValue(LPCWSTR valueName, const std::u16string& devicePath);

  LLDError OpenNamedEvent(const std::u16string& stem);
  LLDError SignalNamedEvent();
  LLDError CreateScannerSemaphore(const std::u16string& prefix);
  LLDError ReserveScannerSemaphore(DWORD timeoutMs);
  void CloseScannerSemaphore();
  // Gives the reserved count back (callers release what ReserveScannerSemaphore took).
  void ReleaseScannerSemaphore();
  bool HoldsScanner() const override { return m_bScannerReserved; }

  const std::u16string& GetDevicePath() const { return m_strDevicePath; }
  const std::u16string& GetFriendlyName() const { return m_strFriendlyName; }
  const std::u16string& GetModelName() const { return m_strModelName; }
  const std::u16string& GetSerialNumber() const { return m_strSerialNumber; }
  const std::u16string& GetFirmwareVersionText() const { return m_strFirmwareVersion; }
  const std::u16string& GetDriverVersion() const { return m_strDriverVersion; }
  const std::u16string& GetDSVersion() const { return m_strDSVersion; }
  DWORD GetStatusWord() const { return static_cast<DWORD>(m_ulStatus); }

 protected:
  CFuncTrace* Trace(LPCWSTR functionName) { return NewFuncTrace(functionName); }
  // Logs a call the state word does not allow (`format` takes the state as its one %d) and answers
  // LLDERR_WRONG_SEQUENCE.
  LLDError RefuseState(LPCWSTR format);
  static unsigned Low32(const void* p) { return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(p)); }

  std::u16string m_strDevicePath;
  std::u16string m_strFriendlyName;
  std::u16string m_strModelName;
  platform::HANDLE m_hScannerSemaphore = nullptr;
  bool m_bScannerReserved = false;  // this object took the semaphore's count and has not given it back
  platform::HANDLE m_hWakeupEvent = nullptr;
  std::u16string m_strNamedObjectPrefix;
  // Kept background data, filled by the background read.
  DWORD m_dwBackgroundLength = 0;
  std::vector<BYTE> m_abBackground;
  platform::BStr m_bstrBackground;
  std::u16string m_strDSVersion = u"X, X, X, X";
  std::u16string m_strDriverVersion = u"X, X, X, X";
  std::u16string m_strFirmwareVersion;
  std::u16string m_strSerialNumber;
  LldState m_ulStatus = LldState::Closed;
  DWORD m_dwReadBlockSize = 0x80000;
  DWORD m_dwSecondReadBlockSize = 0x20000;
  DWORD m_dwMaxIndicatorValue = 9;
  DWORD m_dwCommandTimeout = 5000;
  DWORD m_dwWorkerTimeout = 2000;
};
