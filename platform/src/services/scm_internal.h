// Pieces of the service manager's client shared by its files (private to libplatform).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "daemon/wire.h"
#include "daemon_client.h"
#include "platform/service.h"

namespace platform::detail {

// Removes HKLM\SYSTEM\CurrentControlSet\services\<name> with everything below it.
void DeleteServiceKey(std::u16string_view name);
bool ServiceStatusOf(SC_HANDLE service, platformd::wire::ServiceStatus* status);
// A control through the manager; `system` sends what only the system may (device, power and
// session events, shutdown), skipping the client checks.
BOOL SendControl(SC_HANDLE service, DWORD control, DWORD eventType, std::string_view data, bool system,
                 SERVICE_STATUS* status);

// DEV_BROADCAST_DEVICEINTERFACE_W bytes: dbcc_size covers the header and the terminated name.
std::string BuildDeviceInterfaceBroadcast(const GUID& classGuid, std::u16string_view name, DWORD deviceType);

}  // namespace platform::detail
