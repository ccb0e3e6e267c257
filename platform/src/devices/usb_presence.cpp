// Where a present device interface is served: devices attached by tests in this process, then the
// machine's presence table.
#include <map>
#include <mutex>

#include "platform/devices.h"
#include "platform/test/usb.h"
#include "usb_device_file.h"

namespace platform {
namespace {

// Resolves a device interface path to the socket path that serves it. Tests fill an in-process
// list under its mutex, and FindUsbDeviceSocket asks that list before the machine's table, so an
// attached device hides a machine entry with the same path.
struct Attached {
  std::mutex lock;
  std::vector<std::pair<std::u16string, std::string>> devices;  // interface path, socket path
};

Attached& AttachedDevices() {
  // Allocated once and not freed, so the table stays usable while static objects are destroyed.
  static Attached* table = new Attached;
  return *table;
}

}  // namespace

namespace test {

void AttachUsbDevice(const std::u16string& interfacePath, const std::string& socketPath) {
  Attached& t = AttachedDevices();
  std::lock_guard<std::mutex> guard(t.lock);
  // Paths that differ in ASCII case alone share one entry, so attaching again replaces the socket.
  for (auto& d : t.devices) {
    if (detail::EqualsIgnoreAsciiCase(d.first, interfacePath)) {
      d.second = socketPath;
      return;
    }
  }
  t.devices.emplace_back(interfacePath, socketPath);
}

void DetachUsbDevice(const std::u16string& interfacePath) {
  Attached& t = AttachedDevices();
  std::lock_guard<std::mutex> guard(t.lock);
  std::erase_if(t.devices, [&](const auto& d) { return detail::EqualsIgnoreAsciiCase(d.first, interfacePath); });
}

}  // namespace test

namespace detail {

std::optional<std::string> FindUsbDeviceSocket(std::u16string_view interfacePath) {
  {
    // This scope drops the lock before the machine lookup, which needs nothing from the list.
    Attached& t = AttachedDevices();
    std::lock_guard<std::mutex> guard(t.lock);
    for (const auto& d : t.devices)
      if (EqualsIgnoreAsciiCase(d.first, interfacePath)) return d.second;
  }
  PresentDevice device;
  DWORD error = 0;
  if (LookupDeviceInterface(interfacePath, &device, &error)) return device.socketPath;
  return std::nullopt;
}

}  // namespace detail
}  // namespace platform
