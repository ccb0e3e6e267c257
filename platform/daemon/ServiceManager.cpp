/*
 * Runs services as child processes and carries controls from clients to the connection that serves
 * each process. A client opens the manager, opens a service through it, and uses that handle to
 * start, control, query or delete the service. Start spawns the process and watches its pidfd; the
 * process then connects as the dispatcher, reports through SetStatus and answers controls through
 * ControlDone. A control waits in pending_ until it is answered or failed, or its sender goes.
 * Deletion is only a mark until the service is stopped and has no handles, so DeleteIfDue is tried
 * after the events that can bring this about.
 */
#include "ServiceManager.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "AccountBounds.h"
#include "messages.h"
#include "platform/base.h"
#include "platform/service.h"

namespace platformd {

using namespace platform;  // Windows error numbers, service rights and states
using wire::Op;

namespace {

constexpr std::uint32_t kMaxNameLength = 256;
// Once a timeline holds this many reports, later ones are not added to it, but the current status
// still follows them.
constexpr std::size_t kMaxTimeline = 1024;
// Where the output of service processes goes, in the root (the daemon's current directory).
constexpr const char* kServiceOutput = "services.log";

// The accepted-controls bit a control needs; 0: always delivered.
std::uint32_t AcceptBit(std::uint32_t control) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
      return SERVICE_ACCEPT_STOP;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE:
      return SERVICE_ACCEPT_PAUSE_CONTINUE;
    case SERVICE_CONTROL_SHUTDOWN:
      return SERVICE_ACCEPT_SHUTDOWN;
    case SERVICE_CONTROL_PARAMCHANGE:
      return SERVICE_ACCEPT_PARAMCHANGE;
    case SERVICE_CONTROL_NETBINDADD:
    case SERVICE_CONTROL_NETBINDREMOVE:
    case SERVICE_CONTROL_NETBINDENABLE:
    case SERVICE_CONTROL_NETBINDDISABLE:
      return SERVICE_ACCEPT_NETBINDCHANGE;
    case SERVICE_CONTROL_HARDWAREPROFILECHANGE:
      return SERVICE_ACCEPT_HARDWAREPROFILECHANGE;
    case SERVICE_CONTROL_POWEREVENT:
      return SERVICE_ACCEPT_POWEREVENT;
    case SERVICE_CONTROL_SESSIONCHANGE:
      return SERVICE_ACCEPT_SESSIONCHANGE;
    // SERVICE_CONTROL_INTERROGATE lands here, so a service cannot opt out of it through its
    // accepted mask.
    default:
      return 0;
  }
}

// The right a client needs for a control.
std::uint32_t ControlRight(std::uint32_t control) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
      return SERVICE_STOP;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE:
      return SERVICE_PAUSE_CONTINUE;
    case SERVICE_CONTROL_INTERROGATE:
      return SERVICE_INTERROGATE;
    default:
      return SERVICE_USER_DEFINED_CONTROL;
  }
}

}  // namespace

ServiceManager::~ServiceManager() {
  // Closing a pidfd does not signal the process; services still running at this point go on
  // running.
  for (auto& [key, service] : services_)
    if (service.pidfd >= 0) ::close(service.pidfd);
}

// Folds a to z so that names differing only in ASCII case share one entry: "Spooler" and "SPOOLER"
// both give "SPOOLER". The spelling itself is kept in Service::name.
std::u16string ServiceManager::Key(std::u16string_view name) {
  std::u16string key(name);
  for (char16_t& c : key)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return key;
}

bool ServiceManager::Serves(Op op) {
  wire::Handler handler{};
  return wire::HandlerOf(op, &handler) && handler == wire::Handler::kServices;
}

// Searches only the client's own map, so a handle number opened on another connection is not
// found. The pointer is good until that handle is erased or its client goes.
ServiceManager::HandleEntry* ServiceManager::FindHandle(std::uint64_t client, std::uint64_t handle) {
  auto c = handles_.find(client);
  if (c == handles_.end()) return nullptr;
  auto h = c->second.find(handle);
  return h == c->second.end() ? nullptr : &h->second;
}

// The pointer stays valid while other services are added or removed, but not after this service is
// erased. Callers therefore copy the name before DeleteIfDue.
ServiceManager::Service* ServiceManager::FindService(const std::u16string& key) {
  auto it = services_.find(key);
  return it == services_.end() ? nullptr : &it->second;
}

std::uint32_t ServiceManager::Handle(Op op, const Caller& caller, std::uint32_t requestId,
                                     wire::Reader& in, wire::Writer& reply) {
  switch (op) {
    case Op::kScmOpenManager: {
      const std::uint32_t access = wire::Read<wire::ScmOpenManager>(in).access;
      if (!in.ok()) return ERROR_INVALID_PARAMETER;
      if (!MayOpen(caller)) return ERROR_NOT_ENOUGH_QUOTA;
      // One counter serves the handles of all clients, and it starts at 1.
      std::uint64_t handle = nextHandle_++;
      handles_[caller.client][handle] = HandleEntry{true, {}, access};
      wire::Write(reply, wire::ScmOpenManager::Reply{.manager = handle, .keysToDelete = keysToDelete_});
      // The names were just put into the reply; clearing the list hands each of them out once.
      keysToDelete_.clear();
      return ERROR_SUCCESS;
    }
    case Op::kScmOpenService:
      return OpenService(caller, in, reply);
    case Op::kScmClose: {
      const std::uint64_t handle = wire::Read<wire::ScmClose>(in).handle;
      if (!in.ok()) return ERROR_INVALID_PARAMETER;
      HandleEntry* entry = FindHandle(caller.client, handle);
      if (!entry) return ERROR_INVALID_HANDLE;
      // Copied because the erase destroys the entry, while its kind and key are still needed
      // below.
      HandleEntry closed = *entry;
      handles_[caller.client].erase(handle);
      bool deleteKey = false;
      std::u16string name;
      if (!closed.manager) {
        if (Service* s = FindService(closed.key)) {
          name = s->name;
          if (s->handles > 0) --s->handles;
          deleteKey = DeleteIfDue(closed.key);
          // DeleteIfDue may have erased the service, after which s must not be used. A service
          // that is still there may yet be one to forget.
          if (!deleteKey) ForgetIfUnknown(closed.key);
        }
      }
      wire::Write(reply, wire::ScmClose::Reply{.deleteKey = deleteKey, .name = deleteKey ? name : std::u16string()});
      return ERROR_SUCCESS;
    }
    case Op::kScmStatus: {
      const std::uint64_t handle = wire::Read<wire::ScmStatus>(in).handle;
      if (!in.ok()) return ERROR_INVALID_PARAMETER;
      HandleEntry* entry = FindHandle(caller.client, handle);
      if (!entry || entry->manager) return ERROR_INVALID_HANDLE;
      if (!(entry->access & SERVICE_QUERY_STATUS)) return ERROR_ACCESS_DENIED;
      Service* s = FindService(entry->key);
      if (!s) return ERROR_INVALID_HANDLE;
      wire::Write(reply, wire::ScmStatus::Reply{.status = s->status});
      return ERROR_SUCCESS;
    }
    case Op::kScmControl:
      return Control(caller, requestId, in);
    case Op::kScmDelete: {
      const std::uint64_t handle = wire::Read<wire::ScmDelete>(in).handle;
      if (!in.ok()) return ERROR_INVALID_PARAMETER;
      HandleEntry* entry = FindHandle(caller.client, handle);
      if (!entry || entry->manager) return ERROR_INVALID_HANDLE;
      if (!(entry->access & SERVICE_DELETE)) return ERROR_ACCESS_DENIED;
      Service* s = FindService(entry->key);
      if (!s) return ERROR_INVALID_HANDLE;
      if (s->markedDelete) return ERROR_SERVICE_MARKED_FOR_DELETE;
      // The handle used for this request still counts in s->handles, so the removal cannot be due
      // yet. That is why the reply has deleteKey false; closing the last handle or a later stop
      // completes it.
      s->markedDelete = true;
      wire::Write(reply, wire::ScmDelete::Reply{.deleteKey = false, .name = {}});
      return ERROR_SUCCESS;
    }
    case Op::kScmStart:
      return Start(caller, in);
    case Op::kScmConnect: {
      const std::u16string name = wire::Read<wire::ScmConnect>(in).name;
      if (!in.ok() || name.size() > kMaxNameLength) return ERROR_INVALID_PARAMETER;
      Service* s = FindService(Key(name));
      // Only the process that Start spawned for this service may become its dispatcher, and no
      // longer once it has reported SERVICE_STOPPED.
      if (!s || s->pid == 0 || s->pid != caller.pid || s->status.state == SERVICE_STOPPED)
        return ERROR_FAILED_SERVICE_CONTROLLER_CONNECT;
      // One connection serves a run; the place is free again when that connection or the process
      // ends, or at the next start.
      if (s->dispatcher != 0) return ERROR_SERVICE_ALREADY_CONNECTED;
      s->dispatcher = caller.client;
      return ERROR_SUCCESS;
    }
    case Op::kScmSetStatus:
      return SetStatus(caller, in, reply);
    case Op::kScmControlDone:
      ControlDone(caller, in);
      return ERROR_SUCCESS;
    case Op::kScmTimeline: {
      const std::u16string name = wire::Read<wire::ScmTimeline>(in).name;
      if (!in.ok() || name.size() > kMaxNameLength) return ERROR_INVALID_PARAMETER;
      Service* s = FindService(Key(name));
      if (!s) return ERROR_SERVICE_DOES_NOT_EXIST;
      wire::Write(reply, wire::ScmTimeline::Reply{.now = s->status, .reports = s->timeline});
      return ERROR_SUCCESS;
    }
    case Op::kScmPendingControls: {
      const bool deliver = wire::Read<wire::ScmPendingControls>(in).deliver;
      if (!in.ok()) return ERROR_INVALID_PARAMETER;
      // Applies to all services, not to one: it decides whether Control delivers to a service that
      // is starting or stopping.
      deliverInPending_ = deliver;
      return ERROR_SUCCESS;
    }
    default:
      return ERROR_INVALID_FUNCTION;
  }
}

std::uint32_t ServiceManager::OpenService(const Caller& caller, wire::Reader& in, wire::Writer& reply) {
  const auto [manager, name, access, create] = wire::Read<wire::ScmOpenService>(in);
  if (!in.ok() || name.empty() || name.size() > kMaxNameLength) return ERROR_INVALID_PARAMETER;
  HandleEntry* entry = FindHandle(caller.client, manager);
  if (!entry || !entry->manager) return ERROR_INVALID_HANDLE;
  if (!MayOpen(caller)) return ERROR_NOT_ENOUGH_QUOTA;
  std::u16string key = Key(name);
  Service* s = FindService(key);
  if (s && s->markedDelete) return ERROR_SERVICE_MARKED_FOR_DELETE;
  if (!s) {
    // The first handle on a name creates its entry, with the stopped status of a service that was
    // never started.
    s = &services_[key];
    s->name = name;
    s->unknown = !caller.admin;
  } else if (create) {
    // Creating takes over the letter case the creator used; a plain open leaves the stored name as
    // it is.
    s->name = name;
  }
  // One open by an admin clears the mark for good, and later opens by plain accounts do not set it
  // again.
  if (caller.admin) s->unknown = false;
  ++s->handles;
  std::uint64_t handle = nextHandle_++;
  handles_[caller.client][handle] = HandleEntry{false, key, access};
  wire::Write(reply, wire::ScmOpenService::Reply{.service = handle});
  return ERROR_SUCCESS;
}

// Checks a control against the handle, then against the service's state, and sends it to the
// dispatcher. The outcome arrives later through ControlDone, so success here means only that the
// control is on its way.
std::uint32_t ServiceManager::Control(const Caller& caller, std::uint32_t requestId, wire::Reader& in) {
  const auto [handle, control, eventType, data, system] = wire::Read<wire::ScmControl>(in);
  if (!in.ok()) return ERROR_INVALID_PARAMETER;
  HandleEntry* entry = FindHandle(caller.client, handle);
  if (!entry || entry->manager) return ERROR_INVALID_HANDLE;
  // Clients send the standard controls; the others come from the system (the test hooks).
  if (!system && (control < SERVICE_CONTROL_STOP || control > SERVICE_CONTROL_INTERROGATE))
    return ERROR_INVALID_PARAMETER;
  if (!system && !(entry->access & ControlRight(control))) return ERROR_ACCESS_DENIED;
  Service* s = FindService(entry->key);
  if (!s) return ERROR_INVALID_HANDLE;
  const std::uint32_t state = s->status.state;
  if (state == SERVICE_STOPPED) return ERROR_SERVICE_NOT_ACTIVE;
  const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
  // A stop sent during SERVICE_START_PENDING is refused here, while an interrogate passes and
  // still needs a connected dispatcher.
  if (pending && !deliverInPending_ && control != SERVICE_CONTROL_INTERROGATE)
    return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
  if (s->dispatcher == 0) return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;  // not connected yet
  std::uint32_t bit = AcceptBit(control);
  // A running service that accepts only SERVICE_ACCEPT_STOP gets a stop, but a pause for it fails
  // here.
  if (bit != 0 && !(s->status.accepted & bit)) return ERROR_INVALID_SERVICE_CONTROL;

  std::uint32_t id = nextControl_++;
  // After 0xFFFFFFFF the counter wraps to 0, which is skipped, so no control gets id 0.
  if (nextControl_ == 0) nextControl_ = 1;
  // Stored even when requestId is 0: ControlDone still finds the entry, and Answer then sends
  // nothing.
  pending_[id] = Pending{caller.client, requestId, entry->key};
  wire::Writer notice = wire::Encode(
      wire::ServiceControl{.controlId = id, .control = control, .eventType = eventType, .eventData = data});
  outbox_.Send(s->dispatcher, std::move(notice.Frame()));
  // kDeferred means no reply goes out now; Answer sends it later under the same request id. With
  // request id 0 nobody waits, so the result is final at once.
  return requestId == 0 ? ERROR_SUCCESS : kDeferred;
}

void ServiceManager::ControlDone(const Caller& caller, wire::Reader& in) {
  const auto [id, result] = wire::Read<wire::ScmControlDone>(in);
  if (!in.ok()) return;
  auto it = pending_.find(id);
  // The id may be gone already, because the control was failed or its sender disconnected; a late
  // answer is dropped.
  if (it == pending_.end()) return;
  Service* s = FindService(it->second.key);
  if (!s || s->dispatcher != caller.client) return;  // only the service's own dispatcher answers
  // Copied because erase invalidates the iterator, and Answer needs the client and request id.
  Pending p = it->second;
  pending_.erase(it);
  // Sends the status as it stands now, so a report the service made before finishing the control
  // is already in it.
  Answer(p, result, &s->status);
}

// Builds the reply to a deferred request by hand: the request id, the reply op, the result and
// then the status. The status is left out when service is null.
void ServiceManager::Answer(const Pending& pending, std::uint32_t status, const wire::ServiceStatus* service) {
  if (pending.requestId == 0) return;
  wire::Writer reply(pending.requestId, Op::kReply);
  reply.U32(status);
  if (service) wire::Write(reply, wire::ScmControl::Reply{.status = *service});
  outbox_.Send(pending.client, std::move(reply.Frame()));
}

// Answers and removes every control waiting on this service. It must run while the service is
// still in services_, or the answers carry no status.
void ServiceManager::FailPending(const std::u16string& key, std::uint32_t error) {
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (it->second.key == key) {
      Service* s = FindService(key);
      Answer(it->second, error, s ? &s->status : nullptr);
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
}

std::uint32_t ServiceManager::Start(const Caller& caller, wire::Reader& in) {
  auto [handle, program, args, env, directory] = wire::Read<wire::ScmStart>(in);
  if (!in.ok() || program.empty()) return ERROR_INVALID_PARAMETER;
  HandleEntry* entry = FindHandle(caller.client, handle);
  if (!entry || entry->manager) return ERROR_INVALID_HANDLE;
  if (!(entry->access & SERVICE_START)) return ERROR_ACCESS_DENIED;
  // A copy, as the watch callback set below needs the key after this request is over and the
  // handle may be closed.
  const std::u16string key = entry->key;
  Service* s = FindService(key);
  if (!s) return ERROR_INVALID_HANDLE;
  if (s->markedDelete) return ERROR_SERVICE_MARKED_FOR_DELETE;
  // The test is on the reported state, not on the process. A service that reported SERVICE_STOPPED
  // can start again while its old process is still winding down.
  if (s->status.state != SERVICE_STOPPED) return ERROR_SERVICE_ALREADY_RUNNING;

  // argv and envp hold pointers into the decoded strings, which must stay alive and unchanged
  // until posix_spawn returns. Both arrays need the closing null.
  std::vector<char*> argv{program.data()};
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Appending lets several services write to one file without overwriting each other's output.
  posix_spawn_file_actions_addopen(&actions, 1, kServiceOutput, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // File actions run in the order they were added. The output file has a relative name, so it must
  // be opened before the change of directory, or it would land in the service's folder.
  if (!directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  // A child inherits the signal mask of the thread that spawns it; the empty mask keeps signals
  // blocked in the daemon from staying blocked in the service.
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number instead of setting errno. Failures other than ENOENT are
  // reported as access denied.
  if (rc != 0) return rc == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;

  // The system reuses pids, so an exit code recorded for an earlier process with this number must
  // not pass for the new one's.
  objects_.ForgetExitCode(static_cast<std::uint32_t>(pid));
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (s->pidfd >= 0) {  // an earlier process that reported SERVICE_STOPPED and has not ended yet
    outbox_.UnwatchFd(s->pidfd);
    ::close(s->pidfd);
  }
  s->pid = static_cast<std::uint32_t>(pid);
  s->pidfd = pidfd;
  // With no dispatcher set the new process can connect, and reports from the previous run's
  // connection no longer match this service.
  s->dispatcher = 0;
  s->timeline.clear();
  s->status = kNeverStarted;
  // Clients see the service as starting from here on, before its process has reported anything.
  // This state is not entered in the timeline, which holds later reports.
  s->status.state = SERVICE_START_PENDING;
  s->status.waitHint = 2000;
  s->status.pid = s->pid;
  const std::uint32_t started = s->pid;
  if (pidfd >= 0) {
    // A pidfd becomes readable when its process ends. The callback carries the pid so that
    // ProcessEnded can tell this run from a later one.
    outbox_.WatchFd(pidfd, [this, key, started] { ProcessEnded(key, started); });
  }
  return ERROR_SUCCESS;
}

std::uint32_t ServiceManager::SetStatus(const Caller& caller, wire::Reader& in, wire::Writer& reply) {
  wire::ServiceStatus status = wire::Read<wire::ScmSetStatus>(in).status;
  if (!in.ok()) return ERROR_INVALID_PARAMETER;
  if (status.state < SERVICE_STOPPED || status.state > SERVICE_PAUSED) return ERROR_INVALID_PARAMETER;
  for (auto& [key, s] : services_) {
    // The service is found by the connection that reports, not by a name in the request. A
    // dispatcher of 0 means none is connected and must not match.
    if (s.dispatcher != caller.client || s.dispatcher == 0) continue;
    // The pid comes from the daemon's own record, not from the report. A stopped service shows 0,
    // while s.pid keeps the process until it has really ended.
    status.pid = status.state == SERVICE_STOPPED ? 0 : s.pid;
    s.status = status;
    if (s.timeline.size() < kMaxTimeline) s.timeline.push_back(status);
    std::u16string name = s.name;
    bool deleteKey = status.state == SERVICE_STOPPED && DeleteIfDue(key);
    wire::Write(reply, wire::ScmSetStatus::Reply{.deleteKey = deleteKey, .name = deleteKey ? name : std::u16string()});
    // Returning here is required: DeleteIfDue may have erased the element the loop stands on.
    return ERROR_SUCCESS;
  }
  return ERROR_INVALID_HANDLE;
}

void ServiceManager::ProcessEnded(const std::u16string& key, std::uint32_t pid) {
  int status = 0;
  // Stays 1 if waitpid does not yield the process. Otherwise an exit with 3 gives 3, and an end by
  // signal 9 gives 128 + 9 = 137.
  std::uint32_t code = 1;
  if (::waitpid(static_cast<pid_t>(pid), &status, WNOHANG) == static_cast<pid_t>(pid))
    code = WIFEXITED(status) ? static_cast<std::uint32_t>(WEXITSTATUS(status))
                             : 128u + static_cast<std::uint32_t>(WTERMSIG(status));
  // Takes the address of code, so a recorded exit code can replace the one from the wait status,
  // which has room for only eight bits.
  objects_.RecordedExitCode(pid, &code);
  Service* s = FindService(key);
  // The service may be gone or already running a newer process, which the end of this one must not
  // touch.
  if (!s || s->pid != pid) return;
  if (s->pidfd >= 0) {
    outbox_.UnwatchFd(s->pidfd);
    ::close(s->pidfd);
    s->pidfd = -1;
  }
  s->pid = 0;
  // The process can no longer answer, so clients waiting on its controls are released with an
  // error.
  FailPending(key, ERROR_SERVICE_NOT_ACTIVE);
  s->dispatcher = 0;
  // If the service reported SERVICE_STOPPED itself, that report and its exit code stand.
  if (s->status.state != SERVICE_STOPPED) {
    // Ended without reporting SERVICE_STOPPED: stopped, with the process's exit code.
    wire::ServiceStatus stopped;
    stopped.type = s->status.type;
    stopped.state = SERVICE_STOPPED;
    stopped.win32ExitCode = code;
    s->status = stopped;
    if (s->timeline.size() < kMaxTimeline) s->timeline.push_back(stopped);
  }
  std::u16string name = s->name;
  if (DeleteIfDue(key)) keysToDelete_.push_back(name);
}

bool ServiceManager::DeleteIfDue(const std::u16string& key) {
  Service* s = FindService(key);
  if (!s || !s->markedDelete || s->handles > 0 || s->status.state != SERVICE_STOPPED) return false;
  // Comes before the erase because FailPending looks the service up to put its status into the
  // answers.
  FailPending(key, ERROR_SERVICE_NOT_ACTIVE);
  // A process that reported SERVICE_STOPPED may still be running. Its watch and descriptor have to
  // go with the entry that owns them.
  if (s->pidfd >= 0) {
    outbox_.UnwatchFd(s->pidfd);
    ::close(s->pidfd);
  }
  services_.erase(key);
  return true;
}

// A lost connection may have held handles, waited for controls and been a dispatcher, all at once.
// All three are undone first, and only then is each affected service tested for removal, so the
// tests see the final state.
void ServiceManager::ClientGone(std::uint64_t client) {
  std::vector<std::u16string> touched;
  if (auto c = handles_.find(client); c != handles_.end()) {
    for (auto& [handle, entry] : c->second) {
      if (entry.manager) continue;
      if (Service* s = FindService(entry.key)) {
        if (s->handles > 0) --s->handles;
        // Keys are gathered instead of removing services here, since the loop over services_ below
        // must not have elements erased under it. A key can occur more than once; the later passes
        // find the service gone or nothing left to do.
        touched.push_back(entry.key);
      }
    }
    handles_.erase(c);
  }
  for (auto it = pending_.begin(); it != pending_.end();) {
    // Dropped without an answer, and before FailPending runs below, so nothing is sent to the
    // client that left.
    if (it->second.client == client)
      it = pending_.erase(it);
    else
      ++it;
  }
  for (auto& [key, s] : services_) {
    if (s.dispatcher == client) {
      s.dispatcher = 0;
      touched.push_back(key);
    }
  }
  for (const auto& key : touched) {
    Service* s = FindService(key);
    if (!s) continue;
    // Without a dispatcher no answer can arrive any more, so other clients' waiting controls are
    // failed.
    if (s->dispatcher == 0) FailPending(key, ERROR_SERVICE_NOT_ACTIVE);
    std::u16string name = s->name;
    if (DeleteIfDue(key)) keysToDelete_.push_back(name);
    else ForgetIfUnknown(key);
  }
}

void ServiceManager::ForgetIfUnknown(const std::u16string& key) {
  Service* s = FindService(key);
  // An entry with a process or a dispatcher is kept even without handles, because it still
  // describes something that runs.
  if (s && s->unknown && s->handles == 0 && s->pidfd < 0 && s->dispatcher == 0) services_.erase(key);
}

bool ServiceManager::MayOpen(const Caller& caller) {
  if (caller.admin) return true;
  auto held = handles_.find(caller.client);
  // Manager and service handles count together against the bound, for each connection by itself.
  // At one below the bound another open passes; at the bound it fails until a handle is closed.
  return held == handles_.end() || held->second.size() < bounds::kServiceHandlesPerConnection;
}

}  // namespace platformd
