// The service control manager's client calls: the configuration in the registry, the running state
// in platformd.
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>

#include "daemon_client.h"
#include "platform/env.h"
#include "platform/faults.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/service.h"
#include "platform/test/clock.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "process_launch.h"
#include "scm_internal.h"
#include "token_identity.h"

namespace platform {
namespace detail {

using platformd::wire::Op;
using platformd::wire::Writer;

namespace {

constexpr char16_t kServicesKey[] = u"SYSTEM\\CurrentControlSet\\services\\";
constexpr std::size_t kMaxServiceName = 256;

// What an SC_HANDLE points at. `handle` is the daemon's own number for the object, and `name`
// stays empty for a manager. A service shares its manager's connection, so it remains usable after
// the manager handle is closed.
struct ScObject {
  std::shared_ptr<DaemonConnection> connection;
  std::uint64_t handle = 0;
  bool manager = false;
  std::u16string name;
};

// The handles this process has given out and not yet closed. The lock covers membership in the
// set, not the fields of the objects.
struct Handles {
  std::mutex lock;
  std::set<ScObject*> live;
};

// Allocated once and never freed, so a call made while static objects are being destroyed still
// finds the set.
Handles& TheHandles() {
  static Handles* h = new Handles;
  return *h;
}

// Takes over the object: from here on it belongs to the set, and CloseServiceHandle is what frees
// it.
SC_HANDLE Register(ScObject* object) {
  Handles& h = TheHandles();
  std::lock_guard<std::mutex> guard(h.lock);
  h.live.insert(object);
  return reinterpret_cast<SC_HANDLE>(object);
}

// The object behind a handle; null (ERROR_INVALID_HANDLE) for anything this process did not hand out.
ScObject* Find(SC_HANDLE handle, bool manager) {
  auto* object = reinterpret_cast<ScObject*>(handle);
  Handles& h = TheHandles();
  std::lock_guard<std::mutex> guard(h.lock);
  // Membership is tested before the pointer is followed, because a closed or invented handle may
  // not point at an object. A service handle given where a manager is wanted, or the reverse,
  // fails in the same way.
  if (!h.live.count(object) || object->manager != manager) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return object;
}

// True when ShouldFail wants this call to fail; its error is then already the last error, and the
// caller only has to return. Service calls pass the service name as the argument, so a failure can
// be tied to one service.
bool Failing(const char* operation, std::u16string_view argument) {
  DWORD error = 0;
  if (!ShouldFail(operation, argument, &error)) return false;
  SetLastError(error);
  return true;
}

// The constant ends in a backslash, so the name is simply appended. An empty name therefore gives
// the path of the parent key of all services.
std::u16string KeyPath(std::u16string_view name) { return kServicesKey + std::u16string(name); }

bool KeyExists(std::u16string_view name) {
  RegKey key;
  return key.Open(HKEY_LOCAL_MACHINE, KeyPath(name), KEY_READ) == ERROR_SUCCESS;
}

// A backslash in the name would make KeyPath reach a key further down instead of a direct child of
// the services key. A name of 256 characters passes, one of 257 does not.
bool ValidName(LPCWSTR name) {
  if (!name || !*name) return false;
  std::u16string_view n(name);
  return n.size() <= kMaxServiceName && n.find_first_of(u"\\/") == std::u16string_view::npos;
}

// A request on the object's connection; false with the last error set.
bool Call(ScObject* object, Writer& request, DaemonReply* reply) {
  DWORD error = 0;
  // Two kinds of failure end up in the last error: the exchange itself did not succeed, in which
  // case the connection supplies the error, or the daemon answered with a failing status.
  if (!object->connection->Call(request, reply, &error)) {
    SetLastError(error);
    return false;
  }
  if (reply->status != ERROR_SUCCESS) {
    SetLastError(reply->status);
    return false;
  }
  return true;
}

// The process id in the wire status has no field in SERVICE_STATUS; QueryServiceStatusEx copies it
// on its own.
void FillStatus(const platformd::wire::ServiceStatus& s, SERVICE_STATUS* out) {
  out->dwServiceType = s.type;
  out->dwCurrentState = s.state;
  out->dwControlsAccepted = s.accepted;
  out->dwWin32ExitCode = s.win32ExitCode;
  out->dwServiceSpecificExitCode = s.serviceExitCode;
  out->dwCheckPoint = s.checkPoint;
  out->dwWaitHint = s.waitHint;
}

// What the configuration holds, read from the key.
struct Config {
  DWORD type = SERVICE_WIN32_OWN_PROCESS;
  DWORD start = SERVICE_DEMAND_START;
  DWORD errorControl = SERVICE_ERROR_NORMAL;
  std::u16string imagePath;
  std::u16string dependencies;  // REG_MULTI_SZ without its last terminator
  std::u16string account;
  std::u16string displayName;
};

// Fails only when the key cannot be opened. The results of the single value queries are not looked
// at, so a service key that lacks some of its values is still read.
bool ReadConfig(std::u16string_view name, Config* config) {
  RegKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, KeyPath(name), KEY_READ) != ERROR_SUCCESS) return false;
  key.QueryDword(u"Type", &config->type);
  key.QueryDword(u"Start", &config->start);
  key.QueryDword(u"ErrorControl", &config->errorControl);
  key.QueryString(u"ImagePath", &config->imagePath);
  key.QueryString(u"ObjectName", &config->account);
  key.QueryString(u"DisplayName", &config->displayName);
  std::vector<BYTE> multi;
  DWORD type = 0;
  if (key.QueryBinary(u"DependOnService", &multi, &type) == ERROR_SUCCESS && type == REG_MULTI_SZ) {
    // Whole characters only: an odd last byte is left out. The loop below removes a zero as long
    // as two stand at the end, so "A\0B\0\0" becomes "A\0B\0" and the last name keeps its own
    // terminator.
    std::u16string text(multi.size() / 2, u'\0');
    std::memcpy(text.data(), multi.data(), text.size() * 2);
    while (text.size() >= 2 && text[text.size() - 1] == 0 && text[text.size() - 2] == 0) text.pop_back();
    config->dependencies = text;
  }
  return true;
}

// Opens or, with `create`, registers a service at the daemon and wraps the daemon's number in a
// new handle that the caller must close. The access mask is passed on as it is; nothing in this
// process checks it later.
SC_HANDLE OpenOnDaemon(ScObject* manager, std::u16string_view name, DWORD access, bool create) {
  Writer w = Encode(wire::ScmOpenService{
      .manager = manager->handle, .name = std::u16string(name), .access = access, .create = create});
  DaemonReply reply;
  if (!Call(manager, w, &reply)) return nullptr;
  auto fields = reply.Fields();
  auto [handle] = DecodeReply<Op::kScmOpenService>(fields);
  // A successful status does not prove that the body could be decoded, so the fields are checked
  // before the number is put behind a handle.
  if (!fields.ok()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return Register(new ScObject{manager->connection, handle, false, std::u16string(name)});
}

// A reply that tells this client to delete a service's key (the service was removed).
template <Op op>
void DeleteKeyIfTold(const DaemonReply& reply) {
  auto fields = reply.Fields();
  auto [deleteKey, name] = DecodeReply<op>(fields);
  // The test for an empty name matters: DeleteServiceKey with an empty name would address the
  // services key itself and take every service's configuration with it.
  if (fields.ok() && deleteKey && !name.empty()) DeleteServiceKey(name);
}

}  // namespace

void DeleteServiceKey(std::u16string_view name) {
  // The tree call clears what is below the key, and the second call removes the key if it is still
  // there. Neither result is checked, so deleting a key that is already gone does no harm.
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, KeyPath(name).c_str());
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, KeyPath(name).c_str());
}

bool ServiceStatusOf(SC_HANDLE service, platformd::wire::ServiceStatus* status) {
  ScObject* object = Find(service, false);
  if (!object) return false;
  Writer w = Encode(wire::ScmStatus{.handle = object->handle});
  DaemonReply reply;
  if (!Call(object, w, &reply)) return false;
  // The decoded value is assigned before ok() is consulted, so a caller may use *status only when
  // the function returns true.
  auto fields = reply.Fields();
  *status = DecodeReply<Op::kScmStatus>(fields).status;
  if (!fields.ok()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return true;
}

// Shared by ControlService and callers that send system events. `status` may be null here, unlike
// in ControlService.
BOOL SendControl(SC_HANDLE service, DWORD control, DWORD eventType, std::string_view data, bool system,
                 SERVICE_STATUS* status) {
  ScObject* object = Find(service, false);
  if (!object) return FALSE;
  Writer w = Encode(wire::ScmControl{.handle = object->handle,
                                     .control = control,
                                     .eventType = eventType,
                                     .eventData = std::string(data),
                                     .system = system});
  DaemonReply reply;
  DWORD error = 0;
  // Call() is not used because it stops at a failing reply status. Here the status block is
  // decoded first, so a refused control can still tell the caller what state the service is in.
  if (!object->connection->Call(w, &reply, &error)) {
    SetLastError(error);
    return FALSE;
  }
  auto fields = reply.Fields();
  auto [s] = DecodeReply<Op::kScmControl>(fields);
  if (fields.ok() && status) FillStatus(s, status);
  if (reply.status != ERROR_SUCCESS) {
    SetLastError(reply.status);
    return FALSE;
  }
  return TRUE;
}

}  // namespace detail

SC_HANDLE OpenSCManagerW(LPCWSTR machineName, LPCWSTR databaseName, DWORD desiredAccess) {
  detail::EnterPlatformCall();
  // Only the local manager and its default database can be opened. The test is on the pointers, so
  // even an empty string is refused.
  if (machineName || databaseName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (detail::Failing("OpenSCManagerW", u"")) return nullptr;
  DWORD error = 0;
  auto connection = detail::CurrentDaemon(&error);
  if (!connection) {
    SetLastError(error);
    return nullptr;
  }
  detail::Writer w = detail::Encode(detail::wire::ScmOpenManager{.access = desiredAccess});
  detail::DaemonReply reply;
  if (!connection->Call(w, &reply, &error)) {
    SetLastError(error);
    return nullptr;
  }
  auto fields = reply.Fields();
  auto [handle, removed] = detail::DecodeReply<detail::Op::kScmOpenManager>(fields);
  // A daemon error takes precedence; an accepted request whose reply cannot be decoded is reported
  // as ERROR_INVALID_PARAMETER.
  if (reply.status != ERROR_SUCCESS || !fields.ok()) {
    SetLastError(reply.status != ERROR_SUCCESS ? reply.status : ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Services removed while no client was there to delete their keys.
  for (const std::u16string& name : removed) {
    if (!name.empty()) detail::DeleteServiceKey(name);
  }
  // Services opened through this handle copy its connection, so they all talk to the daemon over
  // the same one.
  return detail::Register(new detail::ScObject{connection, handle, true, {}});
}

SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR serviceName, DWORD desiredAccess) {
  detail::EnterPlatformCall();
  detail::ScObject* m = detail::Find(manager, true);
  if (!m) return nullptr;
  // The null test has to come before Failing, which turns the name into a string view and would
  // read through the pointer.
  if (!serviceName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (detail::Failing("OpenServiceW", serviceName)) return nullptr;
  if (!detail::ValidName(serviceName)) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  // The registry decides whether a service exists. Without a key the call ends here, and the
  // daemon is not asked.
  if (!detail::KeyExists(serviceName)) {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return nullptr;
  }
  return detail::OpenOnDaemon(m, serviceName, desiredAccess, false);
}

// Writes the configuration to the registry first and then registers the service with the daemon,
// which makes the key the part to undo when the daemon refuses. The returned handle is an ordinary
// service handle, as from OpenServiceW.
SC_HANDLE CreateServiceW(SC_HANDLE manager, LPCWSTR serviceName, LPCWSTR displayName, DWORD desiredAccess,
                         DWORD serviceType, DWORD startType, DWORD errorControl, LPCWSTR binaryPathName,
                         LPCWSTR loadOrderGroup, DWORD* tagId, LPCWSTR dependencies, LPCWSTR serviceStartName,
                         LPCWSTR password) {
  detail::EnterPlatformCall();
  detail::ScObject* m = detail::Find(manager, true);
  if (!m) return nullptr;
  // Accepts own-process services with start types 2 (automatic) to 4 (disabled), so boot and
  // system start are refused. Load order group and password may be null or empty, but tagId must
  // be null.
  if (!serviceName || !binaryPathName || !*binaryPathName || serviceType != SERVICE_WIN32_OWN_PROCESS ||
      startType < SERVICE_AUTO_START || startType > SERVICE_DISABLED || errorControl > 3 ||
      (loadOrderGroup && *loadOrderGroup) || tagId || (password && *password)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (detail::Failing("CreateServiceW", serviceName)) return nullptr;
  if (!detail::ValidName(serviceName)) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  if (detail::KeyExists(serviceName)) {
    // A marked service keeps its key until it goes.
    SC_HANDLE probe = detail::OpenOnDaemon(m, serviceName, 0, false);
    if (probe) {
      // The probe is closed before the error is set, since closing makes calls that can change the
      // last error. When the probe cannot be opened, the daemon's own error is left for the caller
      // instead of ERROR_SERVICE_EXISTS.
      CloseServiceHandle(probe);
      SetLastError(ERROR_SERVICE_EXISTS);
    }
    return nullptr;
  }
  RegKey key;
  LONG rc = key.Create(HKEY_LOCAL_MACHINE, detail::KeyPath(serviceName), KEY_ALL_ACCESS);
  if (rc != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(rc));
    return nullptr;
  }
  key.SetDword(u"Type", serviceType);
  key.SetDword(u"Start", startType);
  key.SetDword(u"ErrorControl", errorControl);
  // Stored unexpanded: variables in the path are replaced by StartServiceW at each start, not at
  // creation.
  key.SetString(u"ImagePath", binaryPathName, REG_EXPAND_SZ);
  key.SetString(u"DisplayName", displayName ? displayName : serviceName);
  // A null or empty account becomes LocalSystem, and the display name falls back to the service
  // name only when it is null.
  key.SetString(u"ObjectName", serviceStartName && *serviceStartName ? serviceStartName : u"LocalSystem");
  if (dependencies && *dependencies) {
    std::u16string multi;
    // Each step copies one name with its terminator and jumps past it; the empty name ends the
    // list. "AB\0C\0\0" gives "AB\0", "C\0" and the closing zero: 6 characters, stored as 12
    // bytes.
    for (LPCWSTR p = dependencies; *p; p += wcslen(p) + 1) multi += std::u16string(p) + u'\0';
    multi += u'\0';
    RegSetValueExW(key.get(), u"DependOnService", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(multi.data()),
                   static_cast<DWORD>(multi.size() * 2));
  }
  // Closed before the daemon is asked, so this handle is no longer open on the key if the failure
  // branch has to delete it.
  key.Close();
  SC_HANDLE handle = detail::OpenOnDaemon(m, serviceName, desiredAccess, true);
  if (!handle) {
    // Saved because the registry calls that remove the key again could overwrite the daemon's
    // error, which is the one the caller needs.
    DWORD error = GetLastError();
    detail::DeleteServiceKey(serviceName);
    SetLastError(error);
  }
  return handle;
}

// Reads the registry, not the daemon. A caller can pass a null buffer to learn the size:
// *bytesNeeded is written before the buffer is checked, and also on success.
BOOL QueryServiceConfigW(SC_HANDLE service, LPQUERY_SERVICE_CONFIGW config, DWORD bufSize, DWORD* bytesNeeded) {
  detail::EnterPlatformCall();
  detail::ScObject* s = detail::Find(service, false);
  if (!s) return FALSE;
  if (!bytesNeeded) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (detail::Failing("QueryServiceConfigW", s->name)) return FALSE;
  detail::Config c;
  if (!detail::ReadConfig(s->name, &c)) {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return FALSE;
  }
  // The structure, then the texts it points at, each terminated; dependencies end with two zeros.
  std::u16string deps = c.dependencies + u'\0';
  // The order is tied to the placed[] indexes used below: path, load order group, dependencies,
  // account, display name. The group is always empty because CreateServiceW accepts none.
  std::u16string texts[] = {c.imagePath, u"", deps, c.account, c.displayName};
  std::size_t head = sizeof(QUERY_SERVICE_CONFIGW);
  std::size_t total = head;
  // The extra character is the terminator, so an empty text still takes 2 bytes and "a.exe" takes
  // 12.
  for (const auto& t : texts) total += (t.size() + 1) * sizeof(WCHAR);
  *bytesNeeded = static_cast<DWORD>(total);
  if (!config || bufSize < total) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  // The texts follow the structure inside the caller's buffer, so the pointers in it are good only
  // as long as that buffer is, and nothing has to be freed separately.
  auto* text = reinterpret_cast<WCHAR*>(reinterpret_cast<BYTE*>(config) + head);
  LPWSTR placed[5];
  for (int i = 0; i < 5; ++i) {
    placed[i] = text;
    // Copied by length, because the dependency text has zeros inside and a string copy would stop
    // at the first name.
    std::memcpy(text, texts[i].data(), texts[i].size() * sizeof(WCHAR));
    text[texts[i].size()] = 0;
    text += texts[i].size() + 1;
  }
  config->dwServiceType = c.type;
  config->dwStartType = c.start;
  config->dwErrorControl = c.errorControl;
  config->lpBinaryPathName = placed[0];
  config->lpLoadOrderGroup = placed[1];
  config->dwTagId = 0;
  config->lpDependencies = placed[2];
  config->lpServiceStartName = placed[3];
  config->lpDisplayName = placed[4];
  return TRUE;
}

BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status) {
  detail::EnterPlatformCall();
  if (!status) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  detail::ScObject* s = detail::Find(service, false);
  // The object is needed here only for its name; ServiceStatusOf takes the handle and looks it up
  // again.
  if (!s || detail::Failing("QueryServiceStatus", s->name)) return FALSE;
  platformd::wire::ServiceStatus st;
  if (!detail::ServiceStatusOf(service, &st)) return FALSE;
  detail::FillStatus(st, status);
  return TRUE;
}

BOOL QueryServiceStatusEx(SC_HANDLE service, SC_STATUS_TYPE infoLevel, BYTE* buffer, DWORD bufSize,
                          DWORD* bytesNeeded) {
  detail::EnterPlatformCall();
  if (infoLevel != SC_STATUS_PROCESS_INFO || !bytesNeeded) {
    // When both arguments are wrong, the unsupported level is the error reported.
    SetLastError(infoLevel != SC_STATUS_PROCESS_INFO ? ERROR_INVALID_LEVEL : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  detail::ScObject* s = detail::Find(service, false);
  if (!s || detail::Failing("QueryServiceStatusEx", s->name)) return FALSE;
  *bytesNeeded = sizeof(SERVICE_STATUS_PROCESS);
  if (!buffer || bufSize < sizeof(SERVICE_STATUS_PROCESS)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  platformd::wire::ServiceStatus st;
  if (!detail::ServiceStatusOf(service, &st)) return FALSE;
  SERVICE_STATUS_PROCESS out{};
  out.dwServiceType = st.type;
  out.dwCurrentState = st.state;
  out.dwControlsAccepted = st.accepted;
  out.dwWin32ExitCode = st.win32ExitCode;
  out.dwServiceSpecificExitCode = st.serviceExitCode;
  out.dwCheckPoint = st.checkPoint;
  out.dwWaitHint = st.waitHint;
  out.dwProcessId = st.pid;
  out.dwServiceFlags = 0;
  // Built in a local and copied bytewise, since a BYTE buffer from the caller need not be aligned
  // for the structure.
  std::memcpy(buffer, &out, sizeof out);
  return TRUE;
}

BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status) {
  detail::EnterPlatformCall();
  detail::ScObject* s = detail::Find(service, false);
  if (!s) return FALSE;
  // Controls 1 (stop) to 4 (interrogate) pass. Shutdown and the other system events are left to
  // SendControl with `system` set, and user-defined controls from 128 up are refused.
  if (!status || control < SERVICE_CONTROL_STOP || control > SERVICE_CONTROL_INTERROGATE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (detail::Failing("ControlService", s->name)) return FALSE;
  return detail::SendControl(service, control, 0, {}, false, status);
}

// The key goes now only if the daemon's reply says so. Otherwise it stays until a later reply asks
// for it: to a close, to a stopped status report or to the next OpenSCManagerW. The handle stays
// open and must still be closed.
BOOL DeleteService(SC_HANDLE service) {
  detail::EnterPlatformCall();
  detail::ScObject* s = detail::Find(service, false);
  if (!s || detail::Failing("DeleteService", s->name)) return FALSE;
  detail::Writer w = detail::Encode(detail::wire::ScmDelete{.handle = s->handle});
  detail::DaemonReply reply;
  if (!detail::Call(s, w, &reply)) return FALSE;
  detail::DeleteKeyIfTold<detail::Op::kScmDelete>(reply);
  return TRUE;
}

// Turns the stored configuration into a full launch request (program, arguments, environment,
// folder) and leaves the start to the daemon. It returns with the daemon's answer and does not
// itself wait for the service to report that it is running.
BOOL StartServiceW(SC_HANDLE service, DWORD argc, LPCWSTR* argv) {
  detail::EnterPlatformCall();
  detail::ScObject* s = detail::Find(service, false);
  if (!s) return FALSE;
  if (argc != 0 || argv) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (detail::Failing("StartServiceW", s->name)) return FALSE;
  detail::Config c;
  if (!detail::ReadConfig(s->name, &c)) {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return FALSE;
  }
  // Read from the registry at each start, so a start type changed after the handle was opened
  // takes effect.
  if (c.start == SERVICE_DISABLED) {
    SetLastError(ERROR_SERVICE_DISABLED);
    return FALSE;
  }
  WCHAR expanded[4096];
  DWORD n = ExpandEnvironmentStringsW(c.imagePath.c_str(), expanded, 4096);
  // The returned count includes the terminator, so 4096 still fits. On 0 (failure) or a larger
  // count the buffer is not usable, and the unexpanded path is taken instead.
  std::u16string line = n > 0 && n <= 4096 ? std::u16string(expanded) : c.imagePath;
  auto words = detail::SplitCommandLine(line);
  std::u16string windowsPath;
  std::string hostPath;
  DWORD error = 0;
  // An image path without words and a program that cannot be resolved give the same error; the
  // detail ResolveProgram put in `error` is not passed on.
  if (words.empty() || !detail::ResolveProgram(words[0], &windowsPath, &hostPath, &error)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  // The service runs as LocalSystem in session 0, with the system's environment block, in the
  // Windows system folder.
  std::vector<std::string> extra = detail::IdentityEnvironment(detail::LocalSystemIdentity(), 0);
  // The child gets the whole expanded line here besides the split words below, so the original
  // quoting and spacing are not lost.
  extra.push_back(std::string(detail::kCommandLineVariable) + "=" + detail::EscapeForEnvironment(line));
  // StartServiceCtrlDispatcherW in the child reads and unescapes this variable; without it the
  // dispatcher refuses to connect.
  extra.push_back(std::string(detail::kServiceNameVariable) + "=" + detail::EscapeForEnvironment(s->name));
  extra.push_back("PLATFORM_ROOT=" + MachineRootHostPath());
  char scale[64];
  // 17 significant digits bring a double back exactly when parsed: 0.1 is written as
  // 0.10000000000000001.
  std::snprintf(scale, sizeof scale, "PLATFORM_TIME_SCALE=%.17g", test::GetTimeScale());
  extra.push_back(scale);
  std::vector<std::string> env = detail::ChildEnvironment(extra);
  std::string directory;
  MapWindowsPath(u"C:\\Windows\\system32", &directory, &error);
  // A root that was never laid out as a Windows installation still has the folder services run in.
  std::error_code madeError;
  // This overload reports through the error code instead of throwing, and a failure does not stop
  // the start: the folder is sent to the daemon either way.
  std::filesystem::create_directories(directory, madeError);

  std::vector<std::string> arguments;  // the words after the program's
  // Starts at 1 because words[0] is the program, which travels separately as the resolved host
  // path.
  for (std::size_t i = 1; i < words.size(); ++i) arguments.push_back(ToUtf8(words[i]));
  detail::Writer w = detail::Encode(detail::wire::ScmStart{.handle = s->handle,
                                                           .program = hostPath,
                                                           .arguments = std::move(arguments),
                                                           .environment = std::move(env),
                                                           .directory = directory});
  detail::DaemonReply reply;
  return detail::Call(s, w, &reply) ? TRUE : FALSE;
}

// Accepts manager and service handles alike. The daemon is told about the close because it may be
// what lets a service marked for deletion go, and the reply then asks for the key to be removed.
BOOL CloseServiceHandle(SC_HANDLE object) {
  detail::EnterPlatformCall();
  auto* o = reinterpret_cast<detail::ScObject*>(object);
  {
    detail::Handles& h = detail::TheHandles();
    std::lock_guard<std::mutex> guard(h.lock);
    // Erasing under the lock decides who closes: of two threads closing the same handle, one gets
    // the object and the other ERROR_INVALID_HANDLE. The request follows outside the lock, so a
    // slow daemon does not hold up other handle lookups.
    if (!h.live.erase(o)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
  }
  std::unique_ptr<detail::ScObject> owned(o);
  detail::Writer w = detail::Encode(detail::wire::ScmClose{.handle = o->handle});
  detail::DaemonReply reply;
  DWORD error = 0;
  // A failed request is ignored. The handle is already gone from this process, so the close counts
  // as done.
  if (o->connection->Call(w, &reply, &error) && reply.status == ERROR_SUCCESS)
    detail::DeleteKeyIfTold<detail::Op::kScmClose>(reply);
  return TRUE;
}

}  // namespace platform
