// A second local account for the tests of what one account may do to another's processes,
// objects and endpoints: made when missing (the tests run as the superuser, as CI does), and
// code run as it in a child process. Header-only, so the platform's own tests use it too.
#pragma once

#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

inline constexpr char kOtherAccount[] = "tt35-stranger";

struct Account {
  uid_t uid = 0;
  gid_t gid = 0;
};

// The second account; false with the reason when there is none and none can be made.
inline bool OtherAccount(Account* account, std::string* why) {
  if (::geteuid() != 0) {
    *why = "making and becoming a second local account needs the superuser";
    return false;
  }
  if (::getpwnam(kOtherAccount) == nullptr) {
    // Tests in parallel may both try; the loser finds the winner's account.
    const std::string command = std::string("useradd --system --no-create-home --home-dir /nonexistent "
                                            "--shell /usr/sbin/nologin ") + kOtherAccount + " >/dev/null 2>&1";
    int ignored = std::system(command.c_str());
    (void)ignored;
  }
  const passwd* entry = ::getpwnam(kOtherAccount);
  if (entry == nullptr) {
    *why = std::string("no account ") + kOtherAccount + " and useradd could not make it";
    return false;
  }
  account->uid = entry->pw_uid;
  account->gid = entry->pw_gid;
  return true;
}

// A child process that has become `account` and runs `body` (which should only make system calls
// or exec: the parent may have threads); it ends with body's result. -1 when it cannot start.
inline pid_t StartAsAccount(const Account& account, const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(account.gid) != 0 || ::setuid(account.uid) != 0) ::_exit(120);
    ::_exit(body());
  }
  return child;
}

// The child's exit status (-1 when it did not exit normally); a child still running after `ms`
// is killed first.
inline int EndChild(pid_t child, int ms) {
  if (child <= 0) return -1;
  int status = 0;
  for (int waited = 0; ::waitpid(child, &status, WNOHANG) == 0; waited += 10) {
    if (waited >= ms) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      break;
    }
    ::poll(nullptr, 0, 10);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A child of `account` that binds the abstract socket name `endpoint` (a dead server's), takes
// every connection and never answers. Once it listens, *report reads 'L', then every byte that
// reached it; -1 when it cannot start.
inline pid_t SquatEndpoint(const Account& account, const std::string& endpoint, int* report) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (endpoint.size() + 1 > sizeof addr.sun_path) return -1;
  std::memcpy(addr.sun_path + 1, endpoint.data(), endpoint.size());
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + endpoint.size());
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t child = StartAsAccount(account, [&] {
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&addr), len) != 0 || ::listen(listener, 16) != 0) return 2;
    const char ready = 'L';
    if (::write(fds[1], &ready, 1) != 1) return 3;
    std::vector<pollfd> polled{{listener, POLLIN, 0}};
    for (;;) {
      if (::poll(polled.data(), polled.size(), -1) <= 0) continue;
      if (polled[0].revents) polled.push_back({::accept(listener, nullptr, nullptr), POLLIN, 0});
      for (std::size_t i = 1; i < polled.size(); ++i) {
        char bytes[256];
        const ssize_t n = polled[i].revents ? ::recv(polled[i].fd, bytes, sizeof bytes, 0) : 0;
        if (n > 0 && ::write(fds[1], bytes, static_cast<std::size_t>(n)) < 0) return 4;
      }
    }
  });
  ::close(fds[1]);
  if (child <= 0) {
    ::close(fds[0]);
    return -1;
  }
  *report = fds[0];
  return child;
}

// Whether the squatter of SquatEndpoint listens within `ms`.
inline bool SquatterListens(int report, int ms) {
  pollfd listening{report, POLLIN, 0};
  char ready = 0;
  return ::poll(&listening, 1, ms) == 1 && ::read(report, &ready, 1) == 1 && ready == 'L';
}

// What reached the squatter (once it has ended); closes `report`.
inline std::string SquatterReceived(int report) {
  std::string received;
  char bytes[256];
  for (ssize_t n; (n = ::read(report, bytes, sizeof bytes)) > 0;) received.append(bytes, static_cast<std::size_t>(n));
  ::close(report);
  return received;
}

// The build may lie in a folder the second account cannot enter (a clone under root's home, or
// under `mktemp -d`). A program it runs is copied first, with the build's shared libraries it
// loads, into a folder of this test process under /tmp that every account may read: the copy's
// path ("" and *why when it cannot be made), and in *libraryPath the LD_LIBRARY_PATH that finds
// those libraries (it is searched before the copy's run path). The folder goes at the process's end.
inline std::string ReachableProgram(const std::string& program, std::string* libraryPath, std::string* why) {
  namespace fs = std::filesystem;
  static std::mutex lock;
  static std::string folder;
  const std::lock_guard<std::mutex> held(lock);
  if (folder.empty()) {
    char name[] = "/tmp/tt35-reach-XXXXXX";
    if (::mkdtemp(name) == nullptr || ::chmod(name, 0755) != 0) {
      *why = std::string("cannot make a folder under /tmp: ") + std::strerror(errno);
      return {};
    }
    folder = name;
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(folder, ignored);
    });
  }
  // Each file of the build the program loads: what the loader finds outside the system's folders.
  std::vector<std::string> files{program};
  if (FILE* listing = ::popen(("ldd '" + program + "' 2>/dev/null").c_str(), "r")) {
    char line[4096];
    while (std::fgets(line, sizeof line, listing)) {
      const char* arrow = std::strstr(line, "=> /");
      if (arrow == nullptr) continue;
      std::string path(arrow + 3);
      path = path.substr(0, path.find(" ("));
      if (path.rfind("/lib", 0) != 0 && path.rfind("/usr/", 0) != 0) files.push_back(path);
    }
    ::pclose(listing);
  }
  for (const std::string& file : files) {
    const fs::path to = fs::path(folder) / fs::path(file).filename();
    std::error_code ec;
    if (fs::exists(to, ec)) continue;  // copied for an earlier call of this process
    const std::string part = to.string() + ".part";
    if (!fs::copy_file(file, part, fs::copy_options::overwrite_existing, ec) || ::chmod(part.c_str(), 0755) != 0 ||
        ::rename(part.c_str(), to.c_str()) != 0) {
      *why = "cannot copy " + file + " into " + folder + ": " + (ec ? ec.message() : std::strerror(errno));
      return {};
    }
  }
  *libraryPath = folder;
  return (fs::path(folder) / fs::path(program).filename()).string();
}

}  // namespace testsupport
