// The connection to platformd: hello, calls with replies matched by id, notices, and the
// process's current connection.
#include "daemon_client.h"
#include "socket_io.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

#include "platform/paths.h"
#include "token_identity.h"

namespace platform::detail {

using platformd::wire::Op;
using platformd::wire::Reader;
using platformd::wire::Writer;

namespace {

constexpr DWORD ERROR_NOT_READY = 21;

// Two mutexes with different reach: `lock` guards the map and is held briefly, `running` spans the
// listener calls. Adding a listener takes only `lock`, so a listener may add another while it
// runs.
struct LossListeners {
  std::mutex lock;
  std::map<unsigned, std::function<void()>> listeners;
  unsigned next = 1;
  std::mutex running;  // held while listeners run, so that a removal waits for them
};

LossListeners& TheLossListeners() {
  static LossListeners* l = new LossListeners;  // reached from reader threads until the process ends
  return *l;
}
// Bounded: a daemon that stops answering must not hang the caller for ever.
constexpr auto kReplyTimeout = std::chrono::seconds(60);
// Checked between attempts in Open, so a last slow hello can run past it.
constexpr auto kConnectTimeout = std::chrono::seconds(10);
constexpr int kMaxFdsPerRead = 16;


// The hello exchange, blocking, before the reader thread runs. *status: the daemon's answer
// (left as it was when none came).
bool Hello(int fd, DWORD session, std::u16string_view userSid, std::uint64_t* clientId, DWORD* granted,
           DWORD* answer) {
  // The limit applies to each receive on the socket, not to the exchange as a whole.
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // Id 1 is also the first id Call hands out. They cannot clash, because the hello is answered
  // before the reader thread and any Call exist.
  Writer w = wire::EncodeWithId(
      1, wire::Hello{.version = wire::kVersion, .session = session, .userSid = std::u16string(userSid)});
  auto& frame = w.Frame();
  if (!WriteAll(fd, frame.data(), frame.size())) return false;
  std::uint32_t length = 0;
  // 12 is the size of the reply header read below: u32 id, u16 op, u16 flags, u32 status.
  if (!ReadAll(fd, reinterpret_cast<char*>(&length), 4) || length < 12 || length > 4096) return false;
  std::vector<char> payload(length);
  if (!ReadAll(fd, payload.data(), length)) return false;
  Reader r(payload.data(), payload.size());
  r.U32();
  r.U16();
  r.U16();
  std::uint32_t status = r.U32();
  if (r.ok()) *answer = status;
  const wire::Hello::Reply hello = DecodeReply<Op::kHello>(r);
  *clientId = hello.client;
  *granted = hello.session;
  // Zero means no limit again. ReadLoop takes a failed receive as the end of the connection, so a
  // timeout left in place would end an idle one.
  tv = {0, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return r.ok() && status == ERROR_SUCCESS;
}

// The daemon runs as this process's account or as the superuser; any other account that got
// its own socket into the root's name is not spoken to.
bool DaemonTrusted(int fd) {
  // The kernel supplies these credentials, so they do not depend on anything the peer sends.
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return false;
  return peer.uid == 0 || peer.uid == ::geteuid();
}

}  // namespace

// Tries connect, peer check and hello in a loop until one succeeds, the deadline passes or an
// error comes that retrying cannot cure. Between attempts it starts a daemon if allowed and
// sleeps. The result stays open until Close or the daemon ends it: the reader thread holds its own
// reference, so merely dropping the returned pointer does not disconnect.
std::shared_ptr<DaemonConnection> DaemonConnection::Open(const std::string& root, DWORD session,
                                                         DWORD* error, bool start,
                                                         std::u16string_view userSid) {
  // userSid is only a view, so the string behind it has to live in this scope for as long as the
  // loop uses it.
  const std::u16string ownSid = userSid.empty() ? CurrentIdentity().userSid : std::u16string();
  if (userSid.empty()) userSid = ownSid;
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *error = ERROR_PATH_NOT_FOUND;
    return nullptr;
  }
  if (!MachineRootIsSafe(root, nullptr)) {
    *error = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  const auto deadline = std::chrono::steady_clock::now() + kConnectTimeout;
  // Starts at the clock's epoch, so the first failed attempt spawns a daemon without waiting out
  // the one-second gap.
  auto lastSpawn = std::chrono::steady_clock::time_point{};
  auto delay = std::chrono::milliseconds(1);
  for (;;) {
    int fd = ConnectDaemonSocket(root);
    if (fd >= 0 && !DaemonTrusted(fd)) {
      // Whoever serves the socket is not this root's daemon: nothing is said to it.
      ::close(fd);
      *error = ERROR_ACCESS_DENIED;
      return nullptr;
    }
    if (fd >= 0) {
      std::uint64_t clientId = 0;
      DWORD granted = 0;
      DWORD answer = ERROR_SUCCESS;
      if (Hello(fd, session, userSid, &clientId, &granted, &answer)) {
        std::shared_ptr<DaemonConnection> c(new DaemonConnection);
        c->fd_ = fd;
        // Every field the reader uses is set before its thread starts, as fd_ and ownerPid_ are
        // read without a lock.
        c->ownerPid_ = ::getpid();
        c->clientId_ = clientId;
        c->session_ = granted;
        std::thread(ReadLoop, c).detach();
        return c;
      }
      ::close(fd);
      if (answer == ERROR_NOT_ENOUGH_QUOTA) {
        // The daemon serves, but this account holds its share of it: another daemon would not
        // help, and asking again only adds to the load.
        *error = ERROR_NOT_ENOUGH_QUOTA;
        return nullptr;
      }
      // else a daemon on its way out: its successor comes
    }
    // Also reached when a daemon accepted the connection but the hello failed, so that case gives
    // the same error as no daemon at all.
    if (!start) {
      *error = ERROR_FILE_NOT_FOUND;
      return nullptr;
    }
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      *error = ERROR_NOT_READY;
      return nullptr;
    }
    // A new daemon gets a second to begin answering before another is spawned; the quick retries
    // in between only reconnect.
    if (now - lastSpawn > std::chrono::seconds(1)) {
      if (!SpawnDaemon(root)) {
        *error = ERROR_FILE_NOT_FOUND;
        return nullptr;
      }
      lastSpawn = now;
    }
    std::this_thread::sleep_for(delay);
    // The waits run 1, 2, 4, 8, 16, 32 and then 50 ms for each further attempt.
    delay = std::min(delay * 2, std::chrono::milliseconds(50));
  }
}

// Runs only after ReadLoop has given up its reference, so the descriptor number cannot be reused
// while the reader still receives on it.
DaemonConnection::~DaemonConnection() {
  if (fd_ >= 0) ::close(fd_);
}

// writeLock_ is held for the whole frame, so frames from several threads do not interleave. It is
// separate from lock_, which lets the reader go on delivering replies while a write blocks.
bool DaemonConnection::Write(const std::vector<char>& frame, int passFd) {
  std::lock_guard<std::mutex> guard(writeLock_);
  if (passFd < 0) return WriteAll(fd_, frame.data(), frame.size());
  // The descriptor goes with the frame's first bytes; the rest follows as usual.
  ssize_t n;
  do n = platformd::wire::SendWithDescriptor(fd_, frame.data(), frame.size(), passFd);
  while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  return WriteAll(fd_, frame.data() + n, frame.size() - static_cast<std::size_t>(n));
}

// Registers the caller's reply under a fresh id, writes the frame and sleeps until HandleFrame or
// Fail puts that id in done_. Must not be called on the reader thread of the same connection: that
// thread would be waiting for a reply only it can read.
bool DaemonConnection::Call(Writer& request, DaemonReply* reply, DWORD* error, int passFd) {
  std::vector<char>& frame = request.Frame();
  if (passFd >= 0) {
    const std::uint16_t flags = platformd::wire::kFlagFd;
    // Offset 10 is the flags field: 4 bytes of length, 4 of id and 2 of op come before it.
    std::memcpy(frame.data() + 10, &flags, 2);
  }
  std::uint32_t id;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!alive_) {
      *error = ERROR_INVALID_HANDLE;
      return false;
    }
    id = nextId_++;
    // Id 0 marks requests that want no reply, so the counter goes from 0xFFFFFFFF to 1.
    if (nextId_ == 0) nextId_ = 1;
    // Entered before the frame is written, since the reply may arrive before Write returns. The
    // alive_ check under the same lock ensures that a later Fail finds this entry.
    pending_[id] = reply;
  }
  std::memcpy(frame.data() + 4, &id, 4);
  // No early return: Fail marks this id as done with false, so the wait below ends at once and the
  // common cleanup runs.
  if (!Write(frame, passFd)) {
    Fail();
  }
  std::unique_lock<std::mutex> guard(lock_);
  // All callers share replied_, so each one wakes for any reply and has to look for its own id.
  bool answered = replied_.wait_for(guard, kReplyTimeout, [&] { return done_.count(id) > 0; });
  // The entry points at the caller's reply object, so it must go before this returns. A reply that
  // comes after a timeout then finds no entry and is discarded.
  pending_.erase(id);
  bool ok = false;
  if (answered) {
    ok = done_[id];
    done_.erase(id);
  }
  if (!ok) {
    *error = answered ? ERROR_INVALID_HANDLE : ERROR_TIMEOUT;
    return false;
  }
  return true;
}

// True means only that the frame was written; whether the daemon acted on it is not known here.
bool DaemonConnection::Post(Writer& request) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!alive_) return false;
  }
  if (!Write(request.Frame())) {
    Fail();
    return false;
  }
  return true;
}

// The map holds weak references, so it does not keep an object alive. A notice for a handle that
// is not in the map is dropped.
void DaemonConnection::AddTarget(std::uint64_t handle, std::weak_ptr<SignalTarget> target) {
  std::lock_guard<std::mutex> guard(lock_);
  targets_[handle] = std::move(target);
}

void DaemonConnection::RemoveTarget(std::uint64_t handle) {
  std::lock_guard<std::mutex> guard(lock_);
  targets_.erase(handle);
}

void DaemonConnection::Close(bool wait) {
  // After a fork the child shares the parent's socket, and a shutdown here would end the parent's
  // connection too.
  if (ownerPid_ != ::getpid()) return;
  // Set before anything can end the socket, so that ReadLoop does not report this end as a lost
  // daemon.
  closing_ = true;
  if (wait && Alive()) {
    Writer w = Encode(wire::Goodbye{});
    DaemonReply reply;
    DWORD error = 0;
    Call(w, &reply, &error);
  }
  // The reader sees the end and fails what is pending.
  ::shutdown(fd_, SHUT_RDWR);
}

bool DaemonConnection::Alive() const {
  std::lock_guard<std::mutex> guard(lock_);
  return alive_;
}

// Every pending call fails; waiters on this connection's objects look again (and find nothing).
void DaemonConnection::Fail() {
  // Targets are collected under lock_ but signalled after it is released, because Signalled may
  // call back into methods that take lock_. The strong references keep them alive until then.
  std::vector<std::shared_ptr<SignalTarget>> wake;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Writers and the reader may both get here; only the first does the work.
    if (!alive_) return;
    alive_ = false;
    for (auto& [id, reply] : pending_) done_[id] = false;
    for (auto& [h, weak] : targets_)
      if (auto t = weak.lock()) wake.push_back(std::move(t));
  }
  replied_.notify_all();
  for (auto& t : wake) t->Signalled();
}

// Collects bytes and passed descriptors, cuts the bytes into frames and hands each to HandleFrame.
// On end of stream or a bad length it fails the connection and, unless the process closed it
// itself, reports the loss.
void DaemonConnection::ReadLoop(std::shared_ptr<DaemonConnection> self) {
  std::vector<char> buffer;
  // Descriptors wait here in order of arrival until a frame flagged as carrying one claims the
  // oldest.
  std::deque<int> fds;
  char chunk[65536];
  for (;;) {
    iovec iov{chunk, sizeof chunk};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFdsPerRead)];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    // The flag makes received descriptors close-on-exec from the start, leaving no gap in which
    // another thread's exec could inherit them.
    ssize_t n = ::recvmsg(self->fd_, &msg, MSG_CMSG_CLOEXEC);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (cmsghdr* cm = CMSG_FIRSTHDR(&msg); cm; cm = CMSG_NXTHDR(&msg, cm)) {
      if (cm->cmsg_level != SOL_SOCKET || cm->cmsg_type != SCM_RIGHTS) continue;
      std::size_t count = (cm->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (std::size_t i = 0; i < count; ++i) {
        int fd;
        std::memcpy(&fd, CMSG_DATA(cm) + i * sizeof(int), sizeof fd);
        fds.push_back(fd);
      }
    }
    buffer.insert(buffer.end(), chunk, chunk + n);
    std::size_t used = 0;
    bool broken = false;
    // One receive may hold several frames or part of one. With 30 bytes buffered and a first
    // length of 12, 16 bytes are used; if the next length is 20, only 10 of its bytes are there,
    // so the remaining 14 stay for the next round.
    while (buffer.size() - used >= 4) {
      std::uint32_t length;
      std::memcpy(&length, buffer.data() + used, 4);
      // 8 bytes are the id, op and flags each frame begins with. After a bad length the next
      // frame's start cannot be found, so the connection is given up.
      if (length < 8 || length > platformd::wire::kMaxReplyFrame) {
        broken = true;
        break;
      }
      if (buffer.size() - used - 4 < length) break;
      self->HandleFrame(std::vector<char>(buffer.begin() + static_cast<std::ptrdiff_t>(used + 4),
                                          buffer.begin() + static_cast<std::ptrdiff_t>(used + 4 + length)),
                        &fds);
      used += 4 + length;
    }
    if (broken) break;
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(used));
  }
  for (int fd : fds) ::close(fd);
  // Comes before ConnectionLost, so a listener that calls CurrentDaemon sees a dead connection and
  // gets a new one.
  self->Fail();
  if (!self->closing_) ConnectionLost(self);
}

// Runs on the reader thread, so whatever it calls delays every later reply and notice on this
// connection.
void DaemonConnection::HandleFrame(std::vector<char> frame, std::deque<int>* fds) {
  Reader r(frame.data(), frame.size());
  std::uint32_t id = r.U32();
  Op op = static_cast<Op>(r.U16());
  std::uint16_t flags = r.U16();
  int fd = -1;
  if ((flags & platformd::wire::kFlagFd) && !fds->empty()) {
    fd = fds->front();
    fds->pop_front();
  }
  if (op == Op::kReply) {
    std::unique_lock<std::mutex> guard(lock_);
    auto it = pending_.find(id);
    if (it == pending_.end()) {  // its caller gave up
      guard.unlock();
      if (fd >= 0) ::close(fd);
      return;
    }
    // Written under lock_, which keeps the caller from timing out and dropping its reply object
    // halfway through.
    it->second->status = r.U32();
    it->second->fd = fd;
    it->second->payload = std::move(frame);
    done_[id] = true;
    guard.unlock();
    replied_.notify_all();
    return;
  }
  if (fd >= 0) ::close(fd);
  if (op == Op::kSignalled) {
    auto [handle] = DecodeFields<Op::kSignalled>(r);
    std::shared_ptr<SignalTarget> target;
    {
      std::lock_guard<std::mutex> guard(lock_);
      auto it = targets_.find(handle);
      if (it != targets_.end()) target = it->second.lock();
    }
    // Called without lock_, so the target may use this connection's target list.
    if (target) target->Signalled();
  } else if (op == Op::kDeviceNotice) {
    auto [arrival, name] = DecodeFields<Op::kDeviceNotice>(r);
    if (r.ok()) DeliverDeviceNotice(arrival != 0, std::move(name));
  } else if (op == Op::kServiceControl) {
    auto [controlId, control, eventType, data] = DecodeFields<Op::kServiceControl>(r);
    if (r.ok()) DeliverServiceControl(controlId, control, eventType, std::move(data));
  }
}

namespace {

struct Current {
  std::mutex lock;
  std::shared_ptr<DaemonConnection> connection;
  // The root generation the connection was opened under; a different current value makes
  // CurrentDaemon reconnect.
  unsigned generation = 0;
  DWORD session = 0xFFFFFFFFu;
  bool sessionRead = false;
};

Current& TheCurrent() {
  static Current* current = new Current;  // never destroyed: used from threads at exit
  return *current;
}

// Accepts a plain decimal number below 0xFFFFFFFF: "2" gives 2, while "2x", an empty value or one
// too large gives the default session.
DWORD SessionFromEnvironment() {
  const char* text = std::getenv("PLATFORM_SESSION_ID");
  if (!text || !*text) return 0xFFFFFFFFu;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text, &end, 10);
  return (*end == '\0' && v < 0xFFFFFFFFull) ? static_cast<DWORD>(v) : 0xFFFFFFFFu;
}

void LeaveRoot() { DropCurrentDaemon(); }

struct LeaveRegistration {
  LeaveRegistration() { AddRootLeaveListener(&LeaveRoot); }
} g_leaveRegistration;

}  // namespace

// The lock is held through Open, so threads that arrive together wait and share one connection
// instead of each making their own.
std::shared_ptr<DaemonConnection> CurrentDaemon(DWORD* error) {
  Current& c = TheCurrent();
  std::lock_guard<std::mutex> guard(c.lock);
  if (c.connection && c.connection->Alive() && c.connection->OwnerPid() == ::getpid() &&
      c.generation == RootGeneration())
    return c.connection;
  // A forked child leaves its parent's connection alone; its reader runs in the parent.
  if (c.connection && c.connection->OwnerPid() != ::getpid()) {
    // The move also leaves c.connection null, so the Close below is not applied to the parent's
    // connection.
    new std::shared_ptr<DaemonConnection>(std::move(c.connection));  // never destroyed here
  }
  if (!c.sessionRead) {
    c.session = SessionFromEnvironment();
    c.sessionRead = true;
  }
  if (c.connection) c.connection->Close();
  c.connection = DaemonConnection::Open(MachineRootHostPath(), c.session, error);
  c.generation = RootGeneration();
  // Still under c.lock, which is not recursive: the hook has to use the connection it is given and
  // must not call CurrentDaemon.
  if (c.connection) OnCurrentDaemonConnected(*c.connection);
  return c.connection;
}

// Takes effect at the next Open; a connection already made keeps its session. Marking it as read
// stops the environment from overriding it later.
void SetAnnouncedSession(DWORD session) {
  Current& c = TheCurrent();
  std::lock_guard<std::mutex> guard(c.lock);
  c.session = session;
  c.sessionRead = true;
}

// The daemon went away under the process's current connection (not one of a test's other
// connections, not one the process closed): the process's listeners hear of it.
void ConnectionLost(const std::shared_ptr<DaemonConnection>& lost) {
  if (lost->OwnerPid() != ::getpid()) return;
  {
    Current& c = TheCurrent();
    std::lock_guard<std::mutex> guard(c.lock);
    if (c.connection != lost) return;
  }
  LossListeners& l = TheLossListeners();
  // Taken before the list is copied, so a removal that finds it free knows that no older copy is
  // still being run. A listener must not remove listeners itself, as it would wait for its own run
  // to end.
  std::lock_guard<std::mutex> running(l.running);
  std::vector<std::function<void()>> listeners;
  {
    std::lock_guard<std::mutex> guard(l.lock);
    for (const auto& [token, listener] : l.listeners) listeners.push_back(listener);
  }
  for (const auto& listener : listeners) listener();
}

unsigned AddDaemonLossListener(std::function<void()> listener) {
  LossListeners& l = TheLossListeners();
  std::lock_guard<std::mutex> guard(l.lock);
  const unsigned token = l.next++;
  l.listeners[token] = std::move(listener);
  return token;
}

// Once this returns, the listener is not running and will not be called again, so what it captured
// may be destroyed.
void RemoveDaemonLossListener(unsigned token) {
  LossListeners& l = TheLossListeners();
  {
    std::lock_guard<std::mutex> guard(l.lock);
    l.listeners.erase(token);
  }
  std::lock_guard<std::mutex> wait(l.running);
}

// The pointer is taken out under the lock but closed outside it, since Close(true) may wait as
// long as a Call does and would block every CurrentDaemon meanwhile.
void DropCurrentDaemon() {
  Current& c = TheCurrent();
  std::shared_ptr<DaemonConnection> old;
  {
    std::lock_guard<std::mutex> guard(c.lock);
    old = std::move(c.connection);
  }
  if (old) old->Close(true);
}

}  // namespace platform::detail
