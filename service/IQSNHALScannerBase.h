// The operations of a scanner object of the service, as the service module, the client objects and
// the button thread call them. The log-client methods follow the first fifteen in the object.
#pragma once

#include <string>

#include "platform/guid.h"
#include "platform/oleauto.h"

// A forward declaration is enough here, as the parent is only returned as a pointer; code that
// calls its methods includes IHALScannerParent.h itself.
class IHALScannerParent;

// Purely abstract: a class must define each of these operations before an object of it can be
// created, so a method added here has to be added to the implementing classes too. Declaration
// order sets the order of the virtual table, so code built against this header must be rebuilt
// when methods are moved or inserted.
class IQSNHALScannerBase {
 public:
  using BSTR = platform::BSTR;
  using DWORD = platform::DWORD;
  using HRESULT = platform::HRESULT;
  using LONG = platform::LONG;
  using LPCWSTR = platform::LPCWSTR;
  using ULONGLONG = platform::ULONGLONG;
  using VARIANT = platform::VARIANT;

  virtual HRESULT raw_LockScanner(LONG lPID, LONG* lpStatus, DWORD dwTimeout) = 0;
  virtual HRESULT raw_UnlockScanner(LONG* lpStatus) = 0;
  virtual HRESULT raw_Control(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn, VARIANT* pvBufOut) = 0;
  virtual HRESULT raw_Read(BSTR strMMRasterName, BSTR strMMMetaData, LONG lSessionBoundary) = 0;
  // 0, or 12 when a forwarded driver command failed.
  virtual DWORD SessionStateChanged(DWORD dwEventType) = 0;
  virtual DWORD ScannerThreadProc(void* argument) = 0;
  virtual HRESULT CreateObjectInConsoleSession(platform::REFCLSID clsid, platform::REFIID iid, void** out) = 0;
  virtual bool IsFirmwareForUpdate() = 0;
  virtual DWORD GetClientProcessId() = 0;
  virtual DWORD GetClientSessionId() = 0;
  virtual IHALScannerParent* GetParent() = 0;
  virtual bool ShouldLaunchCalibrator() = 0;
  virtual void EnableButtonPolling(bool enable) = 0;
  virtual void DeviceEvent(DWORD eventType, LPCWSTR devicePath) = 0;
  virtual bool ServicePoll(bool firstCall) = 0;

  // The second group starts here, at the sixteenth method. A new method placed above this point
  // shifts the table entries of these.
  virtual bool OpenScanner() = 0;
  virtual void CloseScanner() = 0;
  virtual void StartScannerThread() = 0;
  virtual void StopScannerThread() = 0;
  virtual DWORD GetDisableButtons(const std::u16string& modelName) = 0;
  virtual bool GetSleepTimeRange(const std::u16string& modelName, DWORD* extended, DWORD* maximum) = 0;
  virtual bool IsPeriodicEventDue(const std::u16string& eventName, DWORD intervalA, DWORD intervalB) = 0;
  virtual DWORD ConsumeNamedEvent(const std::u16string& eventName) = 0;
  virtual DWORD SignalNamedEvent(const std::u16string& eventName) = 0;
  // The driver's Read result (1 success, 0 failure).
  virtual platform::BOOL ReadFromLLD(void* devHandle, platform::BYTE* buffer, ULONGLONG* size, BSTR* meta,
                                     DWORD* boundary) = 0;
  virtual DWORD UpdateUsageCounters(void* devHandle) = 0;
  virtual void OnAfterOpen() = 0;
  virtual void OnAfterClose() = 0;

  // Public, unlike the protected destructor of IHALScannerParent, so a scanner may be deleted
  // through this interface and the derived destructor runs.
  virtual ~IQSNHALScannerBase() = default;
};
