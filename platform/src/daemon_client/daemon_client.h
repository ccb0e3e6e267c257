// The connection of this process to its root's platformd (private to libplatform).
//
// One connection per process and root; it holds the process's handles on daemon objects, so
// closing it (the process ends, leaves the root) closes them all. Calls may come from any thread:
// a reader thread of the connection matches replies to calls by id and delivers notices (a watched
// object became signalled, a device came or went).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "daemon/messages.h"
#include "platform/base.h"
#include "session_store.h"

namespace platform::detail {

// Requests are written and replies read as the message table declares them.
namespace wire = platformd::wire;
using platformd::wire::DecodeFields;
using platformd::wire::DecodeReply;
using platformd::wire::Encode;

// Something a kSignalled notice wakes (a daemon-backed kernel object).
class SignalTarget {
 public:
  virtual ~SignalTarget() = default;
  virtual void Signalled() = 0;
};

struct DaemonReply {
  DWORD status = ERROR_SUCCESS;
  std::vector<char> payload;  // the whole frame after the length
  int fd = -1;                // owned by the reply's receiver
  platformd::wire::Reader Fields() const {
    return platformd::wire::Reader(payload.data() + 12, payload.size() >= 12 ? payload.size() - 12 : 0);
  }
};

class DaemonConnection : public std::enable_shared_from_this<DaemonConnection> {
 public:
  // Connects to the daemon of `root` (starting it when none answers) as a process of `session`
  // (0xFFFFFFFF: the console session). Null with *error set when it cannot be reached.
  // With start false, only a running daemon is used (ERROR_FILE_NOT_FOUND when none answers).
  // userSid: the user the connection announces (empty: this process's).
  static std::shared_ptr<DaemonConnection> Open(const std::string& root, DWORD session, DWORD* error,
                                                bool start = true, std::u16string_view userSid = {});
  ~DaemonConnection();
  DaemonConnection(const DaemonConnection&) = delete;
  DaemonConnection& operator=(const DaemonConnection&) = delete;

  // Sends the request (its id is filled in) and waits for the reply. False with *error when the
  // connection is gone or the reply does not come in time; a reply's own status is in reply->status.
  // passFd (kept by the caller) travels with the request when not -1.
  bool Call(platformd::wire::Writer& request, DaemonReply* reply, DWORD* error, int passFd = -1);
  // Sends a request that wants no reply (id 0).
  bool Post(platformd::wire::Writer& request);

  void AddTarget(std::uint64_t handle, std::weak_ptr<SignalTarget> target);
  void RemoveTarget(std::uint64_t handle);

  // Ends the connection: the daemon closes every handle it held (before Close returns, when
  // `wait`; else as soon as it sees the end).
  void Close(bool wait = false);
  bool Alive() const;
  std::uint64_t ClientId() const { return clientId_; }
  DWORD Session() const { return session_; }
  int OwnerPid() const { return ownerPid_; }

 private:
  DaemonConnection() = default;
  static void ReadLoop(std::shared_ptr<DaemonConnection> self);
  void HandleFrame(std::vector<char> frame, std::deque<int>* fds);
  bool Write(const std::vector<char>& frame, int passFd = -1);
  void Fail();

  int fd_ = -1;
  std::atomic<bool> closing_{false};  // the process ends the connection itself: no loss to report
  int ownerPid_ = 0;
  std::uint64_t clientId_ = 0;
  DWORD session_ = 0;
  std::mutex writeLock_;
  mutable std::mutex lock_;
  std::condition_variable replied_;
  bool alive_ = true;
  std::uint32_t nextId_ = 1;
  std::map<std::uint32_t, DaemonReply*> pending_;  // replies arrive here
  std::map<std::uint32_t, bool> done_;
  std::map<std::uint64_t, std::weak_ptr<SignalTarget>> targets_;
};

// The connection of this process to its current root's daemon, made on first use (again after a
// root change, a fork or a lost daemon). Null with *error set when the daemon cannot be reached.
std::shared_ptr<DaemonConnection> CurrentDaemon(DWORD* error);
// The session the process's connection announces (SetProcessSession), 0xFFFFFFFF for the default.
void SetAnnouncedSession(DWORD session);
// Drops the current connection (without starting a new one).
void DropCurrentDaemon();
// Tells the process's daemon-loss listeners when `lost` was its current connection.
void ConnectionLost(const std::shared_ptr<DaemonConnection>& lost);

// Host path of the root's daemon socket, and a connected socket to it or -1.
std::string DaemonSocketPath(const std::string& root);
int ConnectDaemonSocket(const std::string& root);
// Starts platformd for `root`, detached; false when the program cannot be started.
bool SpawnDaemon(const std::string& root);

// Device notices from the daemon (presence_devices.cpp), and its hook for each new current
// connection (to listen again).
void DeliverDeviceNotice(bool arrival, std::u16string name);
void OnCurrentDaemonConnected(DaemonConnection& connection);
// A control for this process's service dispatcher (service_dispatcher.cpp).
void DeliverServiceControl(std::uint32_t controlId, DWORD control, DWORD eventType, std::string data);

// The console session and the session table kept by the daemon. Read falls back to the defaults
// when the daemon holds no table yet (or cannot be reached).
sessions::SessionState ReadDaemonSessions();
bool WriteDaemonSessions(const sessions::SessionState& state);

}  // namespace platform::detail
