// platformd's loop: one thread, epoll over the listening socket, the clients and watched file
// descriptors. Requests are handled one at a time, so the tables need no locks.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "AccountBounds.h"
#include "ClassTable.h"
#include "ObjectTable.h"
#include "Outbox.h"
#include "Presence.h"
#include "RegistryReader.h"
#include "ServiceManager.h"
#include "SessionTable.h"
#include "wire.h"

namespace platformd {

class Daemon : public Outbox {
 public:
  // listenFd: a bound, listening, non-blocking Unix stream socket. The loop ends idleMs after the
  // last client left (never while one is connected), or on a shutdown request.
  Daemon(int listenFd, int idleMs, std::function<void(const std::string&)> log);
  ~Daemon() override;
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  void Run();
  // The loop ends, whatever clients remain, once the process with this pid file descriptor has
  // ended: a daemon started for a test goes with the test, also when the test is killed.
  void EndWithProcess(int pidfd);

  void Send(std::uint64_t client, std::vector<char> frame) override;
  void WatchFd(int fd, std::function<void()> ready) override;
  void UnwatchFd(int fd) override;

 private:
  struct OutFrame {
    std::vector<char> bytes;
    int fd = -1;  // owned; passed with the frame's first byte
  };
  struct Client {
    int fd = -1;
    std::uint64_t id = 0;
    std::uint32_t pid = 0;
    std::uint32_t session = 0;
    std::uint32_t uid = 0;     // the peer's Linux user, from the socket's credentials
    bool admin = false;        // that user administers the root (Accounts.h)
    std::u16string userSid;    // the identity it carries
    bool hello = false;
    std::vector<char> in;
    std::deque<int> passed;  // descriptors that came with its frames, for the frames flagged so
    std::deque<OutFrame> out;
    std::size_t outOffset = 0;
    std::size_t outBytes = 0;
    bool writable = true;  // false while waiting for EPOLLOUT
    bool plain = false;     // bounded (AccountBounds.h)
    bool refused = false;   // its hello was over its account's share
    bool paused = false;    // not read while its unread replies are over their bound
    bool trimDue = false;   // its queue grew large: memory goes back once it is empty
    bool doomed = false;    // dropped at the end of the current event
  };

  void Accept();
  void ReadFrom(Client& client);
  // Handles the whole frames read; false when the client was dropped or paused, or the loop stops.
  bool DispatchFrames(Client& client);
  void CatchUp(const Client& asking);
  // False when the frame broke the framing or the hello rule: the client is dropped.
  bool Dispatch(Client& client, const char* payload, std::size_t size);
  static bool MayClaim(const Client& client, const std::u16string& userSid);
  // The user of the client whose call `server` serves, proven by the server's end of that call's
  // connection; empty when `connection` proves nothing.
  std::u16string ServedClient(const Client& server, int connection) const;
  // The session of a plain account: the one the session table gives its user, else one of its own.
  std::uint32_t AccountSession(const Client& client) const;
  bool Connection(Client& client, wire::Op op, wire::Reader& in, wire::Writer& fields, std::uint32_t* status);
  static std::string Name(wire::Op op);
  // With PLATFORMD_TRACE set, one log line per request: the client, the request and its status.
  void Trace(const Client& client, wire::Op op, const std::string& outcome);
  std::uint32_t Sessions(wire::Op op, wire::Reader& in, wire::Writer& reply);
  void Queue(Client& client, std::vector<char> frame, int fd);
  void Flush(Client& client);
  void Drop(std::uint64_t id);
  void SetWriteInterest(Client& client, bool on);
  void SetInterest(Client& client);
  void DoomLargest(std::uint32_t uid);
  void Doom(Client& client);
  // Drops the doomed clients and forgets the dropped ones.
  void EndOfEvent();

  int listenFd_;
  int epollFd_;
  int idleMs_;
  std::function<void(const std::string&)> log_;
  bool trace_;
  bool stop_ = false;
  std::uint64_t nextClient_ = 1;
  std::map<std::uint64_t, Client> clients_;
  bool catchingUp_ = false;
  std::vector<std::uint64_t> dropped_;  // dropped during the current event; erased after it
  std::vector<std::uint64_t> doomed_;   // to drop at the end of the current event
  std::vector<std::uint64_t> resumed_;  // paused clients read again: their buffered frames wait
  bool trimDue_ = false;
  int spareFd_ = -1;  // given up to accept and close a connection when no descriptor is left
  bounds::ConnectionBounds bounds_;
  std::map<int, std::function<void()>> watched_;
  ObjectTable objects_;
  Presence presence_;
  SessionTable sessions_;
  ClassTable classes_;
  ServiceManager services_;
  RegistryReader registry_;
};

}  // namespace platformd
