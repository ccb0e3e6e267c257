// The service control manager's running state: handles on the manager and on services, each
// service's status and status timeline, its process, its dispatcher connection, the controls on
// their way to it, and deletion marks.
//
// The configuration of a service lives in the registry (HKLM\SYSTEM\CurrentControlSet\services),
// which the clients read and write themselves; the daemon knows a service from the first handle
// opened on it. When a service marked for deletion has stopped and its last handle is closed, the
// reply tells the client to delete the key (or the next client that opens the manager, when the
// event happened without a client: a process end, a connection lost).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ObjectTable.h"
#include "Outbox.h"
#include "messages.h"

namespace platformd {

class ServiceManager {
 public:
  // Handle()'s answer when the reply goes out later (a control waits for the service's handler).
  static constexpr std::uint32_t kDeferred = 0xFFFFFFFFu;

  ServiceManager(Outbox& outbox, ObjectTable& objects) : outbox_(outbox), objects_(objects) {}
  ~ServiceManager();
  ServiceManager(const ServiceManager&) = delete;
  ServiceManager& operator=(const ServiceManager&) = delete;

  // True for the ops requests.h gives this part of the daemon.
  static bool Serves(wire::Op op);
  std::uint32_t Handle(wire::Op op, const Caller& caller, std::uint32_t requestId, wire::Reader& in,
                       wire::Writer& reply);
  void ClientGone(std::uint64_t client);

 private:
  // A service's status before its first start: stopped (1), in a process of its own (0x10).
  static constexpr wire::ServiceStatus kNeverStarted{.type = 0x10, .state = 1};

  struct Service {
    std::u16string name;
    wire::ServiceStatus status = kNeverStarted;
    std::vector<wire::ServiceStatus> timeline;
    bool markedDelete = false;
    std::uint32_t handles = 0;
    std::uint32_t pid = 0;  // the running process (also after it reported SERVICE_STOPPED)
    int pidfd = -1;
    std::uint64_t dispatcher = 0;
    bool unknown = false;  // only a plain account opened it: forgotten with its last handle
  };
  struct HandleEntry {
    bool manager = false;
    std::u16string key;
    std::uint32_t access = 0;
  };
  struct Pending {
    std::uint64_t client = 0;
    std::uint32_t requestId = 0;
    std::u16string key;
  };

  std::uint32_t OpenService(const Caller& caller, wire::Reader& in, wire::Writer& reply);
  std::uint32_t Control(const Caller& caller, std::uint32_t requestId, wire::Reader& in);
  std::uint32_t Start(const Caller& caller, wire::Reader& in);
  std::uint32_t SetStatus(const Caller& caller, wire::Reader& in, wire::Writer& reply);
  void ControlDone(const Caller& caller, wire::Reader& in);
  HandleEntry* FindHandle(std::uint64_t client, std::uint64_t handle);
  Service* FindService(const std::u16string& key);
  void ProcessEnded(const std::u16string& key, std::uint32_t pid);
  void FailPending(const std::u16string& key, std::uint32_t error);
  void Answer(const Pending& pending, std::uint32_t status, const wire::ServiceStatus* service);
  // Removes the service when it is marked, stopped and without handles; true when it did.
  bool DeleteIfDue(const std::u16string& key);
  // A name only plain accounts opened leaves no entry behind, so that none can grow the table.
  void ForgetIfUnknown(const std::u16string& key);
  // False when a plain account's connection holds its share of handles.
  bool MayOpen(const Caller& caller);
  static std::u16string Key(std::u16string_view name);

  Outbox& outbox_;
  ObjectTable& objects_;
  std::map<std::u16string, Service> services_;  // by upper-cased name
  std::map<std::uint64_t, std::map<std::uint64_t, HandleEntry>> handles_;  // client -> handles
  std::uint64_t nextHandle_ = 1;
  std::map<std::uint32_t, Pending> pending_;  // control id -> who waits for it
  std::uint32_t nextControl_ = 1;
  std::vector<std::u16string> keysToDelete_;  // names whose key the next manager opener deletes
  bool deliverInPending_ = false;
};

}  // namespace platformd
