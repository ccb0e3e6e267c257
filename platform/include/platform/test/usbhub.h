// Test hook: the USB host-controller topology of the machine root.
//
// The description is kept under the machine root, so every process of the root walks the same
// topology. A port may name a present device interface: it is connected only while that interface
// is in the presence table (a plugged simulated device).
#pragma once

#include <string>
#include <vector>

#include "platform/base.h"

namespace platform::test {

struct UsbPortSpec {
  int port = 1;
  bool connected = true;
  std::u16string externalHub;  // non-empty: an external hub of that name sits on the port
  USHORT vendorId = 0, productId = 0;
  BYTE serialIndex = 0;        // iSerialNumber
  std::u16string serial;       // string descriptor of serialIndex, even length of at most 254 bytes
  std::u16string driverKey;
  USHORT language = 0x0409;
  std::u16string presentInterface;
};

struct UsbHubSpec {
  std::u16string name;
  int portCount = 4;
  std::vector<UsbPortSpec> ports;
};

struct UsbTopology {
  std::vector<std::pair<int, std::u16string>> controllers;  // HCD number, root hub name
  std::vector<UsbHubSpec> hubs;
};

PLATFORM_API bool SetUsbTopology(const UsbTopology& topology);
PLATFORM_API void ClearUsbTopology();

}  // namespace platform::test
