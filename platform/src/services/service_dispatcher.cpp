// The service process's side: the control dispatcher on the main thread, ServiceMain on its own
// thread, the handler, status reports and device notifications.
#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "daemon_client.h"
#include "platform/devices.h"
#include "platform/faults.h"
#include "platform/loader.h"
#include "platform/paths.h"
#include "platform/service.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "process_launch.h"
#include "scm_internal.h"

namespace platform {
namespace detail {

using platformd::wire::Op;
using platformd::wire::Writer;

namespace {

// The still-image device-interface class, the only class the presence table holds.
constexpr GUID kStillImageClass{0x6BDD1FC6, 0x810F, 0x11D0, {0xBE, 0xC7, 0x08, 0x00, 0x2B, 0xE2, 0x09, 0x2F}};

struct WorkItem {
  std::uint32_t controlId = 0;  // 0: raised in this process (device notices), nobody waits
  DWORD control = 0;
  DWORD eventType = 0;
  std::string data;
};

// An HDEVNOTIFY is a pointer to one of these. It belongs to the dispatcher's list until it is
// unregistered or the dispatcher ends.
struct Registration {
  GUID classGuid{};
};

// The state shared by the main thread, the ServiceMain thread and the threads that deliver
// controls and notices. Fields are written under `lock`. `changed` is signalled for a new queue
// item, the end of ServiceMain, a stopped report and the loss of the daemon. A `listener` of 0
// means no device listener is installed.
struct Dispatcher {
  std::mutex lock;
  std::condition_variable changed;
  bool running = false;
  std::u16string name;
  std::shared_ptr<DaemonConnection> connection;
  std::deque<WorkItem> queue;
  LPHANDLER_FUNCTION_EX handler = nullptr;
  LPVOID context = nullptr;
  bool handlerRegistered = false;
  bool stopped = false;
  bool mainDone = false;
  LPSERVICE_MAIN_FUNCTIONW main = nullptr;
  std::vector<Registration*> registrations;
  unsigned listener = 0;
};

Dispatcher& TheDispatcher() {
  static Dispatcher* d = new Dispatcher;  // reached from platform threads until the process ends
  return *d;
}

// A process runs one service, so one handle is enough: the dispatcher's address, which is compared
// and not followed.
SERVICE_STATUS_HANDLE StatusHandle() { return reinterpret_cast<SERVICE_STATUS_HANDLE>(&TheDispatcher()); }

void Push(WorkItem item) {
  Dispatcher& d = TheDispatcher();
  {
    std::lock_guard<std::mutex> guard(d.lock);
    // Items that come before the dispatcher runs or after it ended are dropped, since no loop
    // would take them from the queue.
    if (!d.running) return;
    d.queue.push_back(std::move(item));
  }
  d.changed.notify_all();
}

void OnDeviceNotice(const DeviceNotice& notice) {
  Dispatcher& d = TheDispatcher();
  {
    std::lock_guard<std::mutex> guard(d.lock);
    bool matching = false;
    // A registration for another class is accepted but never matches. However many registrations
    // do match, the handler is called once per notice.
    for (const Registration* r : d.registrations) matching = matching || r->classGuid == kStillImageClass;
    if (!matching) return;
  }
  // The lock is released by now because Push takes it again, and a std::mutex may not be locked
  // twice by one thread.
  Push({0, SERVICE_CONTROL_DEVICEEVENT, notice.arrival ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE,
        BuildDeviceInterfaceBroadcast(kStillImageClass, notice.name, DBT_DEVTYP_DEVICEINTERFACE)});
}

// The daemon, and with it the service manager, went away: the service is stopped as the manager
// stops it, so that it ends and the next daemon's manager can start it again.
void OnDaemonLost() {
  Push({0, SERVICE_CONTROL_STOP, 0, {}});
  // The dispatcher's wait also depends on whether the connection is alive, so it is woken to
  // evaluate that again.
  TheDispatcher().changed.notify_all();
}

// Runs the service's own main function and records its return. The dispatcher loop cannot end
// before mainDone is set.
DWORD ServiceMainThread(LPVOID) {
  Dispatcher& d = TheDispatcher();
  LPSERVICE_MAIN_FUNCTIONW main;
  std::u16string name;
  {
    std::lock_guard<std::mutex> guard(d.lock);
    main = d.main;
    name = d.name;
  }
  // The argument vector holds just the service name, and it points into the local copy, so
  // ServiceMain must not keep it after returning.
  LPWSTR argv[] = {name.data(), nullptr};
  // Called without the lock: ServiceMain registers its handler and reports status from here, and
  // both calls take that lock.
  main(1, argv);
  {
    std::lock_guard<std::mutex> guard(d.lock);
    d.mainDone = true;
  }
  d.changed.notify_all();
  return 0;
}

// Runs one control on the calling (main) thread and answers the manager.
void Run(const WorkItem& item) {
  Dispatcher& d = TheDispatcher();
  LPHANDLER_FUNCTION_EX handler;
  LPVOID context;
  std::shared_ptr<DaemonConnection> connection;
  {
    // The handler is copied out and called unlocked, because it usually calls SetServiceStatus,
    // which would otherwise block on the lock this thread holds.
    std::lock_guard<std::mutex> guard(d.lock);
    handler = d.handler;
    context = d.context;
    connection = d.connection;
  }
  // The event data is handed over in aligned storage.
  std::vector<std::uint64_t> buffer((item.data.size() + 7) / 8 + 1, 0);
  std::memcpy(buffer.data(), item.data.data(), item.data.size());
  // Without event data the handler gets a null pointer, not the empty buffer. With no handler
  // registered yet, the manager is told ERROR_CALL_NOT_IMPLEMENTED.
  DWORD result = handler ? handler(item.control, item.eventType, item.data.empty() ? nullptr : buffer.data(), context)
                         : ERROR_CALL_NOT_IMPLEMENTED;
  if (item.controlId != 0 && connection) {
    Writer w = Encode(wire::ScmControlDone{.controlId = item.controlId, .result = result});
    connection->Post(w);
  }
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// The constructor of the global below registers these functions under their system DLL names
// during static initialization, so code that looks them up by module and name can find them.
struct SystemExports {
  SystemExports() {
    RegisterSystemExport(u"ADVAPI32.DLL", "RegisterServiceCtrlHandlerExW",
                         reinterpret_cast<FARPROC>(&RegisterServiceCtrlHandlerExW));
    RegisterSystemExport(u"ADVAPI32.DLL", "SetServiceStatus", reinterpret_cast<FARPROC>(&SetServiceStatus));
    RegisterSystemExport(u"user32.dll", "RegisterDeviceNotificationW",
                         reinterpret_cast<FARPROC>(&RegisterDeviceNotificationW));
    RegisterSystemExport(u"user32.dll", "UnregisterDeviceNotification",
                         reinterpret_cast<FARPROC>(&UnregisterDeviceNotification));
    // The service binds the unregistration under this name too.
    RegisterSystemExport(u"user32.dll", "UnregisterDeviceNotificationW",
                         reinterpret_cast<FARPROC>(&UnregisterDeviceNotification));
  }
} g_systemExports;

}  // namespace

std::string BuildDeviceInterfaceBroadcast(const GUID& classGuid, std::u16string_view name, DWORD deviceType) {
  DEV_BROADCAST_DEVICEINTERFACE_W head{};
  const std::size_t nameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
  // The name starts at offset 28, so a name of 3 characters gives 28 + 4 * 2 = 36 bytes.
  head.dbcc_size = static_cast<DWORD>(nameOffset + (name.size() + 1) * sizeof(WCHAR));
  head.dbcc_devicetype = deviceType;
  head.dbcc_classguid = classGuid;
  // An empty name needs only 30 bytes, less than the padded structure of 32, so the larger size is
  // allocated. The zero fill also supplies the name's terminator.
  std::string bytes(std::max<std::size_t>(head.dbcc_size, sizeof head), '\0');
  std::memcpy(bytes.data(), &head, nameOffset);
  std::memcpy(bytes.data() + nameOffset, name.data(), name.size() * sizeof(WCHAR));
  return bytes;
}

// Entry point for controls that come from the manager. Each one is queued for the main thread or,
// if no dispatcher is running, answered at once so that the manager is not left waiting for a
// result.
void DeliverServiceControl(std::uint32_t controlId, DWORD control, DWORD eventType, std::string data) {
  Dispatcher& d = TheDispatcher();
  {
    std::lock_guard<std::mutex> guard(d.lock);
    if (d.running) {
      d.queue.push_back({controlId, control, eventType, std::move(data)});
      d.changed.notify_all();
      return;
    }
    // A dispatcher that has ended keeps its connection, so a late control can still be answered.
    // Without any connection there is nobody to answer.
    if (!d.connection) return;
  }
  Writer w = Encode(wire::ScmControlDone{.controlId = controlId, .result = ERROR_SERVICE_NOT_ACTIVE});
  d.connection->Post(w);
}

}  // namespace detail

// Connects to the manager, starts ServiceMain on a new thread and then runs controls on the
// calling thread. It returns TRUE only after the service has ended, so a caller must expect it to
// block for the service's lifetime.
BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* serviceTable) {
  detail::EnterPlatformCall();
  // The table must hold exactly one complete entry followed by a null entry; a second service in
  // the process is not supported.
  if (!serviceTable || !serviceTable[0].lpServiceName || !serviceTable[0].lpServiceProc ||
      serviceTable[1].lpServiceName || serviceTable[1].lpServiceProc)
    return detail::Fail(ERROR_INVALID_PARAMETER);
  DWORD error = 0;
  if (detail::ShouldFail("StartServiceCtrlDispatcherW", serviceTable[0].lpServiceName, &error))
    return detail::Fail(error);
  // Only a process the manager started knows the service it runs as.
  const char* inherited = std::getenv(detail::kServiceNameVariable);
  std::u16string name;
  if (!inherited || !detail::UnescapeFromEnvironment(inherited, &name) || name.empty())
    return detail::Fail(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
  detail::Dispatcher& d = detail::TheDispatcher();
  {
    std::lock_guard<std::mutex> guard(d.lock);
    if (d.running) return detail::Fail(ERROR_SERVICE_ALREADY_CONNECTED);
  }
  auto connection = detail::CurrentDaemon(&error);
  if (!connection) return detail::Fail(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
  {
    std::lock_guard<std::mutex> guard(d.lock);
    // Set before the connect request: once the manager knows this process, a control may arrive at
    // any moment, and with `running` still false it would be answered as not active. Clearing the
    // queue drops what an earlier run left behind.
    d.running = true;
    d.name = name;
    d.connection = connection;
    d.main = serviceTable[0].lpServiceProc;
    d.stopped = d.mainDone = false;
    d.queue.clear();
  }
  detail::Writer w = detail::Encode(detail::wire::ScmConnect{.name = name});
  detail::DaemonReply reply;
  if (!connection->Call(w, &reply, &error) || reply.status != ERROR_SUCCESS) {
    // Undoes the early setup, so a later attempt is not refused with
    // ERROR_SERVICE_ALREADY_CONNECTED.
    std::lock_guard<std::mutex> guard(d.lock);
    d.running = false;
    d.connection.reset();
    return detail::Fail(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
  }
  HANDLE thread = CreateThread(nullptr, 0, &detail::ServiceMainThread, nullptr, 0, nullptr);
  if (!thread) {
    error = GetLastError();
    std::lock_guard<std::mutex> guard(d.lock);
    d.running = false;
    return detail::Fail(error);
  }
  // Closing the handle does not end the thread; its end is seen through mainDone.
  CloseHandle(thread);
  const unsigned lossListener = detail::AddDaemonLossListener(&detail::OnDaemonLost);
  for (;;) {
    detail::WorkItem item;
    {
      std::unique_lock<std::mutex> guard(d.lock);
      d.changed.wait(guard, [&] {
        // Waiting controls come first, so they are run even when the service has already stopped.
        // After that the loop ends only if ServiceMain has returned and either SERVICE_STOPPED was
        // reported or the daemon is gone. A service whose ServiceMain returns early while running
        // goes on receiving controls.
        return !d.queue.empty() || (d.mainDone && (d.stopped || !d.connection->Alive()));
      });
      if (d.queue.empty()) break;
      item = std::move(d.queue.front());
      d.queue.pop_front();
    }
    // Outside the lock, so new controls can be queued while this one is being handled.
    detail::Run(item);
  }
  unsigned listener = 0;
  {
    std::lock_guard<std::mutex> guard(d.lock);
    d.running = false;
    // The token is only taken here and the listener removed after unlocking, since OnDeviceNotice
    // needs the same lock.
    listener = d.listener;
    d.listener = 0;
    // Registrations the service did not undo are freed here, and their HDEVNOTIFY values are
    // invalid from now on.
    for (auto* r : d.registrations) delete r;
    d.registrations.clear();
    d.handler = nullptr;
    d.handlerRegistered = false;
  }
  if (listener) detail::RemoveDeviceListener(listener);
  detail::RemoveDaemonLossListener(lossListener);
  return TRUE;
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerExW(LPCWSTR serviceName, LPHANDLER_FUNCTION_EX handler,
                                                     LPVOID context) {
  detail::EnterPlatformCall();
  if (!serviceName || !handler) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  DWORD error = 0;
  if (detail::ShouldFail("RegisterServiceCtrlHandlerExW", serviceName, &error)) {
    SetLastError(error);
    return nullptr;
  }
  detail::Dispatcher& d = detail::TheDispatcher();
  std::lock_guard<std::mutex> guard(d.lock);
  // The name must be the one inherited from the manager, compared without regard to case. Before
  // the dispatcher runs there is no service to register for.
  if (!d.running || !EqualsNoCase(serviceName, d.name)) {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return nullptr;
  }
  d.handler = handler;
  d.context = context;
  // Opens the way for SetServiceStatus and RegisterDeviceNotificationW, which refuse to work
  // without it. A second registration replaces the handler and returns the same handle.
  d.handlerRegistered = true;
  return detail::StatusHandle();
}

BOOL SetServiceStatus(SERVICE_STATUS_HANDLE statusHandle, LPSERVICE_STATUS status) {
  detail::EnterPlatformCall();
  detail::Dispatcher& d = detail::TheDispatcher();
  std::shared_ptr<detail::DaemonConnection> connection;
  {
    std::lock_guard<std::mutex> guard(d.lock);
    if (statusHandle != detail::StatusHandle() || !d.running || !d.handlerRegistered)
      return detail::Fail(ERROR_INVALID_HANDLE);
    // Copied so that the exchange with the daemon runs without the lock and controls can be queued
    // meanwhile.
    connection = d.connection;
  }
  // States run from 1 (stopped) to 7 (paused); 0 and anything above 7 are refused.
  if (!status || status->dwCurrentState < SERVICE_STOPPED || status->dwCurrentState > SERVICE_PAUSED)
    return detail::Fail(ERROR_INVALID_PARAMETER);
  DWORD error = 0;
  if (detail::ShouldFail("SetServiceStatus", u"", &error)) return detail::Fail(error);
  platformd::wire::ServiceStatus s;
  s.type = status->dwServiceType;
  s.state = status->dwCurrentState;
  s.accepted = status->dwControlsAccepted;
  s.win32ExitCode = status->dwWin32ExitCode;
  s.serviceExitCode = status->dwServiceSpecificExitCode;
  s.checkPoint = status->dwCheckPoint;
  s.waitHint = status->dwWaitHint;
  detail::Writer w = detail::Encode(detail::wire::ScmSetStatus{.status = s});
  detail::DaemonReply reply;
  if (!connection->Call(w, &reply, &error)) return detail::Fail(error);
  if (reply.status != ERROR_SUCCESS) return detail::Fail(reply.status);
  auto fields = reply.Fields();
  auto [deleteKey, name] = detail::DecodeReply<detail::Op::kScmSetStatus>(fields);
  if (fields.ok() && deleteKey && !name.empty()) detail::DeleteServiceKey(name);
  // Recorded only after the manager has accepted the report, so a failed call leaves the
  // dispatcher running. It also comes after the key deletion, because once `stopped` is set the
  // main thread may return and the process may end.
  if (s.state == SERVICE_STOPPED) {
    {
      std::lock_guard<std::mutex> guard(d.lock);
      d.stopped = true;
    }
    d.changed.notify_all();
  }
  return TRUE;
}

HDEVNOTIFY RegisterDeviceNotificationW(HANDLE recipient, LPVOID notificationFilter, DWORD flags) {
  detail::EnterPlatformCall();
  DWORD error = 0;
  if (detail::ShouldFail("RegisterDeviceNotificationW", u"", &error)) {
    SetLastError(error);
    return nullptr;
  }
  auto* filter = static_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(notificationFilter);
  // Only the service-handle form with a device-interface filter is supported, and the filter must
  // state at least the size of the whole structure.
  if (flags != DEVICE_NOTIFY_SERVICE_HANDLE || !filter || filter->dbcc_size < sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) ||
      filter->dbcc_devicetype != DBT_DEVTYP_DEVICEINTERFACE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  detail::Dispatcher& d = detail::TheDispatcher();
  bool listen = false;
  auto* registration = new detail::Registration{filter->dbcc_classguid};
  {
    std::lock_guard<std::mutex> guard(d.lock);
    if (!d.running || recipient != reinterpret_cast<HANDLE>(detail::StatusHandle()) || !d.handlerRegistered) {
      delete registration;
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    d.registrations.push_back(registration);
    // The first registration installs the device listener and later ones share it. That call is
    // made after the lock is released.
    listen = d.listener == 0;
  }
  if (listen) {
    unsigned token = detail::AddDeviceListener(&detail::OnDeviceNotice, &error);
    std::lock_guard<std::mutex> guard(d.lock);
    if (token == 0) {
      // Without a listener no notice would ever arrive, so the registration is taken back and the
      // caller gets the listener's error.
      std::erase(d.registrations, registration);
      delete registration;
      SetLastError(error);
      return nullptr;
    }
    d.listener = token;
  }
  return registration;
}

BOOL UnregisterDeviceNotification(HDEVNOTIFY handle) {
  detail::EnterPlatformCall();
  detail::Dispatcher& d = detail::TheDispatcher();
  unsigned listener = 0;
  {
    std::lock_guard<std::mutex> guard(d.lock);
    auto* registration = static_cast<detail::Registration*>(handle);
    // The handle is looked up by address before it is used, so null, unknown and already
    // unregistered handles all give ERROR_INVALID_HANDLE.
    auto it = std::find(d.registrations.begin(), d.registrations.end(), registration);
    if (it == d.registrations.end()) return detail::Fail(ERROR_INVALID_HANDLE);
    d.registrations.erase(it);
    delete registration;
    // With the last registration gone the listener is no longer needed. Resetting the token to 0
    // makes the next registration install a new one.
    if (d.registrations.empty()) {
      listener = d.listener;
      d.listener = 0;
    }
  }
  if (listener) detail::RemoveDeviceListener(listener);
  return TRUE;
}

}  // namespace platform
