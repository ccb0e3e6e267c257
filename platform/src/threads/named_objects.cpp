// Named events and semaphores served by platformd, and how they join the waits.
#include <string>

#include "daemon_client_remote.h"
#include "impersonation_internal.h"
#include "platform/faults.h"
#include "platform/named.h"
#include "platform/test/daemon.h"
#include "platform/thread.h"

namespace platform::detail {

using platformd::wire::Kind;
using platformd::wire::Op;
using platformd::wire::Writer;

// Folds two failures into one false: a call that did not get through leaves the error Call gave,
// and an answer with a bad status becomes the error itself. The reply stays filled in the second
// case.
bool RemoteRef::Send(Writer& request, DaemonReply* reply, DWORD* error) {
  if (!connection_->Call(request, reply, error)) return false;
  if (reply->status != ERROR_SUCCESS) {
    *error = reply->status;
    return false;
  }
  return true;
}

// Watched from the first waiting thread to the last; the order of posts on the connection keeps a
// watch ahead of the TryAcquire that follows it.
void RemoteRef::Watch(bool on) {
  // Held across the post, so two threads cannot change the count in one order and post in the
  // other.
  std::lock_guard<std::mutex> guard(watchLock_);
  // Posts on the changes 0 to 1 and 1 to 0 alone. With two waiters: the first posts Watch, the
  // second nothing, the first to leave nothing (2 to 1), the last Unwatch. Calls must pair up: a
  // surplus "off" leaves the count nonzero, and the next "on" would then post nothing.
  if (on ? watchers_++ != 0 : --watchers_ != 0) return;
  Writer w = on ? Encode(wire::Watch{.handle = handle_}) : Encode(wire::Unwatch{.handle = handle_});
  connection_->Post(w);
}

// Posted like the watches, so the caller does not wait and is told of no outcome.
void RemoteRef::Close() {
  Writer w = Encode(wire::Close{.handle = handle_});
  connection_->Post(w);
}

namespace {

class RemoteEvent : public RemoteObject<EventObject> {
 public:
  using RemoteObject::RemoteObject;
  // Setting wants no answer: the handle's kind and rights were checked here, and the daemon takes
  // one connection's requests in order, so whatever this process asks next finds the event set. A
  // driver sets its event once a block; a round trip each time cost the read path a wake-up.
  bool Set(DWORD* error) override {
    // With no answer to read, a failed post is the one failure reported here.
    if (ref_.Post(wire::SetEvent{.handle = ref_.Handle()})) return true;
    *error = ERROR_INVALID_HANDLE;
    return false;
  }
  // Waits for the daemon's answer, unlike Set, so a refusal reaches the caller.
  bool Reset(DWORD* error) override {
    DaemonReply reply;
    return ref_.Call(wire::ResetEvent{.handle = ref_.Handle()}, &reply, error);
  }
};

class RemoteSemaphore : public RemoteObject<SemaphoreObject> {
 public:
  using RemoteObject::RemoteObject;
  // The count is not compared with the maximum on this side; the daemon's answer decides. The
  // previous count comes from that answer and is written after a successful call only.
  bool Release(LONG count, LONG* previous, DWORD* error) override {
    DaemonReply reply;
    if (!ref_.Call(wire::Release{.handle = ref_.Handle(), .count = count}, &reply, error)) return false;
    auto fields = reply.Fields();
    auto [before] = DecodeReply<Op::kRelease>(fields);
    if (previous) *previous = before;
    return true;
  }
};

// Names too long for a request are refused before they reach the daemon.
bool NameFits(LPCWSTR name) {
  // Counts UTF-16 units without the terminator; a name of exactly kMaxNameUnits fits. The name
  // must not be null, since the view walks it to find its end.
  return std::u16string_view(name).size() <= platformd::wire::kMaxNameUnits;
}

// Turns one create or open request into a local handle: sends it, reads the daemon's handle from
// the reply, wraps that in a T and enters it in the handle table with `access`. The operation
// picks the reply decoder, so it must match the request that was encoded.
template <class T, Op op>
HANDLE Finish(const std::shared_ptr<DaemonConnection>& connection, Writer& request, DWORD access) {
  DaemonReply reply;
  DWORD error = 0;
  // Opening alone sends the acting user's proof along; creation passes -1 in its place.
  if (!connection->Call(request, &reply, &error, op == Op::kOpenObject ? ActingProof() : -1)) {
    SetLastError(error);
    return nullptr;
  }
  auto fields = reply.Fields();
  auto [handle] = DecodeReply<op>(fields);
  // ERROR_ALREADY_EXISTS counts as success, since creating a name that exists yields a handle to
  // the existing object. A success status with unreadable fields or handle 0 is reported as
  // ERROR_INVALID_PARAMETER; a refusal keeps its own status.
  if ((reply.status != ERROR_SUCCESS && reply.status != ERROR_ALREADY_EXISTS) || !fields.ok() ||
      handle == 0) {
    SetLastError(reply.status != ERROR_SUCCESS ? reply.status : ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HANDLE h = AddRemoteHandle(connection, std::make_shared<T>(connection, handle), access);
  // Set last, so the caller can tell a new object (ERROR_SUCCESS) from one that existed
  // (ERROR_ALREADY_EXISTS), whatever the calls before left there.
  SetLastError(reply.status);
  return h;
}

// The request carries just this flag, not the descriptor's contents.
bool HasDescriptor(LPSECURITY_ATTRIBUTES attributes) {
  return attributes && attributes->lpSecurityDescriptor;
}
bool Inherits(LPSECURITY_ATTRIBUTES attributes) { return attributes && attributes->bInheritHandle; }

// Asks for the current daemon connection on each creation instead of keeping one, then hands over
// to the functions below, which check the arguments and encode the request.
class DaemonNamedObjects : public NamedObjectProvider {
 public:
  HANDLE CreateEvent(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState,
                     LPCWSTR name) override {
    DWORD error = 0;
    auto connection = CurrentDaemon(&error);
    if (!connection) {
      SetLastError(error);
      return nullptr;
    }
    return CreateNamedEvent(connection, attributes, manualReset, initialState, name);
  }
  HANDLE CreateSemaphore(LPSECURITY_ATTRIBUTES attributes, LONG initialCount, LONG maximumCount,
                         LPCWSTR name) override {
    DWORD error = 0;
    auto connection = CurrentDaemon(&error);
    if (!connection) {
      SetLastError(error);
      return nullptr;
    }
    return CreateNamedSemaphore(connection, attributes, initialCount, maximumCount, name);
  }
};

// Must stay above g_installation: statics of one file are built in order, so the provider exists
// before its address is published.
DaemonNamedObjects g_provider;

struct ProviderInstallation {
  ProviderInstallation() { SetNamedObjectProvider(&g_provider); }
} g_installation;

// Shared body of OpenEventW and OpenSemaphoreW. The null test comes before ShouldFail, which is
// given the name, and an injected failure returns before a connection is asked for.
HANDLE OpenOnCurrent(const char* operation, Kind kind, DWORD access, BOOL inherit, LPCWSTR name) {
  EnterPlatformCall();
  if (name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  DWORD error = 0;
  if (ShouldFail(operation, name, &error)) {
    SetLastError(error);
    return nullptr;
  }
  auto connection = CurrentDaemon(&error);
  if (!connection) {
    SetLastError(error);
    return nullptr;
  }
  return OpenNamedObject(connection, kind, access, inherit, name);
}

}  // namespace

// The name must not be null. The local handle gets full access whether the event was made or
// already existed.
HANDLE CreateNamedEvent(const std::shared_ptr<DaemonConnection>& connection,
                        LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState,
                        LPCWSTR name) {
  if (!NameFits(name)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Writer w = Encode(wire::CreateEvent{.name = name,
                                      .manualReset = manualReset != FALSE,
                                      .initiallySet = initialState != FALSE,
                                      .hasDescriptor = HasDescriptor(attributes),
                                      .inheritable = Inherits(attributes)});
  return Finish<RemoteEvent, Op::kCreateEvent>(connection, w, EVENT_ALL_ACCESS);
}

HANDLE CreateNamedSemaphore(const std::shared_ptr<DaemonConnection>& connection,
                            LPSECURITY_ATTRIBUTES attributes, LONG initialCount, LONG maximumCount,
                            LPCWSTR name) {
  // An initial count from 0 up to and including the maximum passes: with a maximum of 3, 3 is
  // accepted and 4 refused. Tested here too because callers may come with a connection of their
  // own and skip CreateSemaphoreW.
  if (!NameFits(name) || maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Writer w = Encode(wire::CreateSemaphore{.name = name,
                                          .initialCount = initialCount,
                                          .maximum = maximumCount,
                                          .hasDescriptor = HasDescriptor(attributes),
                                          .inheritable = Inherits(attributes)});
  return Finish<RemoteSemaphore, Op::kCreateSemaphore>(connection, w, SEMAPHORE_ALL_ACCESS);
}

// Refuses inheritable handles and kinds other than event and semaphore before anything is sent.
HANDLE OpenNamedObject(const std::shared_ptr<DaemonConnection>& connection, Kind kind,
                       DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name) {
  if (name == nullptr || !NameFits(name) || inheritHandle ||
      (kind != Kind::kEvent && kind != Kind::kSemaphore)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The desired access goes to the daemon with the acting user's SID, and the same mask is then
  // recorded on the local handle.
  Writer w = Encode(
      wire::OpenObject{.kind = kind, .access = desiredAccess, .name = name, .actingUserSid = ActingUserSid()});
  if (kind == Kind::kEvent) return Finish<RemoteEvent, Op::kOpenObject>(connection, w, desiredAccess);
  return Finish<RemoteSemaphore, Op::kOpenObject>(connection, w, desiredAccess);
}

}  // namespace platform::detail

namespace platform {

HANDLE OpenEventW(DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name) {
  return detail::OpenOnCurrent("OpenEventW", platformd::wire::Kind::kEvent, desiredAccess,
                               inheritHandle, name);
}

HANDLE OpenSemaphoreW(DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name) {
  return detail::OpenOnCurrent("OpenSemaphoreW", platformd::wire::Kind::kSemaphore, desiredAccess,
                               inheritHandle, name);
}

namespace test {
// Undoes a test's own SetNamedObjectProvider call by installing the daemon's provider again.
void RestoreDaemonNamedObjects() { detail::SetNamedObjectProvider(&detail::g_provider); }
}  // namespace test

}  // namespace platform
