/*
 * Serves one USB device to hosts over a Unix socket. An accept thread starts a reader thread for
 * each connection; the reader sends the hello, decodes frames, enters a request in the
 * connection's pending table and passes it to the handler with a PendingRequest, through which the
 * answer may come later and from another thread. An answer is written by whichever side removes
 * the table entry under the connection's lock, so a request that is completed, cancelled and
 * unplugged at the same moment is answered at most once. The server's own lock and a connection's
 * lock are not held together.
 */
#include "usbdev/UsbDeviceServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "usbdev/SocketIo.h"

namespace usbdev {

namespace {
constexpr int kPeerIoTimeoutMs = 5000;
// Room for a few whole image blocks in the socket, so an answer goes out in one send and the
// device goes on while the host takes it in (the system may grant less).
constexpr int kSendBufferBytes = 1 << 20;

struct PendingEntry {
  FrameKind kind;
  std::uint32_t pipe;
};
}  // namespace

// One host connection. `mu` guards the pending table, the closed state and every write, so the
// answers of a Cancel go out before the Cancel's own answer and nothing is written after close.
class Connection {
 public:
  Connection(ConnectionId id, int fd) : id_(id), fd_(fd) {}
  // The descriptor is closed only when the last shared reference is gone. Ending a connection
  // merely shuts the socket down, so the number cannot be given to another file while the reader
  // still uses it.
  ~Connection() {
    if (fd_ >= 0) ::close(fd_);
  }

  ConnectionId id_;
  int fd_;
  std::mutex mu_;
  std::map<std::uint32_t, PendingEntry> pending_;
  bool closed_ = false;

  // Caller holds mu_.
  bool SendLocked(std::uint16_t kind, std::uint32_t id, const std::vector<std::uint8_t>& payload) {
    if (closed_) return false;
    std::vector<std::uint8_t> f = EncodeFrame(kind, id, payload);
    if (!WriteAll(fd_, f.data(), f.size())) {
      // A peer that stopped reading is cut off rather than allowed to stall the device.
      ::shutdown(fd_, SHUT_RDWR);
      return false;
    }
    return true;
  }
  // The frame's header and the answer's status and count go out in front of the data, which is
  // written from where it lies.
  void AnswerLocked(FrameKind kind, std::uint32_t id, std::uint32_t status, std::uint32_t count,
                    const std::uint8_t* data, std::size_t n) {
    if (closed_) return;
    std::uint8_t head[kHeaderSize + 8];
    FrameHeader h;
    h.kind = static_cast<std::uint16_t>(kind | kAnswerBit);
    h.id = id;
    // The length counts what follows the header: 4 bytes of status, 4 of count and the data, so an
    // answer with 3 data bytes has length 11.
    h.length = static_cast<std::uint32_t>(8 + n);
    EncodeHeader(head, h);
    PutLe32(head + kHeaderSize, status);
    PutLe32(head + kHeaderSize + 4, count);
    if (!WriteAllTwo(fd_, head, sizeof head, data, n)) ::shutdown(fd_, SHUT_RDWR);
  }
};

bool PendingRequest::Complete(std::uint32_t status, std::uint32_t count, const std::uint8_t* data,
                              std::size_t n) const {
  if (!conn_) return false;
  std::lock_guard<std::mutex> lock(conn_->mu_);
  if (conn_->closed_) return false;
  auto it = conn_->pending_.find(id_);
  // No entry means that the request was already answered, cancelled or dropped with its
  // connection, and this late answer is discarded. A true result says that the request was still
  // pending, not that the host received the bytes.
  if (it == conn_->pending_.end()) return false;
  conn_->pending_.erase(it);
  conn_->AnswerLocked(kind_, id_, status, count, data, n);
  return true;
}

// The result can be out of date as soon as the lock is released; only the return value of Complete
// settles who answered.
bool PendingRequest::IsPending() const {
  if (!conn_) return false;
  std::lock_guard<std::mutex> lock(conn_->mu_);
  return !conn_->closed_ && conn_->pending_.count(id_) != 0;
}

ConnectionId PendingRequest::Conn() const { return conn_ ? conn_->id_ : 0; }

UsbDeviceServer::UsbDeviceServer(Hello hello, DeviceHandler& handler)
    : hello_(std::move(hello)), handler_(handler) {}

UsbDeviceServer::~UsbDeviceServer() { Unplug(); }

bool UsbDeviceServer::Listen(const std::string& socketPath, std::string* error) {
  if (listening_.load()) {
    if (error) *error = "already listening";
    return false;
  }
  int fd = ListenUnix(socketPath, error);
  if (fd < 0) return false;
  // The pipe lets Unplug wake the poll in AcceptLoop. The socket file exists by now, so a failure
  // here has to remove it again.
  if (::pipe2(wakeFds_, O_CLOEXEC) != 0) {
    if (error) *error = "pipe failed";
    ::close(fd);
    ::unlink(socketPath.c_str());
    return false;
  }
  listenFd_ = fd;
  path_ = socketPath;
  listening_ = true;
  // The thread starts last because AcceptLoop reads the descriptors set above without a lock.
  acceptThread_ = std::thread([this] { AcceptLoop(); });
  return true;
}

void UsbDeviceServer::AcceptLoop() {
  while (true) {
    pollfd pfd[2] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
    // The time-out brings the loop round to Reap about twice a second even when no host connects.
    int r = ::poll(pfd, 2, 500);
    if (r < 0 && errno != EINTR) break;
    if (pfd[1].revents) break;
    Reap();
    if (r <= 0 || !(pfd[0].revents & POLLIN)) continue;
    int cfd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (cfd < 0) continue;
    SetIoTimeouts(cfd, kPeerIoTimeoutMs);
    ::setsockopt(cfd, SOL_SOCKET, SO_SNDBUF, &kSendBufferBytes, sizeof kSendBufferBytes);
    // Held until the thread is stored: a reader that ends at once has to wait for this lock before
    // it lists itself in finished_, so Reap finds its thread in readers_.
    std::lock_guard<std::mutex> lock(mu_);
    ConnectionId id = nextId_++;
    auto c = std::make_shared<Connection>(id, cfd);
    conns_[id] = c;
    readers_[id] = std::thread([this, c] { ReaderLoop(c); });
  }
}

void UsbDeviceServer::Reap() {
  std::vector<std::thread> done;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (ConnectionId id : finished_) {
      auto it = readers_.find(id);
      // An id without a thread belongs to a reader that Unplug took over and joined itself.
      if (it != readers_.end()) {
        done.push_back(std::move(it->second));
        readers_.erase(it);
      }
    }
    finished_.clear();
  }
  for (auto& t : done) t.join();
}

void UsbDeviceServer::ReaderLoop(std::shared_ptr<Connection> c) {
  {
    std::lock_guard<std::mutex> lock(c->mu_);
    c->SendLocked(kKindHello, 0, HelloPayload(hello_));
  }
  handler_.OnOpen(c->id_);
  FrameHeader h;
  std::vector<std::uint8_t> payload;
  while (true) {
    ReadResult rr = ReadFrame(c->fd_, h, payload, -1);
    if (rr == ReadResult::kEnd) break;
    if (rr == ReadResult::kBadHeader) {
      {
        std::lock_guard<std::mutex> lock(c->mu_);
        c->SendLocked(kKindError, h.id, U32PairPayload(kStatusInvalidParameter, 0));
      }
      handler_.OnMalformed(c->id_, "bad frame header");
      break;
    }
    std::optional<Request> req = DecodeRequest(h, payload);
    // Unlike a bad header, a bad payload leaves the stream in step: the frame was read whole and
    // the next one starts where it should, so the connection goes on.
    if (!req) {
      {
        std::lock_guard<std::mutex> lock(c->mu_);
        c->SendLocked(kKindError, h.id, U32PairPayload(kStatusInvalidParameter, 0));
      }
      handler_.OnMalformed(c->id_, "bad request kind " + std::to_string(h.kind) + " or payload");
      continue;
    }
    // Cancel and Close are handled here and do not reach OnRequest or the pending table, so a
    // Cancel cannot match itself. With three requests pending, two of them on the named pipe, the
    // host gets two aborted answers and then the Cancel's own with count 2; the third stays
    // pending.
    if (req->kind == kKindCancel || req->kind == kKindClose) {
      std::vector<std::pair<std::uint32_t, FrameKind>> aborted;
      {
        std::lock_guard<std::mutex> lock(c->mu_);
        for (auto it = c->pending_.begin(); it != c->pending_.end();) {
          bool match = req->kind == kKindClose || req->cancelScope == kCancelAll ||
                       (req->cancelScope == kCancelPipe && it->second.pipe == req->cancelValue) ||
                       (req->cancelScope == kCancelRequest && it->first == req->cancelValue);
          if (match) {
            aborted.emplace_back(it->first, it->second.kind);
            c->AnswerLocked(it->second.kind, it->first, kStatusAborted, 0, nullptr, 0);
            it = c->pending_.erase(it);
          } else {
            ++it;
          }
        }
        c->AnswerLocked(req->kind, req->id, kStatusSuccess,
                        req->kind == kKindCancel ? static_cast<std::uint32_t>(aborted.size()) : 0,
                        nullptr, 0);
      }
      // Called with the lock released, so the handler may use its PendingRequest, which takes the
      // same lock.
      for (auto& a : aborted) handler_.OnCancelled(c->id_, a.first, a.second);
      if (req->kind == kKindClose) break;
      continue;
    }
    {
      std::lock_guard<std::mutex> lock(c->mu_);
      // The refusal carries the same id as the request already pending, which stays in the table
      // and still gets its own answer later.
      if (c->pending_.count(req->id)) {
        c->AnswerLocked(req->kind, req->id, kStatusInvalidParameter, 0, nullptr, 0);
        continue;
      }
      // Entered before OnRequest, because the handler may complete the request within that call
      // and Complete needs to find the entry.
      c->pending_[req->id] = PendingEntry{req->kind, req->pipe};
    }
    handler_.OnRequest(c->id_, *req, PendingRequest(c, req->id, req->kind));
  }
  {
    // Closed before the handler hears of it, so a Complete made during or after OnClose returns
    // false and writes nothing.
    std::lock_guard<std::mutex> lock(c->mu_);
    c->closed_ = true;
    c->pending_.clear();
    ::shutdown(c->fd_, SHUT_RDWR);
  }
  handler_.OnClose(c->id_);
  std::lock_guard<std::mutex> lock(mu_);
  conns_.erase(c->id_);
  finished_.push_back(c->id_);
}

void UsbDeviceServer::Unplug() {
  // The exchange lets one caller tear down the listening socket; a later call, such as the
  // destructor's after an explicit Unplug, skips this part. Joining the accept thread first means
  // that no connection is added after the copy below is taken.
  if (listening_.exchange(false)) {
    char b = 1;
    (void)!::write(wakeFds_[1], &b, 1);
    if (acceptThread_.joinable()) acceptThread_.join();
    ::close(listenFd_);
    listenFd_ = -1;
    ::close(wakeFds_[0]);
    ::close(wakeFds_[1]);
    wakeFds_[0] = wakeFds_[1] = -1;
    ::unlink(path_.c_str());
  }
  std::map<ConnectionId, std::shared_ptr<Connection>> conns;
  {
    std::lock_guard<std::mutex> lock(mu_);
    conns = conns_;
  }
  for (auto& [id, c] : conns) {
    std::lock_guard<std::mutex> lock(c->mu_);
    // The order matters: the pending answers, then the gone frame, then closed_, after which both
    // send methods refuse to write.
    for (auto& [rid, e] : c->pending_) c->AnswerLocked(e.kind, rid, kStatusDeviceGone, 0, nullptr, 0);
    c->pending_.clear();
    c->SendLocked(kKindGone, 0, {});
    c->closed_ = true;
    ::shutdown(c->fd_, SHUT_RDWR);
  }
  std::map<ConnectionId, std::thread> readers;
  {
    std::lock_guard<std::mutex> lock(mu_);
    readers.swap(readers_);
    finished_.clear();
  }
  // Joined without mu_, which a reader takes as its last step. Unplug must not be called from a
  // handler callback that runs on a reader thread, as that thread would then join itself.
  for (auto& [id, t] : readers) t.join();
}

}  // namespace usbdev
