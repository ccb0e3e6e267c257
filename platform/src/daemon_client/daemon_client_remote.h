// Kernel objects whose state lives in platformd (private to libplatform).
//
// A daemon object plugs into the waits like a local one: TryAcquire asks the daemon, which takes
// an auto-reset signal or a semaphore count atomically; while a thread waits, the object is
// watched, and the daemon's kSignalled notice wakes the waiters (NotifyWaiters), so nothing polls.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "daemon_client.h"
#include "platform/detail/kernel_object.h"

namespace platform::detail {

// The daemon side of one local object: the connection and the daemon's handle.
class RemoteRef {
 public:
  RemoteRef(std::shared_ptr<DaemonConnection> connection, std::uint64_t handle)
      : connection_(std::move(connection)), handle_(handle) {}

  // A request on this handle (its handle field is Handle()); false with *error (the reply's
  // failing status, or ERROR_INVALID_HANDLE once the connection is gone).
  template <class M>
  bool Call(const M& message, DaemonReply* reply, DWORD* error) {
    platformd::wire::Writer request = Encode(message);
    return Send(request, reply, error);
  }
  // A request on this handle, sent without waiting for an answer; false once the connection is
  // gone.
  template <class M>
  bool Post(const M& message) {
    platformd::wire::Writer request = Encode(message);
    return connection_->Post(request);
  }
  void Watch(bool on);
  void Close();
  const std::shared_ptr<DaemonConnection>& Connection() const { return connection_; }
  std::uint64_t Handle() const { return handle_; }

 private:
  std::shared_ptr<DaemonConnection> connection_;
  std::uint64_t handle_;
  bool Send(platformd::wire::Writer& request, DaemonReply* reply, DWORD* error);

  std::mutex watchLock_;
  int watchers_ = 0;
};

template <class Base>
class RemoteObject : public Base, public SignalTarget {
 public:
  RemoteObject(std::shared_ptr<DaemonConnection> connection, std::uint64_t handle)
      : ref_(std::move(connection), handle) {}

  bool TryAcquire() override {
    DaemonReply reply;
    DWORD error = 0;
    if (!ref_.Call(wire::TryAcquire{.handle = ref_.Handle()}, &reply, &error)) return false;
    auto fields = reply.Fields();
    auto [signalled] = DecodeReply<platformd::wire::Op::kTryAcquire>(fields);
    return signalled != 0 && fields.ok();
  }
  void AddWaiter(WaitBlock* waiter) override {
    Base::AddWaiter(waiter);
    ref_.Watch(true);
  }
  void RemoveWaiter(WaitBlock* waiter) override {
    ref_.Watch(false);
    Base::RemoveWaiter(waiter);
  }
  void OnLastHandleClosed() override {
    ref_.Connection()->RemoveTarget(ref_.Handle());
    ref_.Close();
  }
  void Signalled() override { this->NotifyWaiters(); }
  RemoteRef& Ref() { return ref_; }

 protected:
  RemoteRef ref_;
};

// Puts a new daemon object in this process's handle table and registers it for notices.
template <class T>
HANDLE AddRemoteHandle(const std::shared_ptr<DaemonConnection>& connection, std::shared_ptr<T> object,
                       DWORD access) {
  connection->AddTarget(object->Ref().Handle(), std::weak_ptr<SignalTarget>(object));
  return AddHandle(std::move(object), access);
}

// Named events, semaphores and mappings made on a given connection (the process's or a ForeignProcess's);
// they set the last error as CreateEventW and OpenEventW do.
HANDLE CreateNamedEvent(const std::shared_ptr<DaemonConnection>& connection,
                        LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState,
                        LPCWSTR name);
HANDLE CreateNamedSemaphore(const std::shared_ptr<DaemonConnection>& connection,
                            LPSECURITY_ATTRIBUTES attributes, LONG initialCount, LONG maximumCount,
                            LPCWSTR name);
HANDLE OpenNamedObject(const std::shared_ptr<DaemonConnection>& connection, platformd::wire::Kind kind,
                       DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name);
HANDLE OpenMapping(const std::shared_ptr<DaemonConnection>& connection, DWORD desiredAccess,
                   BOOL inheritHandle, LPCWSTR name);
HANDLE CreateMapping(const std::shared_ptr<DaemonConnection>& connection,
                     LPSECURITY_ATTRIBUTES attributes, ULONGLONG size, LPCWSTR name);

}  // namespace platform::detail
