// The table of present still-image device interfaces, for the platform's device layers and the
// simulated devices (not for the Parts).
//
// Interface paths look like "\\?\usb#vid_xxxx&pid_yyyy#<instance>#{6bdd1fc6-...}" and are kept in
// lower case; lookups ignore case. A plugged device belongs to the process that plugged it: when
// that process ends (or leaves the machine root), the device is unplugged.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/base.h"

namespace platform::detail {

struct PresentDevice {
  std::u16string interfacePath;  // lower case
  std::u16string instanceId;
  std::string socketPath;        // host path of the device's socket
};

// Registers the device. noticeName is the name the arrival notice carries (empty: the path in the
// letter case given). A path already present: false and ERROR_ALREADY_EXISTS.
PLATFORM_API bool PlugDevice(std::u16string_view interfacePath, std::u16string_view instanceId,
                             std::string_view socketPath, std::u16string_view noticeName,
                             DWORD* error);
// Removes it and sends the removal notice (noticeName empty: the plug's). Absent: false and
// ERROR_FILE_NOT_FOUND.
PLATFORM_API bool UnplugDevice(std::u16string_view interfacePath, std::u16string_view noticeName,
                               DWORD* error);

// The present interfaces in plug order.
PLATFORM_API bool ListPresentDevices(std::vector<PresentDevice>* devices, DWORD* error);
// The present device whose interface path equals `interfacePath` without regard to case; absent:
// false and ERROR_FILE_NOT_FOUND.
PLATFORM_API bool LookupDeviceInterface(std::u16string_view interfacePath, PresentDevice* device,
                                        DWORD* error);

struct DeviceNotice {
  bool arrival = false;  // else removal
  std::u16string name;   // the interface path in the letter case the plug chose
};

// Calls `listener` for every arrival and removal from now on, on a thread of the platform's
// own (never inside a platform call of the process's other threads), in the order the daemon sent
// them. Answers a token for RemoveDeviceListener (0 on failure, error set).
PLATFORM_API unsigned AddDeviceListener(std::function<void(const DeviceNotice&)> listener,
                                        DWORD* error);
// After it returns, the listener is not running and is never called again (do not call it from
// the listener itself).
PLATFORM_API void RemoveDeviceListener(unsigned token);

}  // namespace platform::detail
