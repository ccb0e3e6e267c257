// The control socket of a simulated scanner (one thread per connected client, one answer per request
// line; the requests themselves are ControlRequests.cpp) and the client that talks to it.
#include "enginesim/ControlServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "usbdev/SocketIo.h"

namespace enginesim {

ControlServer::ControlServer(SimulatedScanner& scanner) : scanner_(scanner) {}

ControlServer::~ControlServer() { Stop(); }

// On failure running_ stays false, so a later Stop does nothing. The pipe in wake_ exists only to
// get AcceptLoop out of its endless poll.
bool ControlServer::Listen(const std::string& path, std::string* error) {
  fd_ = usbdev::ListenUnix(path, error);
  if (fd_ < 0) return false;
  if (::pipe2(wake_, O_CLOEXEC) != 0) {
    ::close(fd_);
    fd_ = -1;
    if (error) *error = "pipe failed";
    return false;
  }
  path_ = path;
  running_ = true;
  accept_ = std::thread([this] { AcceptLoop(); });
  return true;
}

// The order matters: the accept thread ends first, so no client can be added after the swap below.
// The exchange makes a second call, or one after a failed Listen, return at once.
void ControlServer::Stop() {
  if (!running_.exchange(false)) return;
  char b = 1;
  (void)!::write(wake_[1], &b, 1);
  accept_.join();
  std::vector<std::thread> clients;
  {
    std::lock_guard<std::mutex> l(mu_);
    // Shutdown wakes the recv in Serve, which then closes the descriptor itself.
    for (int fd : clientFds_) ::shutdown(fd, SHUT_RDWR);
    clients.swap(clients_);
  }
  // Joined without mu_, because Serve takes that lock on its way out.
  for (auto& t : clients) t.join();
  ::close(fd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
  ::unlink(path_.c_str());
}

void ControlServer::AcceptLoop() {
  while (true) {
    pollfd p[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0 && errno != EINTR) return;
    if (p[1].revents) return;
    if (!(p[0].revents & POLLIN)) continue;
    int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    // Descriptor and thread are added under one lock, so Stop sees both or neither.
    std::lock_guard<std::mutex> l(mu_);
    clientFds_.push_back(c);
    clients_.emplace_back([this, c] { Serve(c); });
  }
}

void ControlServer::Serve(int fd) {
  std::string buf;
  char chunk[4096];
  while (true) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    buf.append(chunk, static_cast<std::size_t>(n));
    if (buf.size() > (1u << 20)) break;  // no line is that long
    std::size_t nl;
    // One recv may bring several lines or a part of one: after "a\nb" the line "a" is answered and
    // "b" waits in buf.
    while ((nl = buf.find('\n')) != std::string::npos) {
      std::string line = buf.substr(0, nl);
      buf.erase(0, nl + 1);
      std::string answer = Handle(line) + ".\n";
      if (!usbdev::WriteAll(fd, reinterpret_cast<const std::uint8_t*>(answer.data()), answer.size())) break;
      // Runs on a client thread, after the answer went out. The callback must not call Stop
      // directly, since Stop joins this very thread.
      if (line == "quit" && quit_) quit_();
    }
  }
  // Removal and close share the lock with Stop, which could otherwise shut down a number already
  // reused for another descriptor.
  std::lock_guard<std::mutex> l(mu_);
  for (auto it = clientFds_.begin(); it != clientFds_.end(); ++it)
    if (*it == fd) {
      clientFds_.erase(it);
      break;
    }
  ::close(fd);
}

ControlClient::~ControlClient() {
  if (fd_ >= 0) ::close(fd_);
}

bool ControlClient::Connect(const std::string& path) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = usbdev::ConnectUnix(path);
  return fd_ >= 0;
}

// Reads lines up to a lone ".". The answer "ok", "x", "." returns true with out holding "x"; any
// other first line returns false and is itself put in out.
bool ControlClient::Request(const std::string& line, std::vector<std::string>* out, int timeoutMs) {
  if (out) out->clear();
  if (fd_ < 0) return false;
  std::string req = line + "\n";
  if (!usbdev::WriteAll(fd_, reinterpret_cast<const std::uint8_t*>(req.data()), req.size())) return false;
  std::vector<std::string> lines;
  // One deadline covers the whole answer, so data arriving in small pieces does not extend the
  // wait.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    std::size_t nl;
    while ((nl = buffer_.find('\n')) != std::string::npos) {
      std::string l = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      if (l == ".") {
        bool ok = !lines.empty() && lines[0] == "ok";
        if (out) {
          if (ok) out->assign(lines.begin() + 1, lines.end());
          else if (!lines.empty()) out->push_back(lines[0]);
        }
        return ok;
      }
      lines.push_back(l);
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    char chunk[4096];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace enginesim
