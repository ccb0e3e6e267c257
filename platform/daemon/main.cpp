// platformd: the daemon of one machine root.
//
//   platformd <root> [--foreground]
//
// Serves <root>/platformd.sock while it holds the exclusive lock on <root>/platformd.lock, so one
// daemon serves a root. Started by libplatform on the first use of a root; it detaches (unless
// --foreground) and stops by itself PLATFORMD_IDLE_MS (default 1000) after its last client left,
// or, with PLATFORMD_END_WITH naming a process (a test's), as soon as that process has ended.
// Log lines go to <root>/platformd.log; with PLATFORMD_TRACE set, one line per request as well.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "Daemon.h"
#include "common/ToolCommandLine.h"

namespace {

constexpr const char* kSocketName = "platformd.sock";
constexpr const char* kLockName = "platformd.lock";

int g_logFd = -1;

void Log(const std::string& text) {
  if (g_logFd < 0) return;
  char stamp[32];
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
  std::string line = std::string(stamp) + " platformd[" + std::to_string(::getpid()) + "] " + text + "\n";
  ssize_t ignored = ::write(g_logFd, line.data(), line.size());
  (void)ignored;
}

// Paths relative to the root, which is the current directory: socket paths stay short however
// deep the root lies.
bool SocketAnswers() {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, kSocketName);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// The lock, -1 when another daemon serves the root, or -2 when the lock's name is a link. A daemon
// on its way out holds the lock briefly after its socket stopped answering; wait for it then.
int TakeLock() {
  // Never through a link: whoever placed one would choose which file is created or locked.
  int fd = ::open(kLockName, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    if (errno != ELOOP) return -1;
    std::fprintf(stderr, "platformd: %s is a link; refused\n", kLockName);
    return -2;
  }
  for (int attempt = 0; attempt < 300; ++attempt) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    if (SocketAnswers()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::close(fd);
  return -1;
}

int Listen() {
  ::unlink(kSocketName);  // a dead daemon's socket; we hold the lock
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, kSocketName);
  // Any account that may enter the root's folder may connect: what it may do is decided by its
  // kernel credentials, request by request (Accounts.h).
  mode_t old = ::umask(0111);
  int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::umask(old);
  if (bound != 0 || ::listen(fd, 128) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// PLATFORMD_END_WITH names the process a daemon of a test root goes with (the test's own), so a
// test that is killed leaves no daemon, nor the services it keeps, behind. Unset (every use outside
// the tests) the daemon outlives whoever started it. -1: no such process to go with; a daemon
// started after it ended (for a leftover process of that test) lives by the idle rule alone, so
// the leftover's calls are answered and it can end.
int EndWithPidfd() {
  const char* text = std::getenv("PLATFORMD_END_WITH");
  if (!text || !*text) return -1;
  char* end = nullptr;
  long pid = std::strtol(text, &end, 10);
  if (*end != '\0' || pid <= 0) return -1;
  return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
}

int IdleMs() {
  const char* text = std::getenv("PLATFORMD_IDLE_MS");
  if (!text || !*text) return 1000;
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (*end != '\0' || v < 0 || v > 3600000) return 1000;
  return static_cast<int>(v);
}

constexpr char kHelp[] =
    "usage: platformd ROOT [--foreground]\n"
    "The daemon of the machine root ROOT (named objects, processes, sessions, services, device\n"
    "presence). The platform library starts it on the first use of a root; one daemon serves a root.\n"
    "It stops by itself PLATFORMD_IDLE_MS (default 1000) after its last client left.\n"
    "\n"
    "  --foreground      stay attached to the terminal (else it detaches)\n"
    "  --help            this text\n"
    "  --version         the version of the build\n"
    "\n"
    "Log lines go to ROOT/platformd.log; with PLATFORMD_TRACE set, one line per request as well.\n";

}  // namespace

int main(int argc, char** argv) {
  if (tt35tool::AnswerHelpOrVersion(argc, argv, "platformd", kHelp)) return 0;
  if (argc < 2 || argc > 3 || (argc == 3 && std::strcmp(argv[2], "--foreground") != 0)) {
    std::fprintf(stderr, "usage: platformd ROOT [--foreground] (platformd --help says more)\n");
    return 2;
  }
  // Nothing the starter left open (its pipes, sockets) stays held by the daemon.
  ::close_range(3, ~0u, 0);
  if (::chdir(argv[1]) != 0) {
    std::fprintf(stderr, "platformd: %s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  // The root's files are trusted only in a folder no other account can change.
  struct stat root {};
  if (::stat(".", &root) != 0 || (root.st_uid != ::geteuid() && root.st_uid != 0) || (root.st_mode & S_IWOTH) != 0 ||
      ((root.st_mode & S_IWGRP) != 0 && root.st_gid != ::getegid() && root.st_gid != 0)) {
    std::fprintf(stderr, "platformd: %s belongs to another account or others can write it; refused\n", argv[1]);
    return 1;
  }
  if (argc == 2) {
    // Detach: the starter reaps this first process at once; the daemon lives on in the second.
    pid_t child = ::fork();
    if (child < 0) return 1;
    if (child > 0) return 0;
    ::setsid();
  }
  std::signal(SIGPIPE, SIG_IGN);
  // Every account's connections come to this one process: it takes all the descriptors it may.
  if (rlimit files{}; ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  int lock = TakeLock();
  if (lock == -2) return 1;
  if (lock < 0) return 0;  // another daemon serves this root
  g_logFd = ::open("platformd.log", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  int listenFd = Listen();
  if (listenFd < 0) {
    Log(std::string("cannot listen: ") + std::strerror(errno));
    return 1;
  }
  const int endWith = EndWithPidfd();
  Log("serving " + std::string(argv[1]));
  {
    platformd::Daemon daemon(listenFd, IdleMs(), Log);
    if (endWith >= 0) daemon.EndWithProcess(endWith);
    // New clients fail to connect from here on and start a successor, which waits for the lock.
    daemon.Run();
    ::unlink(kSocketName);
    ::close(listenFd);
  }
  Log("stopped");
  ::close(lock);
  return 0;
}
