// Named events, semaphores and file mappings with Windows lifetime, process objects, and the
// handles each client holds on them.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "Outbox.h"
#include "wire.h"

namespace platformd {

// Who asks: the connection, its peer's process id and Linux user (from the socket's credentials),
// its session and user SID, and whether that Linux user administers the root (Accounts.h).
struct Caller {
  std::uint64_t client = 0;
  std::uint32_t pid = 0;
  std::uint32_t session = 0;
  std::u16string userSid;
  std::uint32_t uid = 0;
  bool admin = true;
  // The user of the client whose call this connection's process serves right now, proven by that
  // call's own connection passed with the request (Daemon.cpp); empty when none came or it failed.
  std::u16string servedClientSid;
};

inline constexpr char16_t kLocalSystemSid[] = u"S-1-5-18";

class ObjectTable {
 public:
  explicit ObjectTable(Outbox& outbox) : outbox_(outbox) {}
  ~ObjectTable();
  ObjectTable(const ObjectTable&) = delete;
  ObjectTable& operator=(const ObjectTable&) = delete;

  // True for the ops requests.h gives this part of the daemon.
  static bool Serves(wire::Op op);
  // Runs one request: the Win32 status of the reply, its fields in `reply`, and a file descriptor
  // to pass with it in *fd (the table keeps its own; -1 for none).
  std::uint32_t Handle(wire::Op op, const Caller& caller, wire::Reader& in, wire::Writer& reply,
                       int* fd);
  // The client's connection is gone: every handle it held is closed.
  void ClientGone(std::uint64_t client);
  std::size_t HandleCount(std::uint64_t client) const;
  // The 32-bit exit code a process recorded (or TerminateProcess gave it).
  bool RecordedExitCode(std::uint32_t pid, std::uint32_t* code) const;
  // A new process with this pid starts: an old record must not stick to it.
  void ForgetExitCode(std::uint32_t pid);

 private:
  struct Object;
  using ObjectPtr = std::shared_ptr<Object>;
  struct HandleEntry {
    ObjectPtr object;
    std::uint32_t access = 0;
  };
  struct ClientHandles {
    std::uint64_t next = 1;
    std::map<std::uint64_t, HandleEntry> handles;
    bool plain = false;  // counted in its account's bound (AccountBounds.h)
    std::uint32_t uid = 0;
  };

  // What a create asks for: the fields of CreateEvent, CreateSemaphore or CreateMapping.
  struct Creation {
    wire::Kind kind = wire::Kind::kEvent;
    std::u16string name;
    bool manualReset = false;
    bool initiallySet = false;
    std::int32_t count = 0;
    std::int32_t maximum = 0;
    std::uint64_t size = 0;
    bool hasDescriptor = false;
    bool inheritable = false;
  };
  // The fields of a request on a handle; the count and code only where the request has them.
  struct OnHandleRequest {
    std::uint64_t handle = 0;
    std::int32_t releaseCount = 0;
    std::uint32_t exitCode = 0;
  };

  static void WriteHandle(wire::Writer& reply, wire::Op op, const Object& object, std::uint64_t handle);
  std::uint32_t Create(const Creation& creation, const Caller& caller, wire::Writer& reply, int* fd);
  std::uint32_t Open(const Caller& caller, wire::Reader& in, wire::Writer& reply, int* fd);
  std::uint32_t OpenProcess(const Caller& caller, wire::Reader& in, wire::Writer& reply);
  static OnHandleRequest ReadOnHandle(wire::Op op, wire::Reader& in);
  std::uint32_t OnHandle(wire::Op op, const Caller& caller, const OnHandleRequest& request, wire::Writer& reply);
  void List(wire::Writer& reply) const;
  static bool UserMayOpen(const Object& object, const std::u16string& userSid);
  static bool MayActFor(const Caller& caller, const std::u16string& userSid);
  std::uint32_t RecordChildExit(const Caller& caller, wire::Reader& in);
  static std::uint32_t ParentOf(std::uint32_t pid);

  std::uint64_t AddHandle(const Caller& caller, ObjectPtr object, std::uint32_t access);
  void HandlesGone(const ClientHandles& c, std::size_t count);
  void KeepExitCode(const Caller& caller, std::uint32_t pid, std::uint32_t code);
  void CloseHandle(std::uint64_t client, std::uint64_t handle);
  void Release(const ObjectPtr& object);
  void Signalled(const ObjectPtr& object);
  void RefreshProcess(const ObjectPtr& object);
  void ProcessEnded(const ObjectPtr& object);

  Outbox& outbox_;
  std::map<std::u16string, ObjectPtr> names_;       // by namespace key
  std::map<std::uint32_t, ObjectPtr> processes_;    // by pid
  std::map<std::uint64_t, ClientHandles> clients_;
  std::map<std::uint32_t, std::uint32_t> exitCodes_;  // recorded by processes before they end
  std::map<std::uint32_t, std::size_t> accountHandles_;  // plain accounts' handles, by uid
  std::map<std::uint32_t, std::deque<std::uint32_t>> accountExits_;  // pids they recorded, oldest first
  std::map<std::u16string, std::pair<bool, bool>> denied_;  // name -> (create, open) fail with 5
};

}  // namespace platformd
