/*
 * Carries out client requests on named events, semaphores, shared memory mappings and processes,
 * and answers each with a Win32 status. Handle decodes a request and passes it to Create, Open,
 * OpenProcess or, for work on a handle the client already holds, OnHandle. Handles are numbered
 * per client and share reference-counted objects; when the last handle on an object goes, through
 * CloseHandle or ClientGone, Release takes the object out of the name or pid map and closes its
 * descriptors. State changes reach watching clients as notices through the outbox, and a watcher
 * then has to ask with kTryAcquire to take the signal.
 */
#include "ObjectTable.h"

#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "AccountBounds.h"
#include "messages.h"
#include "linux_accounts.h"
#include "platform/base.h"
#include "platform/mapping.h"
#include "platform/process.h"
#include "platform/sync.h"

namespace platformd {

using namespace platform;  // Windows error numbers and access rights
using wire::Kind;
using wire::Op;

namespace {

// Mappings are memory; keep one request from asking for all of it.
constexpr std::uint64_t kMaxMappingSize = 1ull << 32;
// Cap on the recorded exit codes of all accounts together; KeepExitCode makes room when a new pid
// would exceed it.
constexpr std::size_t kMaxExitCodes = 4096;

// Serves two purposes: the rights a creator's handle gets, and the mask Open tests requested
// rights against. A kind outside the switch yields 0, so no right would pass that mask.
std::uint32_t AllAccess(Kind kind) {
  switch (kind) {
    case Kind::kEvent:
      return EVENT_ALL_ACCESS;
    case Kind::kSemaphore:
      return SEMAPHORE_ALL_ACCESS;
    case Kind::kMapping:
      return FILE_MAP_ALL_ACCESS;
    case Kind::kProcess:
      return PROCESS_ALL_ACCESS;
  }
  return 0;
}

// SID texts compare without regard to letter case ("S-1-5-21-..." against "s-1-5-21-...").
bool SameSid(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Folds ASCII letters by subtracting 32, so 's' (115) becomes 'S' (83); other characters have
    // to match exactly.
    char16_t x = a[i] >= u'a' && a[i] <= u'z' ? static_cast<char16_t>(a[i] - 32) : a[i];
    char16_t y = b[i] >= u'a' && b[i] <= u'z' ? static_cast<char16_t>(b[i] - 32) : b[i];
    if (x != y) return false;
  }
  return true;
}

// Session 2 gives "Session\2\", which keeps equal names in different sessions apart.
std::u16string SessionPrefix(std::uint32_t session) {
  std::string digits = std::to_string(session);
  return u"Session\\" + std::u16string(digits.begin(), digits.end()) + u"\\";
}

// The namespace key of a name, or the error that refuses it.
std::uint32_t ResolveName(const std::u16string& name, std::uint32_t session, std::u16string* key) {
  // With session 2, "Foo" and "Local\Foo" both become "Session\2\Foo", while "Global\Foo" keeps
  // its prefix and is shared by all sessions. The prefixes are matched with exact letter case.
  constexpr std::u16string_view kGlobal = u"Global\\";
  constexpr std::u16string_view kLocal = u"Local\\";
  std::u16string_view rest = name;
  bool global = false;
  if (rest.starts_with(kGlobal)) {
    rest.remove_prefix(kGlobal.size());
    global = true;
  } else if (rest.starts_with(kLocal)) {
    rest.remove_prefix(kLocal.size());
  }
  // Catches an empty name as well as a bare "Global\" or "Local\". Events and semaphores therefore
  // need a name; Create skips this function for nameless mappings.
  if (rest.empty()) return ERROR_INVALID_PARAMETER;
  // A backslash after the prefix is refused, so a caller cannot spell out "Session\3\Foo" to reach
  // another session's key. The key is written only on success.
  if (rest.find(u'\\') != std::u16string_view::npos) return ERROR_PATH_NOT_FOUND;
  *key = (global ? std::u16string(kGlobal) : SessionPrefix(session)) + std::u16string(rest);
  return ERROR_SUCCESS;
}

// The owner of what a connection makes, from its kernel user: the accounts that administer the root
// make the Administrators' objects, as an elevated administrator does; any other account its own.
std::u16string OwnerOf(const Caller& caller) {
  // This SID is the built-in Administrators group, not the connection's own user.
  if (caller.admin) return u"S-1-5-32-544";
  const std::string sid = AccountSidText(caller.uid);
  return std::u16string(sid.begin(), sid.end());
}

}  // namespace

// One struct stands for all four kinds, and kind decides which fields mean anything: manualReset
// and signalled for events, count and maximum for semaphores, memfd and size for mappings, pid,
// pidfd and ended for processes. Clients' handle entries and the table's maps share it, but its
// lifetime in the table follows the handles count, not the shared_ptr count.
struct ObjectTable::Object {
  Kind kind = Kind::kEvent;
  std::u16string key;  // empty: not in the namespace
  bool manualReset = false;
  bool signalled = false;
  // For a semaphore, 0 <= count <= maximum holds from Create onwards; kRelease and kTryAcquire
  // both keep it.
  std::int32_t count = 0;
  std::int32_t maximum = 0;
  // The table's own descriptor, closed by Release; -1 means none is open.
  int memfd = -1;
  std::uint64_t size = 0;
  std::uint32_t pid = 0;
  int pidfd = -1;
  // Goes from false to true once, in ProcessEnded, and never back.
  bool ended = false;
  // Open handles over all clients. AddHandle raises it, Release lowers it, and zero tears the
  // object down.
  std::uint32_t handles = 0;
  std::uint32_t creatorPid = 0;
  std::uint64_t creatorClient = 0;
  // UserMayOpen decides by this SID; ownerSid is what kObjectOwner reports.
  std::u16string creatorSid;  // the user of the creating process
  std::u16string ownerSid;    // the account that made it: what no announcement can change
  bool hasDescriptor = false;
  bool inheritable = false;
  // A set, so watching twice through the same handle still brings one notice per signal.
  std::set<std::pair<std::uint64_t, std::uint64_t>> watchers;  // (client, handle)

  // Reads the state without consuming it; kTryAcquire does the consuming. A mapping cannot be
  // waited on and so never counts as signalled.
  bool IsSignalled() const {
    switch (kind) {
      case Kind::kEvent:
        return signalled;
      case Kind::kSemaphore:
        return count > 0;
      case Kind::kProcess:
        return ended;
      case Kind::kMapping:
        return false;
    }
    return false;
  }
};

// Release takes an object out of these maps when it closes its descriptor, so nothing found here
// has been closed already.
ObjectTable::~ObjectTable() {
  for (auto& [pid, object] : processes_)
    if (object->pidfd >= 0) ::close(object->pidfd);
  for (auto& [key, object] : names_)
    if (object->memfd >= 0) ::close(object->memfd);
}

bool ObjectTable::Serves(Op op) {
  wire::Handler handler{};
  // HandlerOf fills in handler, so its value is compared only after the lookup has succeeded.
  return wire::HandlerOf(op, &handler) && handler == wire::Handler::kObjects;
}

std::uint32_t ObjectTable::Handle(Op op, const Caller& caller, wire::Reader& in,
                                  wire::Writer& reply, int* fd) {
  *fd = -1;
  // These are the ops that can end in AddHandle, and the bound is tested before any of them runs.
  // A new op that hands out handles has to be added here, or it would escape the account's bound.
  const bool addsHandle = op == Op::kCreateEvent || op == Op::kCreateSemaphore || op == Op::kCreateMapping ||
                          op == Op::kOpenObject || op == Op::kOpenProcess;
  if (addsHandle && !caller.admin) {
    auto held = accountHandles_.find(caller.uid);
    // The count covers all of the account's connections. With >=, the request that would go one
    // past the bound is the first to be refused, even if it would merely open an existing object.
    if (held != accountHandles_.end() && held->second >= bounds::kHandlesPerAccount) return ERROR_NOT_ENOUGH_QUOTA;
  }
  switch (op) {
    case Op::kCreateEvent: {
      wire::CreateEvent r = wire::Read<wire::CreateEvent>(in);
      if (!in.ok()) return ERROR_INVALID_PARAMETER;
      return Create({.kind = Kind::kEvent, .name = std::move(r.name), .manualReset = r.manualReset,
                     .initiallySet = r.initiallySet, .hasDescriptor = r.hasDescriptor, .inheritable = r.inheritable},
                    caller, reply, fd);
    }
    case Op::kCreateSemaphore: {
      wire::CreateSemaphore r = wire::Read<wire::CreateSemaphore>(in);
      if (!in.ok()) return ERROR_INVALID_PARAMETER;
      return Create({.kind = Kind::kSemaphore, .name = std::move(r.name), .count = r.initialCount,
                     .maximum = r.maximum, .hasDescriptor = r.hasDescriptor, .inheritable = r.inheritable},
                    caller, reply, fd);
    }
    case Op::kCreateMapping: {
      wire::CreateMapping r = wire::Read<wire::CreateMapping>(in);
      if (!in.ok()) return ERROR_INVALID_PARAMETER;
      return Create({.kind = Kind::kMapping, .name = std::move(r.name), .size = r.size,
                     .hasDescriptor = r.hasDescriptor, .inheritable = r.inheritable},
                    caller, reply, fd);
    }
    case Op::kOpenObject:
      return Open(caller, in, reply, fd);
    case Op::kOpenProcess:
      return OpenProcess(caller, in, reply);
    case Op::kRecordExitCode: {
      const std::uint32_t code = wire::Read<wire::RecordExitCode>(in).exitCode;
      if (!in.ok()) return ERROR_INVALID_PARAMETER;
      // The pid comes from the connection, not from the request, so a process can record a code
      // this way only for itself.
      KeepExitCode(caller, caller.pid, code);
      return ERROR_SUCCESS;
    }
    case Op::kRecordChildExit:
      return RecordChildExit(caller, in);
    case Op::kListObjects:
      List(reply);
      return ERROR_SUCCESS;
    case Op::kDenyName: {
      wire::DenyName r = wire::Read<wire::DenyName>(in);
      if (!in.ok()) return ERROR_INVALID_PARAMETER;
      // A request with both flags false lifts an earlier denial instead of storing an empty one.
      if (r.failCreates || r.failOpens)
        denied_[r.name] = {r.failCreates, r.failOpens};
      else
        denied_.erase(r.name);
      return ERROR_SUCCESS;
    }
    case Op::kTerminateProcess:
    case Op::kClose:
    case Op::kSetEvent:
    case Op::kResetEvent:
    case Op::kRelease:
    case Op::kTryAcquire:
    case Op::kWatch:
    case Op::kUnwatch:
    case Op::kProcessState:
    case Op::kObjectOwner: {
      // These ops all start from a handle, so they are decoded into one struct and the reader is
      // checked once before OnHandle acts on any field.
      const OnHandleRequest request = ReadOnHandle(op, in);
      if (!in.ok()) return ERROR_INVALID_PARAMETER;
      return OnHandle(op, caller, request, reply);
    }
    default:
      return ERROR_INVALID_FUNCTION;
  }
}

// Events and semaphores are answered with the handle; a mapping, created or opened, with its size
// too.
void ObjectTable::WriteHandle(wire::Writer& reply, Op op, const Object& object, std::uint64_t handle) {
  if (object.kind == Kind::kMapping)
    wire::Write(reply, wire::CreateMapping::Reply{.handle = handle, .size = object.size});
  else if (op == Op::kOpenObject)
    wire::Write(reply, wire::OpenObject::Reply{.handle = handle});
  else if (object.kind == Kind::kSemaphore)
    wire::Write(reply, wire::CreateSemaphore::Reply{.handle = handle});
  else
    wire::Write(reply, wire::CreateEvent::Reply{.handle = handle});
}

std::uint32_t ObjectTable::Create(const Creation& creation, const Caller& caller, wire::Writer& reply, int* fd) {
  const Kind kind = creation.kind;
  const std::u16string& name = creation.name;
  // Establishes the semaphore's range: a count of 3 with a maximum of 2 is refused, as is any
  // maximum below 1. An initial count of 0 is allowed and starts the semaphore unsignalled.
  if (kind == Kind::kSemaphore &&
      (creation.maximum <= 0 || creation.count < 0 || creation.count > creation.maximum))
    return ERROR_INVALID_PARAMETER;
  // Exactly 4 GiB (1 << 32 bytes) is still accepted; one byte more reports lack of memory, while a
  // size of 0 is a bad parameter.
  if (kind == Kind::kMapping && (creation.size == 0 || creation.size > kMaxMappingSize))
    return creation.size == 0 ? ERROR_INVALID_PARAMETER : ERROR_NOT_ENOUGH_MEMORY;
  const Op op = kind == Kind::kEvent ? Op::kCreateEvent : kind == Kind::kSemaphore ? Op::kCreateSemaphore
                                                                                   : Op::kCreateMapping;

  // A mapping without a name belongs to its creator alone and stays out of the namespace.
  std::u16string key;
  if (!(kind == Kind::kMapping && name.empty())) {
    // Denials are looked up by the name as the request spells it, before it is resolved to a key;
    // first is the flag for creates, second the one for opens.
    if (auto d = denied_.find(name); d != denied_.end() && d->second.first)
      return ERROR_ACCESS_DENIED;
    if (std::uint32_t e = ResolveName(name, caller.session, &key)) return e;
    if (auto it = names_.find(key); it != names_.end()) {
      const ObjectPtr& existing = it->second;
      // All kinds share one namespace, so an event's name cannot also be given to a semaphore.
      if (existing->kind != kind) return ERROR_INVALID_HANDLE;
      if (!UserMayOpen(*existing, caller.userSid)) return ERROR_ACCESS_DENIED;
      // The caller gets a full-access handle on the existing object, whose state stays as it is:
      // the initial values in the request are ignored. The reply is filled in although the status
      // is not ERROR_SUCCESS, so ERROR_ALREADY_EXISTS must be treated as a result that carries a
      // handle.
      WriteHandle(reply, op, *existing, AddHandle(caller, existing, AllAccess(kind)));
      if (kind == Kind::kMapping) *fd = existing->memfd;
      return ERROR_ALREADY_EXISTS;
    }
  }

  auto object = std::make_shared<Object>();
  object->kind = kind;
  object->key = key;
  object->manualReset = creation.manualReset;
  object->signalled = creation.initiallySet;
  object->count = creation.count;
  object->maximum = creation.maximum;
  object->creatorPid = caller.pid;
  object->creatorClient = caller.client;
  object->creatorSid = caller.userSid;
  object->ownerSid = OwnerOf(caller);
  object->hasDescriptor = creation.hasDescriptor;
  object->inheritable = creation.inheritable;
  if (kind == Kind::kMapping) {
    // The anonymous memory file lives as long as a descriptor or mapping refers to it. MFD_CLOEXEC
    // keeps the table's descriptor out of programs the daemon executes.
    object->memfd = ::memfd_create("platformd-mapping", MFD_CLOEXEC);
    if (object->memfd < 0) return ERROR_NOT_ENOUGH_MEMORY;
    // A new memfd has length 0, so it must be given its size before a client maps it.
    if (::ftruncate(object->memfd, static_cast<off_t>(creation.size)) != 0) {
      ::close(object->memfd);
      return ERROR_NOT_ENOUGH_MEMORY;
    }
    object->size = creation.size;
  }
  // Registered only once nothing can fail any more, so a failed mapping leaves no name behind. The
  // key is empty just for a nameless mapping.
  if (!key.empty()) names_[key] = object;
  WriteHandle(reply, op, *object, AddHandle(caller, object, AllAccess(kind)));
  // The descriptor is lent for passing along with the reply; the table still owns it and closes it
  // in Release.
  if (kind == Kind::kMapping) *fd = object->memfd;
  return ERROR_SUCCESS;
}

// A named object is its creator's: that user and LocalSystem open it, and everyone opens what
// LocalSystem made (the services' objects are for all their clients). Opens made while acting for
// another user (impersonation) are checked as that user's, so they can only narrow what the
// connection may do.
bool ObjectTable::UserMayOpen(const Object& object, const std::u16string& userSid) {
  // LocalSystem counts on either side: as the user who opens, or as the creator whose object is
  // being opened.
  if (SameSid(userSid, kLocalSystemSid) || SameSid(object.creatorSid, kLocalSystemSid)) return true;
  return SameSid(object.creatorSid, userSid);
}

// An open acts for its connection's own user, for the client whose call the connection's process
// is serving (proven by that call's connection), or, from the accounts that administer the root
// (which can become anyone), for any user. A user merely named gains nothing.
bool ObjectTable::MayActFor(const Caller& caller, const std::u16string& userSid) {
  if (caller.admin || SameSid(userSid, caller.userSid)) return true;
  return !caller.servedClientSid.empty() && SameSid(userSid, caller.servedClientSid);
}

std::uint32_t ObjectTable::Open(const Caller& caller, wire::Reader& in, wire::Writer& reply,
                                int* fd) {
  const wire::OpenObject r = wire::Read<wire::OpenObject>(in);
  const Kind kind = r.kind;
  // Processes are opened by pid through OpenProcess, so their kind is refused here.
  if (!in.ok() || (kind != Kind::kEvent && kind != Kind::kSemaphore && kind != Kind::kMapping))
    return ERROR_INVALID_PARAMETER;
  // Any bit outside the kind's full mask fails the request rather than being dropped. The rights
  // that pass are stored with the handle and tested when OnHandle uses it.
  if ((r.access & ~AllAccess(kind)) != 0) return ERROR_INVALID_PARAMETER;
  if (auto d = denied_.find(r.name); d != denied_.end() && d->second.second) return ERROR_ACCESS_DENIED;
  std::u16string key;
  if (std::uint32_t e = ResolveName(r.name, caller.session, &key)) return e;
  auto it = names_.find(key);
  if (it == names_.end()) return ERROR_FILE_NOT_FOUND;
  if (it->second->kind != kind) return ERROR_INVALID_HANDLE;
  // Two separate questions: first whether the caller may act for the named user at all, then
  // whether that user may open the object. Without the first, naming the creator's SID would be
  // enough to get in.
  if (!r.actingUserSid.empty() && !MayActFor(caller, r.actingUserSid)) return ERROR_ACCESS_DENIED;
  if (!UserMayOpen(*it->second, r.actingUserSid.empty() ? caller.userSid : r.actingUserSid))
    return ERROR_ACCESS_DENIED;
  WriteHandle(reply, Op::kOpenObject, *it->second, AddHandle(caller, it->second, r.access));
  if (kind == Kind::kMapping) *fd = it->second->memfd;
  return ERROR_SUCCESS;
}

std::uint32_t ObjectTable::OpenProcess(const Caller& caller, wire::Reader& in, wire::Writer& reply) {
  const auto [pid, access] = wire::Read<wire::OpenProcess>(in);
  if (!in.ok() || pid == 0 || (access & ~PROCESS_ALL_ACCESS) != 0) return ERROR_INVALID_PARAMETER;
  ObjectPtr object;
  // Each pid has one shared object while handles on it are open, so its end is noticed once and
  // seen by all holders.
  if (auto it = processes_.find(pid); it != processes_.end()) {
    object = it->second;
  } else {
    // A pidfd refers to this very process even if the pid is later reused, and it becomes readable
    // when the process ends.
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    if (pidfd < 0) return ERROR_INVALID_PARAMETER;  // no such process
    object = std::make_shared<Object>();
    object->kind = Kind::kProcess;
    object->pid = pid;
    object->pidfd = pidfd;
    object->creatorPid = caller.pid;
    object->creatorClient = caller.client;
    processes_[pid] = object;
    // The callback holds a weak pointer so that the watch does not keep the object alive after its
    // last handle is closed.
    std::weak_ptr<Object> weak = object;
    outbox_.WatchFd(pidfd, [this, weak] {
      if (ObjectPtr o = weak.lock()) ProcessEnded(o);
    });
  }
  wire::Write(reply, wire::OpenProcess::Reply{.handle = AddHandle(caller, object, access)});
  return ERROR_SUCCESS;
}

// Only decodes. The result means nothing until the caller has checked in.ok(), and fields a
// request does not carry stay 0.
ObjectTable::OnHandleRequest ObjectTable::ReadOnHandle(Op op, wire::Reader& in) {
  switch (op) {
    case Op::kTerminateProcess: {
      const wire::TerminateProcess r = wire::Read<wire::TerminateProcess>(in);
      return {.handle = r.handle, .exitCode = r.exitCode};
    }
    case Op::kRelease: {
      const wire::Release r = wire::Read<wire::Release>(in);
      return {.handle = r.handle, .releaseCount = r.count};
    }
    case Op::kClose:
      return {.handle = wire::Read<wire::Close>(in).handle};
    case Op::kSetEvent:
      return {.handle = wire::Read<wire::SetEvent>(in).handle};
    case Op::kResetEvent:
      return {.handle = wire::Read<wire::ResetEvent>(in).handle};
    case Op::kTryAcquire:
      return {.handle = wire::Read<wire::TryAcquire>(in).handle};
    case Op::kWatch:
      return {.handle = wire::Read<wire::Watch>(in).handle};
    case Op::kUnwatch:
      return {.handle = wire::Read<wire::Unwatch>(in).handle};
    case Op::kProcessState:
      return {.handle = wire::Read<wire::ProcessState>(in).handle};
    case Op::kObjectOwner:
      return {.handle = wire::Read<wire::ObjectOwner>(in).handle};
    default:
      return {};
  }
}

std::uint32_t ObjectTable::OnHandle(Op op, const Caller& caller, const OnHandleRequest& request,
                                    wire::Writer& reply) {
  const std::uint64_t handle = request.handle;
  auto client = clients_.find(caller.client);
  if (client == clients_.end()) return ERROR_INVALID_HANDLE;
  // Handles are looked up within the caller's own connection, so a number given to another client
  // is of no use here.
  auto entry = client->second.handles.find(handle);
  if (entry == client->second.handles.end()) return ERROR_INVALID_HANDLE;
  // A copy of the pointer, because kClose erases the entry it comes from.
  ObjectPtr object = entry->second.object;
  const std::uint32_t access = entry->second.access;
  const bool waitable = object->kind != Kind::kMapping;

  switch (op) {
    case Op::kClose:
      CloseHandle(caller.client, handle);
      return ERROR_SUCCESS;
    case Op::kSetEvent:
    case Op::kResetEvent:
      if (object->kind != Kind::kEvent) return ERROR_INVALID_HANDLE;
      if (!(access & EVENT_MODIFY_STATE)) return ERROR_ACCESS_DENIED;
      // Setting an event that is already set notifies the watchers again; resetting notifies
      // nobody.
      object->signalled = op == Op::kSetEvent;
      if (object->signalled) Signalled(object);
      return ERROR_SUCCESS;
    case Op::kRelease: {
      if (object->kind != Kind::kSemaphore) return ERROR_INVALID_HANDLE;
      if (!(access & SEMAPHORE_MODIFY_STATE)) return ERROR_ACCESS_DENIED;
      if (request.releaseCount <= 0) return ERROR_INVALID_PARAMETER;
      // Compared by subtraction because count + releaseCount could overflow. With maximum 5 and
      // count 3, releasing 3 fails since 3 > 2, and the count stays 3; the whole release is
      // refused, not cut down to fit.
      if (request.releaseCount > object->maximum - object->count) return ERROR_TOO_MANY_POSTS;
      // Has to come before the addition, since the reply reports the count as it was.
      wire::Write(reply, wire::Release::Reply{.previousCount = object->count});
      object->count += request.releaseCount;
      Signalled(object);
      return ERROR_SUCCESS;
    }
    case Op::kTryAcquire: {
      if (!waitable) return ERROR_INVALID_HANDLE;
      if (!(access & SYNCHRONIZE)) return ERROR_ACCESS_DENIED;
      // Looks at the process directly, so that one which has just ended is granted even if its
      // watch has not run yet.
      RefreshProcess(object);
      bool granted = object->IsSignalled();
      // Being granted consumes the signal: an auto-reset event is cleared and a semaphore goes,
      // say, from 2 to 1. Manual-reset events and ended processes stay signalled for everyone.
      if (granted && object->kind == Kind::kEvent && !object->manualReset) object->signalled = false;
      if (granted && object->kind == Kind::kSemaphore) --object->count;
      wire::Write(reply, wire::TryAcquire::Reply{.signalled = granted});
      return ERROR_SUCCESS;
    }
    case Op::kWatch:
      if (!waitable) return ERROR_INVALID_HANDLE;
      object->watchers.insert({caller.client, handle});
      // An object signalled before the watch began would otherwise give no notice until its next
      // signal, leaving the client waiting.
      if (object->IsSignalled())
        outbox_.Send(caller.client, wire::Encode(wire::Signalled{.handle = handle}).Frame());
      return ERROR_SUCCESS;
    case Op::kUnwatch:
      object->watchers.erase({caller.client, handle});
      return ERROR_SUCCESS;
    case Op::kTerminateProcess: {
      if (object->kind != Kind::kProcess) return ERROR_INVALID_HANDLE;
      if (!(access & PROCESS_TERMINATE)) return ERROR_ACCESS_DENIED;
      RefreshProcess(object);
      // Stops here so that the exit code of a process that has already ended is not overwritten.
      if (object->ended) return ERROR_ACCESS_DENIED;
      // The daemon kills as the root's administrator; a plain account only its own processes.
      if (std::uint32_t uid = 0; !caller.admin && (!ProcessEffectiveUid(object->pid, &uid) || uid != caller.uid))
        return ERROR_ACCESS_DENIED;
      // Recorded before the kill, so the code is in place by the time the end is noticed. If the
      // signal cannot be sent, the record is taken back.
      exitCodes_[object->pid] = request.exitCode;
      // Signalling through the pidfd cannot hit an unrelated process that has since been given the
      // same pid.
      if (::syscall(SYS_pidfd_send_signal, object->pidfd, SIGKILL, nullptr, 0) != 0) {
        exitCodes_.erase(object->pid);
        return ERROR_ACCESS_DENIED;
      }
      return ERROR_SUCCESS;
    }
    case Op::kObjectOwner:
      if (object->kind == Kind::kProcess) return ERROR_INVALID_HANDLE;
      wire::Write(reply, wire::ObjectOwner::Reply{.owner = object->ownerSid});
      return ERROR_SUCCESS;
    case Op::kProcessState: {
      if (object->kind != Kind::kProcess) return ERROR_INVALID_HANDLE;
      if (!(access & (PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION)))
        return ERROR_ACCESS_DENIED;
      RefreshProcess(object);
      auto code = exitCodes_.find(object->pid);
      // A code can be recorded while the process still runs, so it is withheld until the end has
      // been seen.
      bool hasCode = object->ended && code != exitCodes_.end();
      wire::Write(reply, wire::ProcessState::Reply{.pid = object->pid,
                                                   .ended = object->ended,
                                                   .hasExitCode = hasCode,
                                                   .exitCode = hasCode ? code->second : 0});
      return ERROR_SUCCESS;
    }
    default:
      return ERROR_INVALID_FUNCTION;
  }
}

// Walks the namespace alone, so nameless mappings and process objects do not appear.
void ObjectTable::List(wire::Writer& reply) const {
  wire::ListObjects::Reply listed{.objects = {}};
  listed.objects.reserve(names_.size());
  for (const auto& [key, o] : names_) {
    listed.objects.push_back(wire::ObjectInfo{.name = key,
                                              .kind = o->kind,
                                              .manualReset = o->manualReset,
                                              .signalled = o->IsSignalled(),
                                              .count = o->count,
                                              .maximum = o->maximum,
                                              .size = o->size,
                                              .handleCount = o->handles,
                                              .creatorPid = o->creatorPid,
                                              .creatorClient = o->creatorClient,
                                              .hasDescriptor = o->hasDescriptor,
                                              .inheritable = o->inheritable});
  }
  wire::Write(reply, listed);
}

std::uint64_t ObjectTable::AddHandle(const Caller& caller, ObjectPtr object, std::uint32_t access) {
  ClientHandles& c = clients_[caller.client];
  if (!caller.admin) {
    // Marks the client so that HandlesGone later gives back exactly what was counted here; handles
    // of administering accounts are not counted.
    c.plain = true;
    c.uid = caller.uid;
    ++accountHandles_[caller.uid];
  }
  // Numbers start at 1 and rise for as long as the client's record exists, so a closed handle's
  // number is not given out again on that connection.
  std::uint64_t id = c.next++;
  // Must precede the std::move below, which leaves object null.
  ++object->handles;
  c.handles[id] = HandleEntry{std::move(object), access};
  return id;
}

void ObjectTable::CloseHandle(std::uint64_t client, std::uint64_t handle) {
  auto c = clients_.find(client);
  if (c == clients_.end()) return;
  auto entry = c->second.handles.find(handle);
  if (entry == c->second.handles.end()) return;
  // Moved out before the entry is erased, so the object lives through the watcher clean-up and
  // Release.
  ObjectPtr object = std::move(entry->second.object);
  c->second.handles.erase(entry);
  HandlesGone(c->second, 1);
  object->watchers.erase({client, handle});
  Release(object);
}

// One handle fewer; the last one takes the object (and its state) with it.
void ObjectTable::Release(const ObjectPtr& object) {
  if (--object->handles > 0) return;
  // Erasing the map's pointer must not destroy the object while it is still used below: both
  // callers hold a pointer of their own during this call.
  if (!object->key.empty()) names_.erase(object->key);
  if (object->memfd >= 0) {
    ::close(object->memfd);
    object->memfd = -1;
  }
  if (object->kind == Kind::kProcess) {
    processes_.erase(object->pid);
    if (object->pidfd >= 0) {
      // An ended process has already lost its watch in ProcessEnded. Otherwise the watch has to go
      // before the descriptor is closed, since the kernel may reuse the number.
      if (!object->ended) outbox_.UnwatchFd(object->pidfd);
      ::close(object->pidfd);
      object->pidfd = -1;
    }
  }
}

// Tells every watcher but changes no state. With an auto-reset event several clients may hear of
// one signal, and the first kTryAcquire gets it.
void ObjectTable::Signalled(const ObjectPtr& object) {
  for (const auto& [client, handle] : object->watchers)
    outbox_.Send(client, wire::Encode(wire::Signalled{.handle = handle}).Frame());
}

// The pidfd may be readable before the loop has run its watch.
void ObjectTable::RefreshProcess(const ObjectPtr& object) {
  if (object->kind != Kind::kProcess || object->ended) return;
  pollfd probe{object->pidfd, POLLIN, 0};
  // The timeout of 0 makes this a check without waiting; a result of 1 means the pidfd is
  // readable, so the process has ended.
  if (::poll(&probe, 1, 0) == 1) ProcessEnded(object);
}

void ObjectTable::ProcessEnded(const ObjectPtr& object) {
  // Both the loop's watch and RefreshProcess lead here; whichever comes second finds the work
  // done, so watchers get a single notice.
  if (object->ended) return;
  object->ended = true;
  // The pidfd of an ended process stays readable, so a watch left in place would keep firing.
  outbox_.UnwatchFd(object->pidfd);
  Signalled(object);
}

void ObjectTable::ClientGone(std::uint64_t client) {
  auto c = clients_.find(client);
  if (c == clients_.end()) return;
  // Taken out of the table first; the local copy keeps the objects alive through the loop. If the
  // client held two handles on one object, the count drops twice and the second pass may tear it
  // down.
  ClientHandles handles = std::move(c->second);
  clients_.erase(c);
  HandlesGone(handles, handles.handles.size());
  for (auto& [id, entry] : handles.handles) {
    entry.object->watchers.erase({client, id});
    Release(entry.object);
  }
}

void ObjectTable::HandlesGone(const ClientHandles& c, std::size_t count) {
  if (!c.plain) return;
  auto held = accountHandles_.find(c.uid);
  if (held == accountHandles_.end()) return;
  // The count is unsigned, so the amount taken off is capped at what is held to keep it from
  // wrapping below zero. An account that reaches 0 loses its entry.
  held->second -= std::min(count, held->second);
  if (held->second == 0) accountHandles_.erase(held);
}

// A plain account's records beyond its bound push out the oldest it made.
void ObjectTable::KeepExitCode(const Caller& caller, std::uint32_t pid, std::uint32_t code) {
  // At the cap a new pid displaces the first record in map order, the one with the lowest pid.
  // Replacing the code of a pid already recorded displaces nothing.
  if (exitCodes_.size() >= kMaxExitCodes && !exitCodes_.count(pid)) exitCodes_.erase(exitCodes_.begin());
  // A pid joins the account's queue only when it has no record yet, so updating a code does not
  // use up the bound a second time.
  if (!caller.admin && !exitCodes_.count(pid)) {
    std::deque<std::uint32_t>& mine = accountExits_[caller.uid];
    mine.push_back(pid);
    if (mine.size() > bounds::kExitRecordsPerAccount) {
      exitCodes_.erase(mine.front());
      mine.pop_front();
    }
  }
  exitCodes_[pid] = code;
}

// Only the parent of an ended child reports its status, and only when the child recorded none.
std::uint32_t ObjectTable::RecordChildExit(const Caller& caller, wire::Reader& in) {
  const auto [pid, code] = wire::Read<wire::RecordChildExit>(in);
  if (!in.ok() || pid == 0) return ERROR_INVALID_PARAMETER;
  // The child's /proc entry vanishes once its parent has reaped it, and ParentOf then returns 0.
  // The parent must therefore report the status before reaping the child.
  if (ParentOf(pid) != caller.pid) return ERROR_ACCESS_DENIED;
  // A code that is already there, from the child itself or from kTerminateProcess, is kept, and
  // the call still succeeds.
  if (!exitCodes_.count(pid)) KeepExitCode(caller, pid, code);
  return ERROR_SUCCESS;
}

std::uint32_t ObjectTable::ParentOf(std::uint32_t pid) {
  FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!f) return 0;
  char buffer[512];
  // One byte is held back for the terminator that the string functions below rely on.
  std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
  std::fclose(f);
  buffer[n] = '\0';
  // "pid (comm) state ppid ...": the name may hold blanks and parentheses; the last ")" ends it.
  const char* close = std::strrchr(buffer, ')');
  char state = 0;
  unsigned ppid = 0;
  // For "1234 (a) b) S 77 ..." the scan starts after the last ")" and reads state 'S' and parent
  // 77. Anything that does not parse gives 0, the same answer as for a missing process.
  if (!close || std::sscanf(close + 1, " %c %u", &state, &ppid) != 2) return 0;
  return ppid;
}

bool ObjectTable::RecordedExitCode(std::uint32_t pid, std::uint32_t* code) const {
  auto it = exitCodes_.find(pid);
  // Without a record the caller's *code is left untouched.
  if (it == exitCodes_.end()) return false;
  *code = it->second;
  return true;
}

void ObjectTable::ForgetExitCode(std::uint32_t pid) { exitCodes_.erase(pid); }

std::size_t ObjectTable::HandleCount(std::uint64_t client) const {
  auto c = clients_.find(client);
  // A client that has never been given a handle, or has gone, has no record and counts as 0.
  return c == clients_.end() ? 0 : c->second.handles.size();
}

}  // namespace platformd
