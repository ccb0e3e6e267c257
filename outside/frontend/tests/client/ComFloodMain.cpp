// A client of a local server that holds connections without calling: it opens `count`
// connections to the server of a class, announces on each a request of `length` bytes, sends
// `sent` bytes of it (-1: not even the length), and reports how many connections the server keeps
// open: once when they are made, then for each line read from its standard input, until that
// closes.
//
//   frontend_com_flood <clsid> <count> <length> <sent>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/guid.h"
#include "platform/test/comserver.h"
#include "platform/text.h"

namespace {

int Connect(const std::string& name) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (name.size() + 1 > sizeof addr.sun_path) return -1;
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A connection the server has closed reads as its end, after the refusal it may have sent first.
bool Open(int fd) {
  pollfd p{fd, POLLIN | POLLRDHUP, 0};
  if (::poll(&p, 1, 0) == 0) return true;
  if (p.revents & (POLLRDHUP | POLLHUP)) return false;
  char c;
  return ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: frontend_com_flood <clsid> <count> <length> <sent>\n");
    return 2;
  }
  platform::CLSID clsid{};
  if (platform::FAILED(platform::CLSIDFromString(platform::FromUtf8(argv[1]).c_str(), &clsid))) return 2;
  const int count = std::atoi(argv[2]);
  const std::uint32_t length = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 0));
  const long sent = std::atol(argv[4]);

  // Asking platformd for the server also makes this process one platformd knows.
  std::string endpoint;
  for (int i = 0; i < 500 && endpoint.empty(); ++i) {
    std::vector<platform::test::RunningClass> classes;
    if (platform::test::ListRunningClasses(&classes))
      for (const auto& c : classes)
        if (c.clsid == clsid && !c.suspended) endpoint = c.endpoint;
    if (endpoint.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (endpoint.empty()) return 3;

  std::vector<int> fds;
  std::vector<char> bytes(4 + (sent > 0 ? static_cast<std::size_t>(sent) : 0), 'x');
  std::memcpy(bytes.data(), &length, 4);
  if (bytes.size() >= 6) bytes[4] = 2, bytes[5] = 0;  // a call, as far as it goes
  for (int i = 0; i < count; ++i) {
    int fd = Connect(endpoint);
    if (fd < 0) continue;
    if (sent >= 0) {
      const std::size_t n = std::min(bytes.size(), std::size_t{4} + static_cast<std::size_t>(sent));
      if (::send(fd, bytes.data(), n, MSG_NOSIGNAL) < 0) {
        ::close(fd);
        continue;
      }
    }
    fds.push_back(fd);
  }
  // The server decides at once; a moment lets its refusals arrive.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (std::string line;;) {
    int open = 0;
    for (int fd : fds) open += Open(fd);
    std::printf("%d\n", open);
    std::fflush(stdout);
    if (!std::getline(std::cin, line)) break;
  }
  for (int fd : fds) ::close(fd);
  return 0;
}
