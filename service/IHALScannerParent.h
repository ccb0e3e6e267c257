// What every scanner object holds as its parent: the client object for a client scanner, the
// service module for the poll scanner.
#pragma once

#include <string>

#include "platform/base.h"

class CQSNHALScannerBase;

class IHALScannerParent {
 public:
  // Give up and destroy the scanner held.
  virtual void ReleaseScanner() = 0;
  // Drop the scanners of clients whose process has ended.
  virtual void SweepDeadClients() = 0;
  // Register a client process for that scanner.
  virtual void RegisterClient(CQSNHALScannerBase* scanner, platform::DWORD processId) = 0;
  // Remove that scanner's registration.
  virtual void UnregisterClient(CQSNHALScannerBase* scanner) = 0;
  // The device's friendly name and its device key's path under HKLM, read by the poll scanner's
  // button thread; a client object has neither.
  virtual std::u16string DeviceFriendlyName() { return {}; }
  virtual std::u16string DeviceKeyPath() { return {}; }

 protected:
  virtual ~IHALScannerParent() = default;
};
