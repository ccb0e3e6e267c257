#include "Daemon.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/epoll.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "Accounts.h"
#include "messages.h"
#include "platform/base.h"

namespace platformd {

using namespace platform;  // Windows error numbers
using wire::Op;

namespace {

constexpr std::uint64_t kWatchTag = 1ull << 63;
constexpr std::uint64_t kListenTag = 0;
// A client that stops reading its notices is dropped rather than let to fill the daemon's memory.
constexpr std::size_t kMaxQueuedBytes = 64u << 20;
// A plain account no session of the table names is in a session of its own, apart from every
// session the table can hold.
constexpr std::uint32_t kOwnSessionBase = 0x40000000u;
// Descriptors a connection may have sent ahead of the frames that use them.
constexpr std::size_t kMaxPassed = 8;

void CloseAll(std::deque<int>* fds) {
  for (int fd : *fds) ::close(fd);
  fds->clear();
}

// All plain accounts together hold at most half the descriptors: the rest stay for the
// administrators' processes, the services and the watched descriptors.
std::size_t PlainConnectionLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1u << 16;
  return std::max<std::size_t>(16, static_cast<std::size_t>(limit.rlim_cur) / 2);
}

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

Daemon::Daemon(int listenFd, int idleMs, std::function<void(const std::string&)> log)
    : listenFd_(listenFd),
      epollFd_(::epoll_create1(EPOLL_CLOEXEC)),
      idleMs_(idleMs),
      log_(std::move(log)),
      trace_(std::getenv("PLATFORMD_TRACE") != nullptr),
      bounds_(PlainConnectionLimit()),
      objects_(*this),
      presence_(*this),
      classes_([this](std::uint32_t pid, std::uint32_t* session, std::u16string* userSid) {
        for (const auto& [id, c] : clients_) {
          if (c.pid == pid && c.fd >= 0 && c.hello) {
            *session = c.session;
            *userSid = c.userSid;
            return true;
          }
        }
        return false;
      }),
      services_(*this, objects_),
      registry_(log_) {
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kListenTag;
  ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, listenFd_, &ev);
  spareFd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

Daemon::~Daemon() {
  for (auto& [id, c] : clients_) {
    for (OutFrame& f : c.out)
      if (f.fd >= 0) ::close(f.fd);
    CloseAll(&c.passed);
    ::close(c.fd);
  }
  if (spareFd_ >= 0) ::close(spareFd_);
  ::close(epollFd_);
}

void Daemon::Run() {
  std::int64_t idleSince = NowMs();
  epoll_event events[64];
  while (!stop_) {
    int timeout = resumed_.empty() ? -1 : 0;
    if (clients_.empty()) {
      std::int64_t left = idleSince + idleMs_ - NowMs();
      if (left <= 0) {
        log_("idle: stopping");
        break;
      }
      timeout = static_cast<int>(left);
    }
    int n = ::epoll_wait(epollFd_, events, 64, timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      log_(std::string("epoll_wait: ") + std::strerror(errno));
      break;
    }
    const bool hadClients = !clients_.empty();
    for (int i = 0; i < n && !stop_; ++i) {
      std::uint64_t tag = events[i].data.u64;
      if (tag == kListenTag) {
        Accept();
      } else if (tag & kWatchTag) {
        int fd = static_cast<int>(tag & ~kWatchTag);
        auto w = watched_.find(fd);
        if (w != watched_.end()) {
          auto ready = w->second;  // the callback may unwatch itself
          ready();
        }
      } else {
        auto it = clients_.find(tag);
        if (it == clients_.end()) continue;
        if (events[i].events & EPOLLOUT) Flush(it->second);
        if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
          it = clients_.find(tag);
          // A paused client is not read, but one that has gone must not stay ready for ever.
          if (it != clients_.end() && it->second.paused && (events[i].events & (EPOLLHUP | EPOLLERR)))
            Drop(tag);
          else if (it != clients_.end())
            ReadFrom(it->second);
        }
      }
      EndOfEvent();
    }
    // Clients read again after a pause: the frames they sent before it come first.
    std::vector<std::uint64_t> resumed;
    resumed.swap(resumed_);
    for (std::uint64_t id : resumed) {
      auto it = clients_.find(id);
      if (it != clients_.end() && !stop_) ReadFrom(it->second);
      EndOfEvent();
    }
    if (trimDue_) {
      trimDue_ = false;
      ::malloc_trim(0);
    }
    if (hadClients && clients_.empty()) idleSince = NowMs();
  }
  // Replies to a shutdown request go out before the connections close.
  for (auto& [id, c] : clients_) Flush(c);
}

// A few connections a turn, so that a flood of them does not hold the loop from the clients.
void Daemon::Accept() {
  for (int turn = 0; turn < 64; ++turn) {
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if ((errno != EMFILE && errno != ENFILE) || spareFd_ < 0) return;
      // No descriptor left: the waiting connection is taken with the spare one and closed, else
      // the listening socket stays ready and the loop spins on it.
      ::close(spareFd_);
      fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) ::close(fd);
      spareFd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) return;
      continue;
    }
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
      ::close(fd);
      continue;
    }
    Client c;
    c.fd = fd;
    c.id = nextClient_++;
    c.pid = static_cast<std::uint32_t>(cred.pid);
    c.uid = static_cast<std::uint32_t>(cred.uid);
    c.admin = AdministersRoot(c.uid);
    c.plain = !c.admin;
    if (c.plain && !bounds_.Accepted(c.uid)) {
      ::close(fd);
      continue;
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = c.id;
    ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &ev);
    clients_.emplace(c.id, std::move(c));
  }
}

// A bounded share a turn: the level-triggered loop comes back for the rest.
void Daemon::ReadFrom(Client& client) {
  if (client.paused || client.fd < 0 || !DispatchFrames(client)) return;
  char buffer[16384];
  for (int turn = 0; turn < bounds::kReadsPerTurn; ++turn) {
    iovec iov{buffer, sizeof buffer};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = ::recvmsg(client.fd, &msg, MSG_CMSG_CLOEXEC);
    if (n > 0) {
      for (cmsghdr* cm = CMSG_FIRSTHDR(&msg); cm; cm = CMSG_NXTHDR(&msg, cm)) {
        if (cm->cmsg_level != SOL_SOCKET || cm->cmsg_type != SCM_RIGHTS) continue;
        const std::size_t count = (cm->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
          int fd = -1;
          std::memcpy(&fd, CMSG_DATA(cm) + i * sizeof(int), sizeof(int));
          client.passed.push_back(fd);
        }
      }
      if (client.passed.size() > kMaxPassed || (msg.msg_flags & MSG_CTRUNC)) {
        log_("client " + std::to_string(client.id) + ": descriptors it does not use; dropped");
        Drop(client.id);
        return;
      }
    }
    if (n == 0) {
      Drop(client.id);
      return;
    }
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      if (errno == EINTR) continue;
      Drop(client.id);
      return;
    }
    client.in.insert(client.in.end(), buffer, buffer + n);
    if (!DispatchFrames(client)) return;
  }
}

// Whole frames are handled as soon as they are complete; a client paused by its own replies keeps
// the rest of what it sent until it is read again.
bool Daemon::DispatchFrames(Client& client) {
  std::size_t used = 0;
  bool more = true;
  while (client.in.size() - used >= 4) {
    std::uint32_t length = 0;
    std::memcpy(&length, client.in.data() + used, 4);
    if (length < 8 || length > wire::kMaxRequestFrame) {
      log_("client " + std::to_string(client.id) + ": bad frame length " + std::to_string(length));
      Drop(client.id);
      return false;
    }
    if (client.in.size() - used - 4 < length) break;
    if (!Dispatch(client, client.in.data() + used + 4, length)) {
      Drop(client.id);
      return false;
    }
    used += 4 + length;
    if (stop_ || client.fd < 0) return false;
    if (client.paused) {
      more = false;
      break;
    }
  }
  client.in.erase(client.in.begin(), client.in.begin() + static_cast<std::ptrdiff_t>(used));
  return more;
}

// Processes of the accounts that administer the root carry the identity their launcher gave them;
// any other account is its own user and no other.
bool Daemon::MayClaim(const Client& client, const std::u16string& userSid) {
  return client.admin || userSid == AccountSid(client.uid);
}

// The connection must be an accepted stream socket at an endpoint the server's connection
// registered, its peer still connected and a process that said hello here, under the same kernel
// user: then the server is serving that process's call now, and that process's user is proven.
std::u16string Daemon::ServedClient(const Client& server, int connection) const {
  int type = 0, domain = 0;
  socklen_t size = sizeof type;
  if (::getsockopt(connection, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_STREAM) return {};
  size = sizeof domain;
  if (::getsockopt(connection, SOL_SOCKET, SO_DOMAIN, &domain, &size) != 0 || domain != AF_UNIX) return {};
  sockaddr_un address{};
  socklen_t length = sizeof address;
  if (::getsockname(connection, reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
  const std::size_t offset = offsetof(sockaddr_un, sun_path);
  if (length <= offset + 1 || address.sun_path[0] != '\0') return {};  // endpoints are abstract names
  const std::string_view endpoint(address.sun_path + 1, length - offset - 1);
  if (!classes_.Registered(server.id, endpoint)) return {};
  pollfd probe{connection, POLLRDHUP, 0};
  if (::poll(&probe, 1, 0) < 0 || (probe.revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL))) return {};
  ucred peer{};
  size = sizeof peer;
  if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.pid <= 0) return {};
  for (const auto& [id, c] : clients_)
    if (c.fd >= 0 && c.hello && c.pid == static_cast<std::uint32_t>(peer.pid) && c.uid == peer.uid)
      return c.userSid;
  return {};
}

std::uint32_t Daemon::AccountSession(const Client& client) const {
  for (const SessionEntry& s : sessions_.sessions)
    if (s.userSid == client.userSid) return s.id;
  return kOwnSessionBase + client.uid % kOwnSessionBase;
}

bool Daemon::Dispatch(Client& client, const char* payload, std::size_t size) {
  wire::Reader in(payload, size);
  std::uint32_t id = in.U32();
  Op op = static_cast<Op>(in.U16());
  const std::uint16_t flags = in.U16();
  if (!client.hello && op != Op::kHello) {
    log_("client " + std::to_string(client.id) + ": request before hello (" + Name(op) + ")");
    return false;
  }
  // A descriptor only proves whom the connection's process serves: it is looked at and closed.
  int passed = -1;
  if ((flags & wire::kFlagFd) && !client.passed.empty()) {
    passed = client.passed.front();
    client.passed.pop_front();
  }
  wire::Writer reply(id, Op::kReply);
  wire::Writer fields(0, Op::kReply);  // answer fields, appended after the status
  std::uint32_t status = ERROR_SUCCESS;
  int fd = -1;
  Caller caller{client.id, client.pid, client.session, client.userSid, client.uid, client.admin, {}};
  if (passed >= 0) {
    if (op == Op::kOpenObject) caller.servedClientSid = ServedClient(client, passed);
    ::close(passed);
  }

  wire::Handler handler = wire::Handler::kNotice;  // ops the table does not know, like notices, are served by none
  wire::HandlerOf(op, &handler);
  if (op == Op::kTryAcquire) CatchUp(client);
  const bool refused = !client.admin && !PlainAccountMay(op, in);
  switch (refused ? wire::Handler::kNotice : handler) {
    case wire::Handler::kConnection:
      if (!Connection(client, op, in, fields, &status)) return false;
      break;
    case wire::Handler::kSessions:
      status = Sessions(op, in, fields);
      break;
    case wire::Handler::kObjects:
      status = objects_.Handle(op, caller, in, fields, &fd);
      break;
    case wire::Handler::kPresence:
      status = presence_.Handle(op, client.id, in, fields);
      break;
    case wire::Handler::kClasses:
      status = classes_.Handle(op, caller, in, fields);
      break;
    case wire::Handler::kRegistry:
      status = registry_.Handle(op, caller, in, fields);
      break;
    case wire::Handler::kServices:
      status = services_.Handle(op, caller, id, in, fields);
      if (status == ServiceManager::kDeferred) {  // the manager replies later
        Trace(client, op, "later");
        return true;
      }
      break;
    case wire::Handler::kNotice:  // notices go from the daemon, never to it
      status = refused ? ERROR_ACCESS_DENIED : ERROR_INVALID_FUNCTION;
      break;
  }
  if (!in.ok() && status == ERROR_SUCCESS) status = ERROR_INVALID_PARAMETER;
  Trace(client, op, std::to_string(status));
  if (id == 0) return true;  // no reply wanted

  reply.U32(status);
  std::vector<char>& head = reply.Frame();
  std::vector<char>& tail = fields.Frame();
  head.insert(head.end(), tail.begin() + 12, tail.end());  // skip the scratch writer's header
  std::uint32_t length = static_cast<std::uint32_t>(head.size() - 4);
  std::memcpy(head.data(), &length, 4);
  int own = -1;
  if (fd >= 0) {
    own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own >= 0) {
      std::uint16_t flags = wire::kFlagFd;
      std::memcpy(head.data() + 10, &flags, 2);
    }
  }
  Queue(client, std::move(head), own);
  return !client.refused;
}

// An event is set by a posted request, which returns to its process at once; what that process
// does next can reach the daemon through another connection (another process told, another
// user's connection) before the set is read. So before a wait looks at an object, the frames the
// other connections have already sent are handled: a set that came before the look is seen.
// Only the connections that sent something are read, as the loop's own wait tells them: a wait
// costs the same however many idle connections there are.
void Daemon::CatchUp(const Client& asking) {
  if (catchingUp_) return;
  catchingUp_ = true;
  epoll_event events[64];
  std::size_t rounds = clients_.size() / 64 + 1;
  for (int n = 64; n == 64 && rounds-- > 0 && !stop_;) {
    n = ::epoll_wait(epollFd_, events, 64, 0);
    for (int i = 0; i < n && !stop_; ++i) {
      const std::uint64_t tag = events[i].data.u64;
      if (tag == kListenTag || (tag & kWatchTag) || tag == asking.id || !(events[i].events & EPOLLIN)) continue;
      auto other = clients_.find(tag);
      if (other != clients_.end() && other->second.fd >= 0) ReadFrom(other->second);
    }
  }
  catchingUp_ = false;
}

// The requests about the connection itself. False when the client is to be dropped.
bool Daemon::Connection(Client& client, Op op, wire::Reader& in, wire::Writer& fields, std::uint32_t* status) {
  switch (op) {
    case Op::kHello: {
      wire::Hello hello = wire::Read<wire::Hello>(in);
      if (!in.ok() || hello.version != wire::kVersion || client.hello) return false;
      if (client.plain && !bounds_.Admitted(client.uid)) {
        // The account holds its share: said once, then the connection goes.
        log_("client " + std::to_string(client.id) + ": account " + std::to_string(client.uid) +
             " holds its share of connections; refused");
        *status = ERROR_NOT_ENOUGH_QUOTA;
        client.refused = true;
        wire::Write(fields, wire::Hello::Reply{.client = 0, .session = 0});
        break;
      }
      std::uint32_t session = hello.session;
      if (client.admin) {
        client.userSid = std::move(hello.userSid);
        if (session == 0xFFFFFFFFu) session = sessions_.console == 0xFFFFFFFFu ? 1 : sessions_.console;
      } else {
        // What a plain account announces is not read: it is its own user, in its user's session.
        client.userSid = AccountSid(client.uid);
        session = AccountSession(client);
      }
      client.session = session;
      client.hello = true;
      wire::Write(fields, wire::Hello::Reply{.client = client.id, .session = session});
      break;
    }
    case Op::kGoodbye:
      objects_.ClientGone(client.id);
      presence_.ClientGone(client.id);
      classes_.ClientGone(client.id);
      services_.ClientGone(client.id);
      break;
    case Op::kSetClientSession: {
      const std::uint32_t session = wire::Read<wire::SetClientSession>(in).session;
      if (in.ok() && (client.admin || session == AccountSession(client))) client.session = session;
      else *status = ERROR_ACCESS_DENIED;
      break;
    }
    case Op::kSetClientUser: {
      std::u16string userSid = wire::Read<wire::SetClientUser>(in).userSid;
      if (in.ok() && MayClaim(client, userSid)) client.userSid = std::move(userSid);
      else *status = ERROR_ACCESS_DENIED;
      break;
    }
    case Op::kShutdown:
      log_("shutdown requested by process " + std::to_string(client.pid));
      stop_ = true;
      break;
    default:  // kPing
      break;
  }
  return true;
}

// A request's name from the table, or its number when the table does not know it.
std::string Daemon::Name(Op op) {
  std::string_view name = wire::NameOf(op);
  if (name.empty()) return "op " + std::to_string(static_cast<unsigned>(op));
  return std::string(name);
}

void Daemon::Trace(const Client& client, Op op, const std::string& outcome) {
  if (!trace_) return;
  log_("client " + std::to_string(client.id) + " (process " + std::to_string(client.pid) + "): " + Name(op) +
       " -> " + outcome);
}

std::uint32_t Daemon::Sessions(Op op, wire::Reader& in, wire::Writer& reply) {
  if (op == Op::kGetSessions) {
    wire::Write(reply, wire::GetSessions::Reply{
                           .known = sessions_.known, .console = sessions_.console, .sessions = sessions_.sessions});
    return ERROR_SUCCESS;
  }
  if (op == Op::kSetConsoleSession) {
    const std::uint32_t console = wire::Read<wire::SetConsoleSession>(in).console;
    if (!in.ok()) return ERROR_INVALID_PARAMETER;
    sessions_.console = console;
    return ERROR_SUCCESS;
  }
  wire::SetSessions table = wire::Read<wire::SetSessions>(in);
  if (!in.ok()) return ERROR_INVALID_PARAMETER;
  sessions_ = SessionTable{.known = true, .console = table.console, .sessions = std::move(table.sessions)};
  return ERROR_SUCCESS;
}

void Daemon::Send(std::uint64_t client, std::vector<char> frame) {
  auto it = clients_.find(client);
  if (it == clients_.end() || it->second.fd < 0) return;
  Queue(it->second, std::move(frame), -1);
}

void Daemon::Queue(Client& client, std::vector<char> frame, int fd) {
  if (client.fd < 0) {
    if (fd >= 0) ::close(fd);
    return;
  }
  if (client.doomed) {  // it goes at the end of this event: nothing more is kept for it
    if (fd >= 0) ::close(fd);
    return;
  }
  const std::size_t size = frame.size();
  client.outBytes += size;
  client.out.push_back(OutFrame{std::move(frame), fd});
  if (client.plain) bounds_.Queued(client.uid, static_cast<std::ptrdiff_t>(size));
  if (client.outBytes > kMaxQueuedBytes) {
    log_("client " + std::to_string(client.id) + ": not reading; dropped");
    Doom(client);
    return;
  }
  if (client.outBytes > bounds::kTrimAfter) client.trimDue = true;
  if (client.writable) Flush(client);
  if (!client.plain || client.fd < 0) return;
  if (client.outBytes > bounds::kUnreadRepliesPerConnection && !client.paused) {
    client.paused = true;
    SetInterest(client);
  }
  if (bounds_.Queued(client.uid, 0) > bounds::kQueuedPerAccount) DoomLargest(client.uid);
}

// The account's connection with the most bytes waiting goes, as a client that stops reading does.
void Daemon::DoomLargest(std::uint32_t uid) {
  Client* largest = nullptr;
  for (auto& [id, c] : clients_)
    if (c.plain && c.uid == uid && c.fd >= 0 && !c.doomed && (!largest || c.outBytes > largest->outBytes))
      largest = &c;
  if (!largest) return;
  log_("client " + std::to_string(largest->id) + ": account " + std::to_string(uid) +
       " holds too many unread bytes; dropped");
  Doom(*largest);
}

// Queue runs inside the handlers (a notice to each watcher of an object): the drop, which closes
// the client's handles in those tables, waits for the end of the event.
void Daemon::Doom(Client& client) {
  if (client.doomed) return;
  // Its bytes leave the account's count now, or every frame queued before the drop would doom another.
  if (client.plain) bounds_.Queued(client.uid, -static_cast<std::ptrdiff_t>(client.outBytes));
  client.doomed = true;
  client.paused = true;
  doomed_.push_back(client.id);
}

void Daemon::EndOfEvent() {
  for (std::uint64_t id : doomed_) Drop(id);
  doomed_.clear();
  for (std::uint64_t id : dropped_) clients_.erase(id);
  dropped_.clear();
}

void Daemon::Flush(Client& client) {
  while (client.fd >= 0 && !client.out.empty()) {
    OutFrame& f = client.out.front();
    const char* data = f.bytes.data() + client.outOffset;
    std::size_t left = f.bytes.size() - client.outOffset;
    ssize_t n;
    if (f.fd >= 0 && client.outOffset == 0) {
      n = wire::SendWithDescriptor(client.fd, data, left, f.fd);
    } else {
      n = ::send(client.fd, data, left, MSG_NOSIGNAL);
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        SetWriteInterest(client, true);
        return;
      }
      Drop(client.id);
      return;
    }
    if (f.fd >= 0) {
      ::close(f.fd);
      f.fd = -1;
    }
    client.outOffset += static_cast<std::size_t>(n);
    if (client.outOffset == f.bytes.size()) {
      client.outBytes -= f.bytes.size();
      if (client.plain && !client.doomed) bounds_.Queued(client.uid, -static_cast<std::ptrdiff_t>(f.bytes.size()));
      client.outOffset = 0;
      client.out.pop_front();
    }
    if (client.paused && !client.doomed && client.outBytes <= bounds::kUnreadRepliesPerConnection / 2) {
      client.paused = false;
      SetInterest(client);
      resumed_.push_back(client.id);
    }
  }
  if (client.fd < 0) return;
  if (client.out.empty() && client.trimDue) {
    client.out.shrink_to_fit();
    client.trimDue = false;
    trimDue_ = true;
  }
  if (!client.writable) SetWriteInterest(client, false);
}

void Daemon::SetWriteInterest(Client& client, bool on) {
  client.writable = !on;
  SetInterest(client);
}

// Readable unless paused, writable while waiting to write.
void Daemon::SetInterest(Client& client) {
  epoll_event ev{};
  ev.events = (client.paused ? 0u : static_cast<std::uint32_t>(EPOLLIN)) | (client.writable ? 0u : static_cast<std::uint32_t>(EPOLLOUT));
  ev.data.u64 = client.id;
  ::epoll_ctl(epollFd_, EPOLL_CTL_MOD, client.fd, &ev);
}

// The connection ends: the process's handles close and its devices go, as at its death.
void Daemon::Drop(std::uint64_t id) {
  auto it = clients_.find(id);
  if (it == clients_.end() || it->second.fd < 0) return;
  Client& c = it->second;
  ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, c.fd, nullptr);
  ::close(c.fd);
  c.fd = -1;
  for (OutFrame& f : c.out)
    if (f.fd >= 0) ::close(f.fd);
  c.out.clear();
  CloseAll(&c.passed);
  if (c.plain) {
    if (!c.doomed) bounds_.Queued(c.uid, -static_cast<std::ptrdiff_t>(c.outBytes));
    bounds_.Closed(c.uid, c.hello);
  }
  c.outBytes = 0;
  if (c.trimDue) trimDue_ = true;
  dropped_.push_back(id);
  objects_.ClientGone(id);
  presence_.ClientGone(id);
  classes_.ClientGone(id);
  services_.ClientGone(id);
}

void Daemon::EndWithProcess(int pidfd) {
  WatchFd(pidfd, [this, pidfd] {
    log_("the process it was started for ended: stopping");
    UnwatchFd(pidfd);
    ::close(pidfd);
    stop_ = true;
  });
}

void Daemon::WatchFd(int fd, std::function<void()> ready) {
  watched_[fd] = std::move(ready);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kWatchTag | static_cast<std::uint64_t>(fd);
  ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &ev);
}

void Daemon::UnwatchFd(int fd) {
  if (watched_.erase(fd)) ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
}

}  // namespace platformd
