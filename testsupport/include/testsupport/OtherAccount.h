// A second local account for the tests of what one account may do to another's processes,
// objects and endpoints: made when missing (the tests run as the superuser, as CI does), and
// code run as it in a child process. Header-only, so the platform's own tests use it too.
#pragma once

#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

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

}  // namespace testsupport
