// Helpers of the platformd tests: a second process (daemon_helper) and a look into the daemon's
// tables.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/test/daemon.h"
#include "testsupport/OtherAccount.h"

extern char** environ;

namespace daemon_test {

inline std::string HelperPath() {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "daemon_helper").string();
}

// daemon_helper with its standard input and output on pipes; killed and reaped at the end. With
// `as`, it runs as that account; `env` entries ("NAME=value") come after the test's own.
class Helper {
 public:
  explicit Helper(std::vector<std::string> args, const testsupport::Account* as = nullptr,
                  std::vector<std::string> env = {}) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    std::string path = HelperPath();
    if (as) {
      std::string libraries, why;
      path = testsupport::ReachableProgram(path, &libraries, &why);
      env.push_back("LD_LIBRARY_PATH=" + libraries);
    }
    std::vector<char*> argv{path.data()};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e) envp.push_back(*e);
    for (auto& e : env) envp.push_back(e.data());  // glibc's getenv takes the first: put them first
    std::rotate(envp.begin(), envp.end() - static_cast<std::ptrdiff_t>(env.size()), envp.end());
    envp.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      if (as && (::setgroups(0, nullptr) != 0 || ::setgid(as->gid) != 0 || ::setuid(as->uid) != 0)) ::_exit(126);
      ::execve(path.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }
  ~Helper() {
    Kill();
    Reap();
    if (stdin_ >= 0) ::close(stdin_);
    if (stdout_ >= 0) ::close(stdout_);
  }
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;

  pid_t Pid() const { return pid_; }
  // One line of output (without the line end), or "" after `ms` or at its end.
  std::string ReadLine(int ms = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return "";
      pollfd p{stdout_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
      char chunk[256];
      ssize_t n = ::read(stdout_, chunk, sizeof chunk);
      if (n <= 0) return "";
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  // Ends a holding helper gently.
  void CloseInput() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
  }
  void Kill() {
    if (pid_ > 0 && !reaped_) ::kill(pid_, SIGKILL);
  }
  // The wait status, once the helper ended (bounded).
  int Reap() {
    if (pid_ <= 0 || reaped_) return status_;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      pid_t r = ::waitpid(pid_, &status_, WNOHANG);
      if (r == pid_ || (r < 0 && errno == ECHILD)) {  // reaped here, or by the test itself
        reaped_ = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  std::string buffer_;
  int status_ = -1;
  bool reaped_ = false;
};

inline bool ObjectExists(std::u16string_view listedName) {
  return platform::test::FindNamedObject(listedName, nullptr);
}

}  // namespace daemon_test
