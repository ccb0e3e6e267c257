// Test hooks of platformd: inspection, named-object control, other processes, device presence and
// the daemon's own life.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "daemon_client_remote.h"
#include "platform/devices.h"
#include "platform/paths.h"
#include "platform/test/daemon.h"

namespace platform::test {

using platformd::wire::Kind;
using platformd::wire::Op;
using platformd::wire::Writer;

namespace {

// Folds an unreachable daemon, a failed call and a refusing status into one false; which of them
// it was is lost.
bool CallCurrent(Writer& w, detail::DaemonReply* reply) {
  DWORD error = 0;
  auto connection = detail::CurrentDaemon(&error);
  return connection && connection->Call(w, reply, &error) && reply->status == ERROR_SUCCESS;
}

// Any kind other than semaphore and mapping is listed as an event.
NamedKind KindOf(Kind kind) {
  switch (kind) {
    case Kind::kSemaphore:
      return NamedKind::kSemaphore;
    case Kind::kMapping:
      return NamedKind::kMapping;
    default:
      return NamedKind::kEvent;
  }
}

}  // namespace

bool ListNamedObjects(std::vector<NamedObjectInfo>* objects) {
  Writer w = detail::Encode(detail::wire::ListObjects{});
  detail::DaemonReply reply;
  if (!CallCurrent(w, &reply)) return false;
  auto fields = reply.Fields();
  auto [listed] = detail::DecodeReply<Op::kListObjects>(fields);
  // Checked before anything is converted, so a malformed reply leaves *objects as it was.
  if (!fields.ok()) return false;
  std::vector<NamedObjectInfo> out;
  for (const platformd::wire::ObjectInfo& o : listed) {
    NamedObjectInfo info;
    info.name = o.name;
    info.kind = KindOf(o.kind);
    info.manualReset = o.manualReset;
    info.signalled = o.signalled;
    info.count = o.count;
    info.maximum = o.maximum;
    info.size = o.size;
    info.handleCount = o.handleCount;
    info.creatorProcessId = o.creatorPid;
    info.creatorClient = o.creatorClient;
    info.hasDescriptor = o.hasDescriptor;
    info.inheritable = o.inheritable;
    out.push_back(std::move(info));
  }
  *objects = std::move(out);
  return true;
}

// False means either that nothing has this name or that the listing failed. The name is compared
// exactly as the daemon lists it, and info may be null when only existence matters.
bool FindNamedObject(std::u16string_view listedName, NamedObjectInfo* info) {
  std::vector<NamedObjectInfo> all;
  if (!ListNamedObjects(&all)) return false;
  for (auto& o : all) {
    if (o.name != listedName) continue;
    if (info) *info = std::move(o);
    return true;
  }
  return false;
}

// Sends both flags each time, so passing false for both asks for neither failure. Nothing tells
// the caller whether the request got through.
void FailNamedObject(std::u16string_view name, bool failCreate, bool failOpen) {
  Writer w = detail::Encode(
      detail::wire::DenyName{.name = std::u16string(name), .failCreates = failCreate, .failOpens = failOpen});
  detail::DaemonReply reply;
  CallCurrent(w, &reply);
}

void SetProcessSession(DWORD sessionId) {
  // Stored first: if the call below has to open a connection, its hello already announces the new
  // session. The request itself covers a connection that was open before.
  detail::SetAnnouncedSession(sessionId);
  Writer w = detail::Encode(detail::wire::SetClientSession{.session = sessionId});
  detail::DaemonReply reply;
  CallCurrent(w, &reply);
}

struct ForeignProcess::State {
  std::shared_ptr<detail::DaemonConnection> connection;
};

// Opens a second connection beside the process's current one, so the daemon sees another client
// although no process is started. If that fails the pointer stays null, and the methods check for
// this.
ForeignProcess::ForeignProcess(DWORD sessionId, std::u16string_view userSid) : state_(std::make_unique<State>()) {
  DWORD error = 0;
  state_->connection = detail::DaemonConnection::Open(MachineRootHostPath(), sessionId, &error, true, userSid);
}

ForeignProcess::~ForeignProcess() { Exit(); }

namespace {
// Tells only whether the connection was ever made; Exit closes it but leaves the pointer set.
bool Usable(const std::shared_ptr<detail::DaemonConnection>& c) {
  if (c) return true;
  SetLastError(ERROR_INVALID_HANDLE);
  return false;
}
}  // namespace

// Like the other object calls here, passes its own connection explicitly, so the handle belongs to
// this client and not to the process's current one.
HANDLE ForeignProcess::CreateEventW(BOOL manualReset, BOOL initialState, LPCWSTR name) {
  if (!Usable(state_->connection)) return nullptr;
  return detail::CreateNamedEvent(state_->connection, nullptr, manualReset, initialState, name);
}

HANDLE ForeignProcess::CreateSemaphoreW(LONG initialCount, LONG maximumCount, LPCWSTR name) {
  if (!Usable(state_->connection)) return nullptr;
  return detail::CreateNamedSemaphore(state_->connection, nullptr, initialCount, maximumCount, name);
}

HANDLE ForeignProcess::OpenEventW(DWORD desiredAccess, LPCWSTR name) {
  if (!Usable(state_->connection)) return nullptr;
  return detail::OpenNamedObject(state_->connection, Kind::kEvent, desiredAccess, FALSE, name);
}

HANDLE ForeignProcess::OpenSemaphoreW(DWORD desiredAccess, LPCWSTR name) {
  if (!Usable(state_->connection)) return nullptr;
  return detail::OpenNamedObject(state_->connection, Kind::kSemaphore, desiredAccess, FALSE, name);
}

HANDLE ForeignProcess::CreateFileMappingW(DWORD size, LPCWSTR name) {
  if (!Usable(state_->connection)) return nullptr;
  return detail::CreateMapping(state_->connection, nullptr, size, name);
}

ULONGLONG ForeignProcess::ClientId() const {
  return state_->connection ? state_->connection->ClientId() : 0;
}

void ForeignProcess::Exit() {
  // Waits for the daemon's answer, so this client's handles are closed by the time a test looks.
  // The pointer is kept, and ClientId still answers afterwards.
  if (state_->connection) state_->connection->Close(true);
}

bool PlugDevice(std::u16string_view interfacePath, std::u16string_view instanceId,
                std::string_view socketPath, std::u16string_view noticeName) {
  DWORD error = 0;
  return detail::PlugDevice(interfacePath, instanceId, socketPath, noticeName, &error);
}

bool UnplugDevice(std::u16string_view interfacePath, std::u16string_view noticeName) {
  DWORD error = 0;
  return detail::UnplugDevice(interfacePath, noticeName, &error);
}

// Only connects, without a hello, so asking neither starts a daemon nor registers a client.
bool DaemonRunning() {
  int fd = detail::ConnectDaemonSocket(MachineRootHostPath());
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

DWORD DaemonProcessId() {
  int fd = detail::ConnectDaemonSocket(MachineRootHostPath());
  if (fd < 0) return 0;
  // The process id comes from the kernel's record of the socket's peer, so no request has to be
  // sent; 0 means none was found.
  ucred peer{};
  socklen_t size = sizeof peer;
  const bool known = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0;
  ::close(fd);
  return known ? static_cast<DWORD>(peer.pid) : 0;
}

bool StopDaemon() {
  const std::string root = MachineRootHostPath();
  // The process's own connection goes first, and the shutdown request travels over a separate one.
  detail::DropCurrentDaemon();
  DWORD error = 0;
  // With start false, stopping does not itself launch a daemon. No connection counts as already
  // stopped.
  auto connection = detail::DaemonConnection::Open(root, 0xFFFFFFFFu, &error, false);
  if (!connection) return true;
  Writer w = detail::Encode(detail::wire::Shutdown{});
  detail::DaemonReply reply;
  // The result is not looked at, because the daemon may end before its reply arrives; the lock
  // below decides.
  connection->Call(w, &reply, &error);
  connection->Close();
  // Gone once its lock is free.
  int lock = ::open((root + "/platformd.lock").c_str(), O_RDWR | O_CLOEXEC);
  if (lock < 0) return true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool stopped = false;
  // Tries the lock every 2 ms without blocking, for up to 10 seconds. Getting it shows that the
  // daemon has let go, and closing the descriptor releases it for the next one.
  while (!(stopped = ::flock(lock, LOCK_EX | LOCK_NB) == 0) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ::close(lock);
  return stopped;
}

}  // namespace platform::test
