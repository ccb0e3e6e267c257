#include "ObjectTable.h"

#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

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
constexpr std::size_t kMaxExitCodes = 4096;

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
    char16_t x = a[i] >= u'a' && a[i] <= u'z' ? static_cast<char16_t>(a[i] - 32) : a[i];
    char16_t y = b[i] >= u'a' && b[i] <= u'z' ? static_cast<char16_t>(b[i] - 32) : b[i];
    if (x != y) return false;
  }
  return true;
}

std::u16string SessionPrefix(std::uint32_t session) {
  std::string digits = std::to_string(session);
  return u"Session\\" + std::u16string(digits.begin(), digits.end()) + u"\\";
}

// The namespace key of a name, or the error that refuses it.
std::uint32_t ResolveName(const std::u16string& name, std::uint32_t session, std::u16string* key) {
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
  if (rest.empty()) return ERROR_INVALID_PARAMETER;
  if (rest.find(u'\\') != std::u16string_view::npos) return ERROR_PATH_NOT_FOUND;
  *key = (global ? std::u16string(kGlobal) : SessionPrefix(session)) + std::u16string(rest);
  return ERROR_SUCCESS;
}

}  // namespace

struct ObjectTable::Object {
  Kind kind = Kind::kEvent;
  std::u16string key;  // empty: not in the namespace
  bool manualReset = false;
  bool signalled = false;
  std::int32_t count = 0;
  std::int32_t maximum = 0;
  int memfd = -1;
  std::uint64_t size = 0;
  std::uint32_t pid = 0;
  int pidfd = -1;
  bool ended = false;
  std::uint32_t handles = 0;
  std::uint32_t creatorPid = 0;
  std::uint64_t creatorClient = 0;
  std::u16string creatorSid;  // the user of the creating process
  bool hasDescriptor = false;
  bool inheritable = false;
  std::set<std::pair<std::uint64_t, std::uint64_t>> watchers;  // (client, handle)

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

ObjectTable::~ObjectTable() {
  for (auto& [pid, object] : processes_)
    if (object->pidfd >= 0) ::close(object->pidfd);
  for (auto& [key, object] : names_)
    if (object->memfd >= 0) ::close(object->memfd);
}

bool ObjectTable::Serves(Op op) {
  wire::Handler handler{};
  return wire::HandlerOf(op, &handler) && handler == wire::Handler::kObjects;
}

std::uint32_t ObjectTable::Handle(Op op, const Caller& caller, wire::Reader& in,
                                  wire::Writer& reply, int* fd) {
  *fd = -1;
  switch (op) {
    case Op::kCreateEvent:
      return Create(Kind::kEvent, caller, in, reply, fd);
    case Op::kCreateSemaphore:
      return Create(Kind::kSemaphore, caller, in, reply, fd);
    case Op::kCreateMapping:
      return Create(Kind::kMapping, caller, in, reply, fd);
    case Op::kOpenObject:
      return Open(caller, in, reply, fd);
    case Op::kOpenProcess:
      return OpenProcess(caller, in, reply);
    case Op::kRecordExitCode: {
      std::uint32_t code = in.U32();
      if (!in.ok()) return ERROR_INVALID_PARAMETER;
      if (exitCodes_.size() >= kMaxExitCodes && !exitCodes_.count(caller.pid))
        exitCodes_.erase(exitCodes_.begin());
      exitCodes_[caller.pid] = code;
      return ERROR_SUCCESS;
    }
    case Op::kRecordChildExit:
      return RecordChildExit(caller, in);
    case Op::kListObjects:
      List(reply);
      return ERROR_SUCCESS;
    case Op::kDenyName: {
      std::u16string name = in.Str();
      bool create = in.U8() != 0;
      bool open = in.U8() != 0;
      if (!in.ok()) return ERROR_INVALID_PARAMETER;
      if (create || open)
        denied_[name] = {create, open};
      else
        denied_.erase(name);
      return ERROR_SUCCESS;
    }
    default:
      return OnHandle(op, caller, in, reply);
  }
}

std::uint32_t ObjectTable::Create(Kind kind, const Caller& caller, wire::Reader& in,
                                  wire::Writer& reply, int* fd) {
  std::u16string name = in.Str();
  bool manual = false, initial = false;
  std::int32_t count = 0, maximum = 0;
  std::uint64_t size = 0;
  if (kind == Kind::kEvent) {
    manual = in.U8() != 0;
    initial = in.U8() != 0;
  } else if (kind == Kind::kSemaphore) {
    count = in.I32();
    maximum = in.I32();
  } else {
    size = in.U64();
  }
  bool hasDescriptor = in.U8() != 0;
  bool inheritable = in.U8() != 0;
  if (!in.ok()) return ERROR_INVALID_PARAMETER;
  if (kind == Kind::kSemaphore && (maximum <= 0 || count < 0 || count > maximum))
    return ERROR_INVALID_PARAMETER;
  if (kind == Kind::kMapping && (size == 0 || size > kMaxMappingSize))
    return size == 0 ? ERROR_INVALID_PARAMETER : ERROR_NOT_ENOUGH_MEMORY;

  // A mapping without a name belongs to its creator alone and stays out of the namespace.
  std::u16string key;
  if (!(kind == Kind::kMapping && name.empty())) {
    if (auto d = denied_.find(name); d != denied_.end() && d->second.first)
      return ERROR_ACCESS_DENIED;
    if (std::uint32_t e = ResolveName(name, caller.session, &key)) return e;
    if (auto it = names_.find(key); it != names_.end()) {
      const ObjectPtr& existing = it->second;
      if (existing->kind != kind) return ERROR_INVALID_HANDLE;
      if (!UserMayOpen(*existing, caller.userSid)) return ERROR_ACCESS_DENIED;
      reply.U64(AddHandle(caller, existing, AllAccess(kind)));
      if (kind == Kind::kMapping) {
        reply.U64(existing->size);
        *fd = existing->memfd;
      }
      return ERROR_ALREADY_EXISTS;
    }
  }

  auto object = std::make_shared<Object>();
  object->kind = kind;
  object->key = key;
  object->manualReset = manual;
  object->signalled = initial;
  object->count = count;
  object->maximum = maximum;
  object->creatorPid = caller.pid;
  object->creatorClient = caller.client;
  object->creatorSid = caller.userSid;
  object->hasDescriptor = hasDescriptor;
  object->inheritable = inheritable;
  if (kind == Kind::kMapping) {
    object->memfd = ::memfd_create("platformd-mapping", MFD_CLOEXEC);
    if (object->memfd < 0) return ERROR_NOT_ENOUGH_MEMORY;
    if (::ftruncate(object->memfd, static_cast<off_t>(size)) != 0) {
      ::close(object->memfd);
      return ERROR_NOT_ENOUGH_MEMORY;
    }
    object->size = size;
  }
  if (!key.empty()) names_[key] = object;
  reply.U64(AddHandle(caller, object, AllAccess(kind)));
  if (kind == Kind::kMapping) {
    reply.U64(object->size);
    *fd = object->memfd;
  }
  return ERROR_SUCCESS;
}

// A named object is its creator's: that user and LocalSystem open it, and everyone opens what
// LocalSystem made (the services' objects are for all their clients). Opens made while acting for
// another user (impersonation) are checked as that user's, so they can only narrow what the
// connection may do.
bool ObjectTable::UserMayOpen(const Object& object, const std::u16string& userSid) {
  if (SameSid(userSid, kLocalSystemSid) || SameSid(object.creatorSid, kLocalSystemSid)) return true;
  return SameSid(object.creatorSid, userSid);
}

std::uint32_t ObjectTable::Open(const Caller& caller, wire::Reader& in, wire::Writer& reply,
                                int* fd) {
  Kind kind = static_cast<Kind>(in.U8());
  std::uint32_t access = in.U32();
  std::u16string name = in.Str();
  std::u16string actingSid = in.Str();
  if (!in.ok() || (kind != Kind::kEvent && kind != Kind::kSemaphore && kind != Kind::kMapping))
    return ERROR_INVALID_PARAMETER;
  if ((access & ~AllAccess(kind)) != 0) return ERROR_INVALID_PARAMETER;
  if (auto d = denied_.find(name); d != denied_.end() && d->second.second) return ERROR_ACCESS_DENIED;
  std::u16string key;
  if (std::uint32_t e = ResolveName(name, caller.session, &key)) return e;
  auto it = names_.find(key);
  if (it == names_.end()) return ERROR_FILE_NOT_FOUND;
  if (it->second->kind != kind) return ERROR_INVALID_HANDLE;
  if (!UserMayOpen(*it->second, actingSid.empty() ? caller.userSid : actingSid)) return ERROR_ACCESS_DENIED;
  reply.U64(AddHandle(caller, it->second, access));
  if (kind == Kind::kMapping) {
    reply.U64(it->second->size);
    *fd = it->second->memfd;
  }
  return ERROR_SUCCESS;
}

std::uint32_t ObjectTable::OpenProcess(const Caller& caller, wire::Reader& in, wire::Writer& reply) {
  std::uint32_t pid = in.U32();
  std::uint32_t access = in.U32();
  if (!in.ok() || pid == 0 || (access & ~PROCESS_ALL_ACCESS) != 0) return ERROR_INVALID_PARAMETER;
  ObjectPtr object;
  if (auto it = processes_.find(pid); it != processes_.end()) {
    object = it->second;
  } else {
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    if (pidfd < 0) return ERROR_INVALID_PARAMETER;  // no such process
    object = std::make_shared<Object>();
    object->kind = Kind::kProcess;
    object->pid = pid;
    object->pidfd = pidfd;
    object->creatorPid = caller.pid;
    object->creatorClient = caller.client;
    processes_[pid] = object;
    std::weak_ptr<Object> weak = object;
    outbox_.WatchFd(pidfd, [this, weak] {
      if (ObjectPtr o = weak.lock()) ProcessEnded(o);
    });
  }
  reply.U64(AddHandle(caller, object, access));
  return ERROR_SUCCESS;
}

std::uint32_t ObjectTable::OnHandle(Op op, const Caller& caller, wire::Reader& in,
                                    wire::Writer& reply) {
  std::uint64_t handle = in.U64();
  std::int32_t releaseCount = op == Op::kRelease ? in.I32() : 0;
  std::uint32_t terminateCode = op == Op::kTerminateProcess ? in.U32() : 0;
  if (!in.ok()) return ERROR_INVALID_PARAMETER;
  auto client = clients_.find(caller.client);
  if (client == clients_.end()) return ERROR_INVALID_HANDLE;
  auto entry = client->second.handles.find(handle);
  if (entry == client->second.handles.end()) return ERROR_INVALID_HANDLE;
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
      object->signalled = op == Op::kSetEvent;
      if (object->signalled) Signalled(object);
      return ERROR_SUCCESS;
    case Op::kRelease: {
      if (object->kind != Kind::kSemaphore) return ERROR_INVALID_HANDLE;
      if (!(access & SEMAPHORE_MODIFY_STATE)) return ERROR_ACCESS_DENIED;
      if (releaseCount <= 0) return ERROR_INVALID_PARAMETER;
      if (releaseCount > object->maximum - object->count) return ERROR_TOO_MANY_POSTS;
      reply.I32(object->count);
      object->count += releaseCount;
      Signalled(object);
      return ERROR_SUCCESS;
    }
    case Op::kTryAcquire: {
      if (!waitable) return ERROR_INVALID_HANDLE;
      if (!(access & SYNCHRONIZE)) return ERROR_ACCESS_DENIED;
      RefreshProcess(object);
      bool granted = object->IsSignalled();
      if (granted && object->kind == Kind::kEvent && !object->manualReset) object->signalled = false;
      if (granted && object->kind == Kind::kSemaphore) --object->count;
      reply.U8(granted ? 1 : 0);
      return ERROR_SUCCESS;
    }
    case Op::kWatch:
      if (!waitable) return ERROR_INVALID_HANDLE;
      object->watchers.insert({caller.client, handle});
      if (object->IsSignalled())
        outbox_.Send(caller.client, wire::Encode<Op::kSignalled>(handle).Frame());
      return ERROR_SUCCESS;
    case Op::kUnwatch:
      object->watchers.erase({caller.client, handle});
      return ERROR_SUCCESS;
    case Op::kTerminateProcess: {
      if (object->kind != Kind::kProcess) return ERROR_INVALID_HANDLE;
      if (!(access & PROCESS_TERMINATE)) return ERROR_ACCESS_DENIED;
      RefreshProcess(object);
      if (object->ended) return ERROR_ACCESS_DENIED;
      // The daemon kills as the root's administrator; a plain account only its own processes.
      if (std::uint32_t uid = 0; !caller.admin && (!ProcessEffectiveUid(object->pid, &uid) || uid != caller.uid))
        return ERROR_ACCESS_DENIED;
      exitCodes_[object->pid] = terminateCode;
      if (::syscall(SYS_pidfd_send_signal, object->pidfd, SIGKILL, nullptr, 0) != 0) {
        exitCodes_.erase(object->pid);
        return ERROR_ACCESS_DENIED;
      }
      return ERROR_SUCCESS;
    }
    case Op::kProcessState: {
      if (object->kind != Kind::kProcess) return ERROR_INVALID_HANDLE;
      if (!(access & (PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION)))
        return ERROR_ACCESS_DENIED;
      RefreshProcess(object);
      auto code = exitCodes_.find(object->pid);
      bool hasCode = object->ended && code != exitCodes_.end();
      reply.U32(object->pid).U8(object->ended).U8(hasCode).U32(hasCode ? code->second : 0);
      return ERROR_SUCCESS;
    }
    default:
      return ERROR_INVALID_FUNCTION;
  }
}

void ObjectTable::List(wire::Writer& reply) const {
  reply.U32(static_cast<std::uint32_t>(names_.size()));
  for (const auto& [key, o] : names_) {
    wire::ObjectInfo info;
    info.name = key;
    info.kind = o->kind;
    info.manualReset = o->manualReset;
    info.signalled = o->IsSignalled();
    info.count = o->count;
    info.maximum = o->maximum;
    info.size = o->size;
    info.handleCount = o->handles;
    info.creatorPid = o->creatorPid;
    info.creatorClient = o->creatorClient;
    info.hasDescriptor = o->hasDescriptor;
    info.inheritable = o->inheritable;
    wire::EncodeObjectInfo(reply, info);
  }
}

std::uint64_t ObjectTable::AddHandle(const Caller& caller, ObjectPtr object, std::uint32_t access) {
  ClientHandles& c = clients_[caller.client];
  std::uint64_t id = c.next++;
  ++object->handles;
  c.handles[id] = HandleEntry{std::move(object), access};
  return id;
}

void ObjectTable::CloseHandle(std::uint64_t client, std::uint64_t handle) {
  auto c = clients_.find(client);
  if (c == clients_.end()) return;
  auto entry = c->second.handles.find(handle);
  if (entry == c->second.handles.end()) return;
  ObjectPtr object = std::move(entry->second.object);
  c->second.handles.erase(entry);
  object->watchers.erase({client, handle});
  Release(object);
}

// One handle fewer; the last one takes the object (and its state) with it.
void ObjectTable::Release(const ObjectPtr& object) {
  if (--object->handles > 0) return;
  if (!object->key.empty()) names_.erase(object->key);
  if (object->memfd >= 0) {
    ::close(object->memfd);
    object->memfd = -1;
  }
  if (object->kind == Kind::kProcess) {
    processes_.erase(object->pid);
    if (object->pidfd >= 0) {
      if (!object->ended) outbox_.UnwatchFd(object->pidfd);
      ::close(object->pidfd);
      object->pidfd = -1;
    }
  }
}

void ObjectTable::Signalled(const ObjectPtr& object) {
  for (const auto& [client, handle] : object->watchers)
    outbox_.Send(client, wire::Encode<Op::kSignalled>(handle).Frame());
}

// The pidfd may be readable before the loop has run its watch.
void ObjectTable::RefreshProcess(const ObjectPtr& object) {
  if (object->kind != Kind::kProcess || object->ended) return;
  pollfd probe{object->pidfd, POLLIN, 0};
  if (::poll(&probe, 1, 0) == 1) ProcessEnded(object);
}

void ObjectTable::ProcessEnded(const ObjectPtr& object) {
  if (object->ended) return;
  object->ended = true;
  outbox_.UnwatchFd(object->pidfd);
  Signalled(object);
}

void ObjectTable::ClientGone(std::uint64_t client) {
  auto c = clients_.find(client);
  if (c == clients_.end()) return;
  ClientHandles handles = std::move(c->second);
  clients_.erase(c);
  for (auto& [id, entry] : handles.handles) {
    entry.object->watchers.erase({client, id});
    Release(entry.object);
  }
}

// Only the parent of an ended child reports its status, and only when the child recorded none.
std::uint32_t ObjectTable::RecordChildExit(const Caller& caller, wire::Reader& in) {
  std::uint32_t pid = in.U32();
  std::uint32_t code = in.U32();
  if (!in.ok() || pid == 0) return ERROR_INVALID_PARAMETER;
  if (ParentOf(pid) != caller.pid) return ERROR_ACCESS_DENIED;
  if (!exitCodes_.count(pid)) {
    if (exitCodes_.size() >= kMaxExitCodes) exitCodes_.erase(exitCodes_.begin());
    exitCodes_[pid] = code;
  }
  return ERROR_SUCCESS;
}

std::uint32_t ObjectTable::ParentOf(std::uint32_t pid) {
  FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!f) return 0;
  char buffer[512];
  std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
  std::fclose(f);
  buffer[n] = '\0';
  // "pid (comm) state ppid ...": the name may hold blanks and parentheses; the last ")" ends it.
  const char* close = std::strrchr(buffer, ')');
  char state = 0;
  unsigned ppid = 0;
  if (!close || std::sscanf(close + 1, " %c %u", &state, &ppid) != 2) return 0;
  return ppid;
}

bool ObjectTable::RecordedExitCode(std::uint32_t pid, std::uint32_t* code) const {
  auto it = exitCodes_.find(pid);
  if (it == exitCodes_.end()) return false;
  *code = it->second;
  return true;
}

void ObjectTable::ForgetExitCode(std::uint32_t pid) { exitCodes_.erase(pid); }

std::size_t ObjectTable::HandleCount(std::uint64_t client) const {
  auto c = clients_.find(client);
  return c == clients_.end() ? 0 : c->second.handles.size();
}

}  // namespace platformd
