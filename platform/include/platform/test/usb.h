// Test hooks of the still-image USB device file: transfer faults per device and operation kind, and
// devices made present in this process without the presence table.
#pragma once

#include <string>

#include "platform/base.h"

namespace platform::test {

// The operation kinds a fault can aim at.
enum class UsbOperation {
  kWrite,       // WriteFile (bulk out)
  kRead,        // ReadFile (bulk in)
  kControl,     // IOCTL_SEND_USB_REQUEST
  kResetPipe,   // IOCTL_RESET_PIPE
  kCancelPipe,  // IOCTL_CANCEL_IO
  kEventWait,   // IOCTL_WAIT_ON_DEVICE_EVENT
};

enum class UsbFaultMode {
  kFailAtOnce,        // the call answers FALSE with `error`; nothing reaches the device
  kFailAtCompletion,  // the call goes pending and completes with `error`; nothing reaches the device
  kShort,             // the transfer moves at most `bytes` bytes (reads ask the device for that many)
  kZeroBytes,         // the transfer completes with 0 bytes; nothing reaches the device
  kDelay,             // the device's answer is handed over `delayMs` later
  kNeverComplete,     // the transfer stays pending until it is cancelled or its handle closed
  kImmediate,         // the call waits for the device and answers TRUE (or FALSE + error) itself
};

struct UsbFault {
  std::u16string device;  // interface path (compared without regard to case); empty: every device
  UsbOperation operation = UsbOperation::kRead;
  UsbFaultMode mode = UsbFaultMode::kFailAtOnce;
  DWORD error = ERROR_GEN_FAILURE;  // kFailAtOnce, kFailAtCompletion
  DWORD bytes = 0;                  // kShort
  DWORD delayMs = 0;                // kDelay
  int skip = 0;                     // matching calls to let through first
  int count = 1;                    // calls to affect after that; -1 for all
};

PLATFORM_API void InjectUsbFault(const UsbFault& fault);
PLATFORM_API void ClearUsbFaults();

// Makes a device served on a host socket path present for CreateFileW in this process under the
// interface path (looked up without regard to case, before the machine's presence table). A device
// withdrawn here is absent again for new opens; open handles keep their connections.
PLATFORM_API void AttachUsbDevice(const std::u16string& interfacePath, const std::string& socketPath);
PLATFORM_API void DetachUsbDevice(const std::u16string& interfacePath);

}  // namespace platform::test
