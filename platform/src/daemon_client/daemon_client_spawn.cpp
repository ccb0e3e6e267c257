// Reaching platformd: its socket in the root, and starting it when none answers.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "daemon_client.h"

extern char** environ;

namespace platform::detail {
namespace {

// The daemon program lies beside libplatform (PLATFORMD_PROGRAM names another one).
std::string DaemonProgram() {
  // An empty PLATFORMD_PROGRAM counts as unset.
  if (const char* path = std::getenv("PLATFORMD_PROGRAM"); path && *path) return path;
  Dl_info info{};
  // Asking for the address of this very function yields the file of the library that holds it:
  // /opt/x/libplatform.so gives /opt/x/platformd, and a bare file name gives ./platformd. The
  // empty string on failure makes SpawnDaemon return false.
  if (::dladdr(reinterpret_cast<void*>(&DaemonProgram), &info) == 0 || !info.dli_fname) return {};
  std::string library = info.dli_fname;
  std::size_t slash = library.rfind('/');
  return (slash == std::string::npos ? std::string(".") : library.substr(0, slash)) + "/platformd";
}

}  // namespace

std::string DaemonSocketPath(const std::string& root) { return root + "/platformd.sock"; }

// Returns a connected descriptor that the caller must close, or -1.
int ConnectDaemonSocket(const std::string& root) {
  std::string path = DaemonSocketPath(root);
  int dirFd = -1;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // `>=` keeps a byte for the terminating null: with the 108-byte sun_path of Linux, a path of 107
  // characters fits and one of 108 takes the detour.
  if (path.size() >= sizeof addr.sun_path) {
    // A deep root: reach the socket through the root's descriptor.
    dirFd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return -1;
    path = "/proc/self/fd/" + std::to_string(dirFd) + "/platformd.sock";
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    fd = -1;
  }
  // The /proc path names this descriptor, so it has to stay open until connect has resolved it.
  if (dirFd >= 0) ::close(dirFd);
  return fd;
}

// True means that the program was started and its first process reaped. The exit status is not
// passed on, so a caller finds out whether the daemon answers by connecting.
bool SpawnDaemon(const std::string& root) {
  std::string program = DaemonProgram();
  if (program.empty() || ::access(program.c_str(), X_OK) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // With the standard streams on /dev/null, the daemon does not keep a caller's pipe or terminal
  // open after the caller ends.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  // A spawned process inherits the calling thread's signal mask; the empty set starts it with
  // nothing blocked.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
  std::string rootArg = root;
  char* argv[] = {program.data(), rootArg.data(), nullptr};
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return false;
  // The first process only detaches the daemon and ends at once.
  int status = 0;
  // Reaps the first process so that no zombie is left, resuming when a signal interrupts the wait.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return true;
}

}  // namespace platform::detail
