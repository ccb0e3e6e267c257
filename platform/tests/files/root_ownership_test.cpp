// A machine root another account can change is none of this process's: it is refused before
// anything is made in it, a process without PLATFORM_ROOT and HOME never takes a folder another
// account made for it, the daemon's socket is spoken to only when the daemon runs as this account
// or the superuser, and platformd follows no link placed for its lock or log. The second account
// is made when missing (the tests run as the superuser, as CI does); elsewhere they are skipped.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/sync.h"
#include "platform/test/root.h"
#include "testsupport/OtherAccount.h"

namespace platform {
namespace {

constexpr uid_t kThirdAccount = 54321;  // owns folders only; needs no account entry

std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) names.push_back(e.path().filename());
  return names;
}

LONG WriteValue() {
  HKEY key = nullptr;
  LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Owned", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr);
  if (rc == ERROR_SUCCESS) RegCloseKey(key);
  return rc;
}

// Makes a named event, which takes the root's daemon: 0, or the error.
DWORD NamedEventError() {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, u"RootOwnershipProbe");
  if (event == nullptr) return GetLastError();
  CloseHandle(event);
  return 0;
}

// The folder that holds libplatform, and so platformd and the test fixtures' programs.
std::string ProgramFolder() {
  Dl_info info{};
  ::dladdr(reinterpret_cast<void*>(&MachineRootHostPath), &info);
  return std::filesystem::path(info.dli_fname).parent_path().string();
}

std::string FixturePath(const char* name) {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / name).string();
}

class RootOwnershipTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    testsupport::Account stranger;
    if (!testsupport::OtherAccount(&stranger, &why)) GTEST_SKIP() << why;
    uid_ = stranger.uid;
    gid_ = stranger.gid;
  }
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

// Whoever owns the root or may write it: refused, and the superuser makes nothing in it (before,
// it made the registry's file there and gave it to the folder's owner).
TEST_F(RootOwnershipTest, ARootAnotherAccountOwnsOrMayWriteIsRefusedAndLeftAsItWas) {
  const struct {
    const char* what;
    bool strangerOwns;
    mode_t mode;
    bool foreignGroup;  // its group is one this process is not in
  } cases[] = {
      {"owned by another account", true, 0755, false},
      {"owned by another account, private", true, 0700, false},
      {"writable by everyone", false, 0777, false},
      {"writable by everyone, sticky", false, 01777, false},
      {"writable by a group of others", false, 0775, true},
  };
  test::TempRoot home;  // this process's own root, to come back to
  std::string why;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string root = home.HostPath() + "/foreign";
    ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(root.c_str(), c.mode), 0);
    why.clear();
    if (c.strangerOwns) {
      ASSERT_EQ(::chown(root.c_str(), uid_, gid_), 0);
    }
    if (c.foreignGroup) {
      ASSERT_EQ(::chown(root.c_str(), static_cast<uid_t>(-1), gid_), 0);
    }
    EXPECT_FALSE(MachineRootIsSafe(root, &why));
    EXPECT_NE(why.find(root), std::string::npos) << why;
    test::SetMachineRoot(root);
    EXPECT_NE(WriteValue(), ERROR_SUCCESS);
    EXPECT_EQ(NamedEventError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(Entries(root), std::vector<std::string>{});
    test::SetMachineRoot(home.HostPath());
    std::filesystem::remove_all(root);
  }
  // A folder of this process's account is taken, also writable by its own group, and so is a
  // link of its own to one.
  for (const mode_t mode : {0755, 0775}) {
    const std::string own = home.HostPath() + "/own";
    const std::string link = home.HostPath() + "/link";
    ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(own.c_str(), mode), 0);
    ASSERT_EQ(::symlink(own.c_str(), link.c_str()), 0);
    for (const std::string& root : {own, link}) {
      SCOPED_TRACE(root);
      EXPECT_TRUE(MachineRootIsSafe(root, &why)) << std::oct << mode << " " << why;
      test::SetMachineRoot(root);
      EXPECT_EQ(WriteValue(), ERROR_SUCCESS);
      test::SetMachineRoot(home.HostPath());
    }
    std::filesystem::remove_all(own);
    ::unlink(link.c_str());
  }
}

// root_probe with the library and daemon it runs, copied where any account may run them (the build
// folder may lie where the second account cannot enter). The folder holding them, or "".
std::string StageProbe(const std::string& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  ::chmod(folder.c_str(), 0755);
  const std::string from[] = {FixturePath("root_probe"), ProgramFolder() + "/libplatform.so",
                              ProgramFolder() + "/platformd"};
  for (const std::string& file : from) {
    const std::string to = folder + "/" + std::filesystem::path(file).filename().string();
    if (!std::filesystem::copy_file(file, to, std::filesystem::copy_options::overwrite_existing, ec)) return {};
    ::chmod(to.c_str(), 0755);
  }
  return folder;
}

// Runs the staged root_probe as the second account with no variables but the library's folder, as
// a service manager (env -i) starts a program; its three lines.
std::vector<std::string> ProbeAsStranger(const std::string& stage, uid_t uid, gid_t gid) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  const std::string program = stage + "/root_probe";
  const std::string library = "LD_LIBRARY_PATH=" + stage;
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  char* envp[] = {const_cast<char*>(library.c_str()), nullptr};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0) ::_exit(126);
    ::chdir("/");
    ::execve(program.c_str(), argv, envp);
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

// True once no daemon holds the root's lock.
bool DaemonGone(const std::string& root) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    const int fd = ::open((root + "/platformd.lock").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    const bool free = fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (fd >= 0) ::close(fd);
    if (free) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Without PLATFORM_ROOT and HOME, and with a home that does not exist, an account falls back to a
// folder by a name anyone can guess: one another account made first is refused and stays empty;
// absent, it is made private to the account and used.
TEST_F(RootOwnershipTest, WithoutRootOrHomeAnAccountNeverTakesAFolderAnotherMadeForIt) {
  const std::string guessed = "/tmp/tt35-root-" + std::to_string(uid_);
  std::error_code ec;
  std::filesystem::remove_all(guessed, ec);
  test::TempRoot scratch;
  const std::string elsewhere = scratch.HostPath() + "/elsewhere";
  // The scratch root is private to this account: the staged programs go beside it.
  const std::string stage = StageProbe(scratch.HostPath() + "-probe");
  ASSERT_FALSE(stage.empty());
  const struct {
    const char* what;
    bool link;  // a link to a folder the third account made, else the folder itself
  } cases[] = {{"a folder everyone may write, made by a third account", false},
               {"a link to such a folder", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = c.link ? elsewhere : guessed;
    ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    ASSERT_EQ(::chown(folder.c_str(), kThirdAccount, kThirdAccount), 0);
    if (c.link) {
      ASSERT_EQ(::symlink(folder.c_str(), guessed.c_str()), 0);
    }
    const std::vector<std::string> lines = ProbeAsStranger(stage, uid_, gid_);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], guessed);
    EXPECT_EQ(lines[1].rfind("refused: ", 0), 0u) << lines[1];
    EXPECT_NE(lines[2], "registry 0");
    EXPECT_EQ(Entries(folder), std::vector<std::string>{});
    std::filesystem::remove_all(guessed, ec);
    std::filesystem::remove_all(folder, ec);
  }
  // Nobody made it: the account makes it, private, and uses it.
  const std::vector<std::string> lines = ProbeAsStranger(stage, uid_, gid_);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "ok");
  EXPECT_EQ(lines[2], "registry 0");
  struct stat st {};
  ASSERT_EQ(::lstat(guessed.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, uid_);
  EXPECT_EQ(st.st_mode & 077, 0u);
  EXPECT_TRUE(DaemonGone(guessed));
  std::filesystem::remove_all(guessed, ec);
  std::filesystem::remove_all(stage, ec);
}

// A socket at the daemon's name in a root of this account, served by another account: the client
// says nothing to it and fails with access denied (before, it sent its hello and took the answer).
TEST_F(RootOwnershipTest, TheDaemonSocketServedByAnotherAccountIsNotSpokenTo) {
  test::TempRoot root;
  const std::string path = root.HostPath() + "/platformd.sock";
  int report[2];
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  int ready[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  const pid_t server = ::fork();
  if (server == 0) {
    // Bound here (the root is this account's), served as the other account: the peer credentials
    // a client sees are those of whoever listens.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), std::min(path.size() + 1, sizeof addr.sun_path - 1));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(1);
    if (::setresgid(gid_, gid_, gid_) != 0 || ::setresuid(uid_, uid_, uid_) != 0) ::_exit(1);
    if (::listen(fd, 4) != 0) ::_exit(1);
    char one = 1;
    if (::write(ready[1], &one, 1) != 1) ::_exit(1);
    const int client = ::accept(fd, nullptr, nullptr);
    long received = 0;
    pollfd p{client, POLLIN, 0};
    char buffer[256];
    // Whatever the client says within two seconds, until it hangs up.
    while (::poll(&p, 1, 2000) == 1) {
      const ssize_t n = ::read(client, buffer, sizeof buffer);
      if (n <= 0) break;
      received += n;
    }
    if (::write(report[1], &received, sizeof received) != sizeof received) ::_exit(1);
    ::_exit(0);
  }
  ::close(report[1]);
  ::close(ready[1]);
  char one = 0;
  ASSERT_EQ(::read(ready[0], &one, 1), 1);
  EXPECT_EQ(NamedEventError(), ERROR_ACCESS_DENIED);
  long received = -1;
  EXPECT_EQ(::read(report[0], &received, sizeof received), static_cast<ssize_t>(sizeof received));
  EXPECT_EQ(received, 0);
  int status = 0;
  ::waitpid(server, &status, 0);
  ::close(report[0]);
  ::close(ready[0]);
  ::unlink(path.c_str());
}

// Links placed at the daemon's lock and log: no file is made or written where they point. A lock
// that is a link stops the daemon with the reason; a log that is a link is not written.
TEST_F(RootOwnershipTest, PlatformdFollowsNoLinkForItsLockOrLog) {
  test::TempRoot root;
  const std::string victim = root.HostPath() + "/victim";  // outside what the daemon means to write
  {
    std::ofstream(victim) << "kept\n";
  }
  const std::string created = root.HostPath() + "/created";
  const struct {
    const char* name;
    std::string target;
  } cases[] = {{"platformd.lock", created}, {"platformd.log", victim}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string link = root.HostPath() + "/" + c.name;
    ASSERT_EQ(::symlink(c.target.c_str(), link.c_str()), 0);
    const std::string program = ProgramFolder() + "/platformd";
    const pid_t daemon = ::fork();
    if (daemon == 0) {
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 2);
      ::execl(program.c_str(), program.c_str(), root.HostPath().c_str(), "--foreground", nullptr);
      ::_exit(127);
    }
    if (std::string(c.name) == "platformd.lock") {
      // It must end by itself, refusing.
      int status = 0;
      pid_t ended = 0;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while ((ended = ::waitpid(daemon, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (ended == 0) {
        ::kill(daemon, SIGKILL);
        ::waitpid(daemon, &status, 0);
      }
      EXPECT_EQ(ended, daemon) << "the daemon served through a lock that is a link";
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0);
      EXPECT_FALSE(std::filesystem::exists(created));
    } else {
      // It serves; a client comes and goes, and its log lines go nowhere.
      EXPECT_EQ(NamedEventError(), 0u);
      ::kill(daemon, SIGTERM);
      int status = 0;
      ::waitpid(daemon, &status, 0);
      std::ifstream in(victim);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(text, "kept\n");
    }
    ::unlink(link.c_str());
  }
}

}  // namespace
}  // namespace platform
