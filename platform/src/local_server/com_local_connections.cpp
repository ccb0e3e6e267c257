// What the local server grants its clients: who may connect at all, how many connections each
// process and all of them hold, and the memory of the requests on their way in.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>

#include "com_local.h"
#include "daemon_client.h"

namespace platform::detail::comlocal {

// Whoever platformd knows: it gives the process's identity from its kernel credentials (or, for
// the accounts that administer the root, from its launcher). A process that never said hello to
// platformd has no identity here and is not served.
bool AdmitPeer(int fd, CallerIdentity* caller) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.pid <= 0) return false;
  DWORD session = 0;
  std::u16string userSid;
  if (!DaemonProcessSession(static_cast<DWORD>(cred.pid), &session, &userSid)) return false;
  caller->processId = static_cast<DWORD>(cred.pid);
  caller->sessionId = session;
  caller->userSid = std::move(userSid);
  caller->connection = fd;
  return true;
}

struct ConnectionTable::State {
  struct Connection {
    DWORD pid;
    std::uint32_t uid;
    int fd;
    bool inCall;
    bool evicted;
    std::uint64_t waitingSince;  // order of the last time it began to wait for a request
  };
  State(int total, int perAccountCap, int perPeerCap, std::size_t bytes)
      : maxTotal(total), maxPerAccount(perAccountCap), maxPerPeer(perPeerCap), memory(bytes) {}

  int maxTotal;
  int maxPerAccount;
  int maxPerPeer;
  std::size_t memory;
  mutable std::mutex lock;
  std::condition_variable returned;
  std::map<std::uint64_t, Connection> connections;
  std::map<DWORD, int> perPeer;  // connections not evicted
  std::map<std::uint32_t, int> perAccount;
  std::uint64_t next = 1;
  std::uint64_t tick = 0;
  int live = 0;
  std::size_t inUse = 0;

  // Shuts down the longest-waiting connection of the account with the most, when it holds more
  // than `uid` would with one more, else of the process with the most, when it holds more than
  // `pid` would; true when a place was freed.
  bool MakeRoomFor(DWORD pid, std::uint32_t uid) {
    return MakeRoom(perAccount, uid, [](const Connection& c) { return c.uid; }) || MakeRoom(perPeer, pid, ByPid);
  }
  // The same between the processes of an account that holds its share.
  bool MakeRoomInAccount(DWORD pid, std::uint32_t uid) {
    std::map<DWORD, int> theirs;
    for (const auto& [id, c] : connections)
      if (c.uid == uid && !c.evicted) ++theirs[c.pid];
    return MakeRoom(theirs, pid, ByPid);
  }
  static DWORD ByPid(const Connection& c) { return c.pid; }
  template <class Key, class Of>
  bool MakeRoom(const std::map<Key, int>& counts, Key newcomer, Of of) {
    auto mine = counts.find(newcomer);
    int have = mine == counts.end() ? 0 : mine->second;
    auto most = std::max_element(counts.begin(), counts.end(),
                                 [](const auto& a, const auto& b) { return a.second < b.second; });
    if (most == counts.end() || most->second <= have + 1) return false;
    Connection* victim = nullptr;
    for (auto& [id, c] : connections)
      if (of(c) == most->first && !c.inCall && !c.evicted && (!victim || c.waitingSince < victim->waitingSince))
        victim = &c;
    if (!victim) return false;
    Evict(*victim);
    return true;
  }
  void Counted(const Connection& c, int by) {
    if ((perPeer[c.pid] += by) <= 0) perPeer.erase(c.pid);
    if ((perAccount[c.uid] += by) <= 0) perAccount.erase(c.uid);
    live += by;
  }
  void Evict(Connection& c) {
    c.evicted = true;
    ::shutdown(c.fd, SHUT_RDWR);  // its thread sees the end and leaves
    Counted(c, -1);
  }
};

ConnectionTable::ConnectionTable(int maxTotal, int maxPerAccount, int maxPerPeer, std::size_t memory)
    : state_(new State(maxTotal, maxPerAccount, maxPerPeer, memory)) {}

std::uint64_t ConnectionTable::Enter(DWORD pid, std::uint32_t uid, int fd) {
  std::lock_guard<std::mutex> guard(state_->lock);
  State& s = *state_;
  auto mine = s.perPeer.find(pid);
  if (mine != s.perPeer.end() && mine->second >= s.maxPerPeer) return 0;
  auto account = s.perAccount.find(uid);
  if (account != s.perAccount.end() && account->second >= s.maxPerAccount) {
    if (!s.MakeRoomInAccount(pid, uid)) return 0;
  } else if (s.live >= s.maxTotal && !s.MakeRoomFor(pid, uid)) {
    return 0;
  }
  std::uint64_t id = s.next++;
  auto placed = s.connections.emplace(id, State::Connection{pid, uid, fd, false, false, s.tick++});
  s.Counted(placed.first->second, 1);
  return id;
}

bool ConnectionTable::BeginCall(std::uint64_t id) {
  std::lock_guard<std::mutex> guard(state_->lock);
  auto it = state_->connections.find(id);
  if (it == state_->connections.end() || it->second.evicted) return false;
  it->second.inCall = true;
  return true;
}

void ConnectionTable::EndCall(std::uint64_t id) {
  std::lock_guard<std::mutex> guard(state_->lock);
  auto it = state_->connections.find(id);
  if (it == state_->connections.end()) return;
  it->second.inCall = false;
  it->second.waitingSince = state_->tick++;
}

void ConnectionTable::Leave(std::uint64_t id) {
  std::lock_guard<std::mutex> guard(state_->lock);
  State& s = *state_;
  auto it = s.connections.find(id);
  if (it == s.connections.end()) return;
  if (!it->second.evicted) s.Counted(it->second, -1);
  s.connections.erase(it);
}

bool ConnectionTable::Reserve(std::size_t bytes, std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> guard(state_->lock);
  if (bytes > state_->memory) return false;
  auto room = [&] { return state_->memory - state_->inUse >= bytes; };
  if (deadline == std::chrono::steady_clock::time_point::max()) {
    state_->returned.wait(guard, room);
  } else if (!state_->returned.wait_until(guard, deadline, room)) {
    return false;
  }
  state_->inUse += bytes;
  return true;
}

void ConnectionTable::Return(std::size_t bytes) {
  {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->inUse -= std::min(bytes, state_->inUse);
  }
  state_->returned.notify_all();
}

}  // namespace platform::detail::comlocal
