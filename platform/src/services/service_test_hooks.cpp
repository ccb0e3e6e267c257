// Test hooks of the service manager: timelines, waits for a state, controls as the system sends
// them.
#include <chrono>
#include <thread>

#include "platform/service.h"
#include "platform/test/service.h"
#include "platform/text.h"
#include "scm_internal.h"

namespace platform::test {
namespace {

using platformd::wire::Op;
using platformd::wire::Writer;

// Opens the manager, then the named service, and closes whatever opened in the destructor, the
// service first. The service stays null when either open fails, so callers need to test only that
// member.
struct Opened {
  SC_HANDLE manager = nullptr;
  SC_HANDLE service = nullptr;
  explicit Opened(std::u16string_view name) {
    manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    // OpenServiceW needs a terminated string, which a string_view does not promise, hence the
    // copy.
    std::u16string n(name);
    if (manager) service = OpenServiceW(manager, n.c_str(), SERVICE_ALL_ACCESS);
  }
  ~Opened() {
    if (service) CloseServiceHandle(service);
    if (manager) CloseServiceHandle(manager);
  }
};

}  // namespace

// The current status and the reports, without a service handle (a marked service has none).
static bool ReadTimeline(std::u16string_view name, SERVICE_STATUS_PROCESS* current,
                  std::vector<SERVICE_STATUS_PROCESS>* reports) {
  // Cleared before anything can fail, so a failed read leaves an empty list and not the reports of
  // an earlier call.
  reports->clear();
  DWORD error = 0;
  auto connection = detail::CurrentDaemon(&error);
  if (!connection) return false;
  Writer w = detail::Encode(detail::wire::ScmTimeline{.name = std::u16string(name)});
  detail::DaemonReply reply;
  // Two separate failures: the call did not go through, or the daemon answered with an error
  // status.
  if (!connection->Call(w, &reply, &error) || reply.status != ERROR_SUCCESS) return false;
  auto fields = reply.Fields();
  auto convert = [](const platformd::wire::ServiceStatus& s) {
    return SERVICE_STATUS_PROCESS{s.type,     s.state,    s.accepted, s.win32ExitCode, s.serviceExitCode,
                                  s.checkPoint, s.waitHint, s.pid,      0};
  };
  auto [now, reported] = detail::DecodeReply<Op::kScmTimeline>(fields);
  // Checked before the results are handed out: the current status and reports are filled only from
  // a reply that decoded fully.
  if (!fields.ok()) return false;
  *current = convert(now);
  for (const platformd::wire::ServiceStatus& s : reported) reports->push_back(convert(s));
  return true;
}

bool ServiceTimeline(std::u16string_view name, std::vector<SERVICE_STATUS_PROCESS>* reports) {
  SERVICE_STATUS_PROCESS current{};
  return ReadTimeline(name, &current, reports);
}

// Polls the daemon until the state matches or the time is up. A failed read counts as "not yet"
// and is tried again.
bool WaitForServiceState(std::u16string_view name, DWORD state, DWORD milliseconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    SERVICE_STATUS_PROCESS current{};
    std::vector<SERVICE_STATUS_PROCESS> reports;
    if (ReadTimeline(name, &current, &reports) && current.dwCurrentState == state) return true;
    // Tested after the read, so a wait of 0 ms still looks once. With 12 ms and instant reads, the
    // looks fall at about 0, 5, 10 and 15 ms, and the last one ends the wait.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// The setting is sent to the daemon. Callers get no result: without a connection the call does
// nothing, and a failed call is ignored.
void SetControlsInPendingStates(bool deliver) {
  DWORD error = 0;
  auto connection = detail::CurrentDaemon(&error);
  if (!connection) return;
  Writer w = detail::Encode(detail::wire::ScmPendingControls{.deliver = deliver});
  detail::DaemonReply reply;
  connection->Call(w, &reply, &error);
}

// Returns the error code itself. GetLastError is read while the handles are still open, before the
// destructor of the opened pair runs its own calls.
DWORD SendServiceControl(std::u16string_view name, DWORD control, DWORD eventType, std::string_view eventData) {
  Opened o(name);
  if (!o.service) return GetLastError();
  SERVICE_STATUS status{};
  if (detail::SendControl(o.service, control, eventType, eventData, true, &status)) return ERROR_SUCCESS;
  return GetLastError();
}

// Without device data the event goes out with empty event data; otherwise the broadcast structure
// is built as bytes first.
DWORD DeliverDeviceEvent(std::u16string_view service, DWORD eventType, const DeviceEventData& data) {
  std::string bytes =
      data.present ? detail::BuildDeviceInterfaceBroadcast(data.classGuid, data.name, data.deviceType) : std::string();
  return SendServiceControl(service, SERVICE_CONTROL_DEVICEEVENT, eventType, bytes);
}

DWORD DeliverPowerEvent(std::u16string_view service, DWORD event) {
  return SendServiceControl(service, SERVICE_CONTROL_POWEREVENT, event);
}

// The view points at the local structure, which outlives the call. Its first field must hold its
// own size.
DWORD DeliverSessionChange(std::u16string_view service, DWORD event, DWORD sessionId) {
  WTSSESSION_NOTIFICATION n{sizeof(WTSSESSION_NOTIFICATION), sessionId};
  return SendServiceControl(service, SERVICE_CONTROL_SESSIONCHANGE, event,
                            std::string_view(reinterpret_cast<const char*>(&n), sizeof n));
}

}  // namespace platform::test
