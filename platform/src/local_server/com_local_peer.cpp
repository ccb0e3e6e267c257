// Who answers at a server's endpoint. Endpoints are names any account can bind once their server
// has gone, so a client uses a connection only when its peer is the process platformd's class
// table named, and stops waiting for a reply once that process has ended.
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "com_local.h"
#include "daemon/linux_accounts.h"

namespace platform::detail::comlocal {

std::shared_ptr<ServerProcess> ServerProcess::Of(DWORD pid) {
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  if (pidfd < 0) return nullptr;
  std::uint32_t uid = 0;
  std::shared_ptr<ServerProcess> server(new ServerProcess(pid, pidfd));
  if (!platformd::ProcessEffectiveUid(pid, &uid) || server->Ended()) return nullptr;
  server->uid_ = uid;
  return server;
}

ServerProcess::~ServerProcess() { ::close(pidfd_); }

bool ServerProcess::Ended() const {
  pollfd p{pidfd_, POLLIN, 0};
  return ::poll(&p, 1, 0) != 0;  // readable once it has ended; an error counts as ended too
}

bool ServerProcess::IsPeer(int fd) const {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return static_cast<DWORD>(cred.pid) == pid_ && cred.uid == uid_ && !Ended();
}

int ConnectServer(const std::string& endpoint, const ServerProcess& server) {
  if (server.Ended()) return -1;
  int fd = ConnectEndpoint(endpoint);
  if (fd >= 0 && !server.IsPeer(fd)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace platform::detail::comlocal
