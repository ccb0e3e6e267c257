// What the object handlers need from the daemon's loop: notices to clients and file descriptors
// to watch.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace platformd {

class Outbox {
 public:
  virtual ~Outbox() = default;
  // Queues a finished frame for a client (dropped when the client has gone).
  virtual void Send(std::uint64_t client, std::vector<char> frame) = 0;
  // Runs `ready` on the loop when `fd` becomes readable, until UnwatchFd.
  virtual void WatchFd(int fd, std::function<void()> ready) = 0;
  virtual void UnwatchFd(int fd) = 0;
};

}  // namespace platformd
