/*
 * Moves whole frames over a stream socket, which keeps no message boundaries, by looping until
 * each byte count is met. ReadFrame waits in ShortSpinPoll for the first byte, then takes header
 * and payload through ReadExact, whose blocking recv calls are bounded only by what SetIoTimeouts
 * set on the descriptor. A false or kEnd result can leave a frame half transferred, so the stream
 * cannot be resumed at a frame boundary.
 */
#include "usbdev/SocketIo.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "usbdev/ShortSpinPoll.h"

namespace usbdev {

bool WriteAll(int fd, const std::uint8_t* data, std::size_t n) {
  while (n > 0) {
    // Without MSG_NOSIGNAL, writing to a closed peer would raise SIGPIPE, which by default ends
    // the process, instead of returning an error.
    ssize_t k = ::send(fd, data, n, MSG_NOSIGNAL);
    if (k < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

bool WriteAllTwo(int fd, const std::uint8_t* head, std::size_t headSize, const std::uint8_t* data,
                 std::size_t dataSize) {
  iovec parts[2] = {{const_cast<std::uint8_t*>(head), headSize}, {const_cast<std::uint8_t*>(data), dataSize}};
  int first = 0;
  while (first < 2) {
    msghdr m{};
    m.msg_iov = parts + first;
    m.msg_iovlen = static_cast<std::size_t>(2 - first);
    ssize_t k = ::sendmsg(fd, &m, MSG_NOSIGNAL);
    if (k < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    auto left = static_cast<std::size_t>(k);
    // With a 16-byte head, 100 data bytes and k = 50, the head is used up, 34 bytes count against
    // the data and 66 remain. The >= also steps over an empty piece, so dataSize 0 ends the loop.
    while (first < 2 && left >= parts[first].iov_len) {
      left -= parts[first].iov_len;
      ++first;
    }
    if (first < 2) {
      parts[first].iov_base = static_cast<std::uint8_t*>(parts[first].iov_base) + left;
      parts[first].iov_len -= left;
    }
  }
  return true;
}

static bool ReadExact(int fd, std::uint8_t* p, std::size_t n, bool& eofAtStart) {
  std::size_t got = 0;
  eofAtStart = false;
  while (got < n) {
    ssize_t k = ::recv(fd, p + got, n - got, 0);
    if (k == 0) {
      eofAtStart = got == 0;
      return false;
    }
    // An expired receive time-out also lands here, and the bytes already read are not given back.
    if (k < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<std::size_t>(k);
  }
  return true;
}

bool ReadExactly(int fd, std::uint8_t* data, std::size_t n) {
  bool eof = false;
  return ReadExact(fd, data, n, eof);
}

ReadResult ReadFrame(int fd, FrameHeader& header, std::vector<std::uint8_t>& payload, int timeoutMs) {
  pollfd pfd{fd, POLLIN, 0};
  int r;
  do {
    r = ShortSpinPoll(&pfd, 1, timeoutMs < 0 ? -1 : timeoutMs);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return ReadResult::kTimeout;
  if (r < 0) return ReadResult::kEnd;
  std::uint8_t h[kHeaderSize];
  bool eof = false;
  if (!ReadExact(fd, h, kHeaderSize, eof)) return ReadResult::kEnd;
  header = DecodeHeader(h);
  // Checked before the resize, so a corrupt length cannot ask for more than kMaxPayload bytes.
  if (!HeaderFramingValid(header)) return ReadResult::kBadHeader;
  payload.resize(header.length);
  if (header.length && !ReadExact(fd, payload.data(), header.length, eof)) return ReadResult::kEnd;
  return ReadResult::kFrame;
}

static bool FillAddress(const std::string& path, sockaddr_un& a) {
  std::memset(&a, 0, sizeof a);
  a.sun_family = AF_UNIX;
  // The path must leave room for a terminating zero, which the memset supplied.
  if (path.empty() || path.size() >= sizeof a.sun_path) return false;
  std::memcpy(a.sun_path, path.data(), path.size());
  return true;
}

int ListenUnix(const std::string& path, std::string* error) {
  sockaddr_un a;
  if (!FillAddress(path, a)) {
    if (error) *error = "socket path empty or too long: " + path;
    return -1;
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    if (error) *error = std::string("socket: ") + std::strerror(errno);
    return -1;
  }
  ::unlink(path.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0) {
    if (error) *error = "bind/listen " + path + ": " + std::strerror(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

int ConnectUnix(const std::string& path) {
  sockaddr_un a;
  if (!FillAddress(path, a)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    // close may overwrite errno, which the caller reads.
    int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

void SetIoTimeouts(int fd, int ms) {
  // 2500 ms becomes 2 s and 500000 µs; 0 means no limit.
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

}  // namespace usbdev
