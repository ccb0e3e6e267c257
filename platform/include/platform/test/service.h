// Test hooks of the service manager, the service events, the console handler and the event log.
#pragma once

#include <string>
#include <vector>

#include "platform/base.h"
#include "platform/guid.h"
#include "platform/service.h"

namespace platform::test {

// The reports of the service's current run (since its last start) in order: SetServiceStatus's,
// and the manager's own SERVICE_STOPPED when the process ended without one. dwProcessId is the
// service's process (0 in a SERVICE_STOPPED report). False when the service is unknown.
PLATFORM_API bool ServiceTimeline(std::u16string_view name, std::vector<SERVICE_STATUS_PROCESS>* reports);
// Waits (bounded by `milliseconds`, real time) until the service's current state is `state`.
PLATFORM_API bool WaitForServiceState(std::u16string_view name, DWORD state, DWORD milliseconds);
// Controls reach services in START_PENDING and STOP_PENDING too while set (for the root).
PLATFORM_API void SetControlsInPendingStates(bool deliver);

// Sends a control as the system does (any control, also shutdown, device, power and session
// events), with the manager's checks of state and accepted controls. Answers the handler's result,
// or the manager's refusal (1052, 1061, 1062), or ERROR_SERVICE_DOES_NOT_EXIST.
PLATFORM_API DWORD SendServiceControl(std::u16string_view name, DWORD control, DWORD eventType = 0,
                                      std::string_view eventData = {});

// A device event as HandlerEx(11, eventType, data) sees it: a device-interface broadcast with the
// given class, device type and name, or no data at all.
struct DeviceEventData {
  bool present = true;
  GUID classGuid{0x6BDD1FC6, 0x810F, 0x11D0, {0xBE, 0xC7, 0x08, 0x00, 0x2B, 0xE2, 0x09, 0x2F}};
  DWORD deviceType = DBT_DEVTYP_DEVICEINTERFACE;
  std::u16string name;
};
PLATFORM_API DWORD DeliverDeviceEvent(std::u16string_view service, DWORD eventType, const DeviceEventData& data);
// HandlerEx(13, event, NULL).
PLATFORM_API DWORD DeliverPowerEvent(std::u16string_view service, DWORD event);
// HandlerEx(14, event, WTSSESSION_NOTIFICATION {8, sessionId}).
PLATFORM_API DWORD DeliverSessionChange(std::u16string_view service, DWORD event, DWORD sessionId);

// Calls this process's console control handlers, last added first, on a new thread, until one
// answers TRUE; answers that (FALSE when none did or none is set).
PLATFORM_API BOOL RaiseConsoleCtrlEvent(DWORD ctrlType);

// The root's event log, oldest first.
struct EventLogEntry {
  std::u16string source;
  WORD type = 0;
  DWORD eventId = 0;
  std::u16string text;  // the strings joined by "\n"
};
PLATFORM_API std::vector<EventLogEntry> ReadEventLog();

}  // namespace platform::test
