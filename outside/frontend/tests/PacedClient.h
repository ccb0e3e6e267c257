// A front end run as its own process (frontend_scan_client) that the test paces: it stops before
// its lock and once it holds the lock until the test lets it go on; every line it prints is kept
// with the time it arrived. Other client programs of the tests are run the same way.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace frontend_test {

class PacedClient {
 public:
  using Clock = std::chrono::steady_clock;

  PacedClient(const std::string& outFolder, unsigned lockTimeoutMs)
      : PacedClient("frontend_scan_client", {outFolder, std::to_string(lockTimeoutMs)}) {}
  // Another program of the build's bin folder, run the same way.
  PacedClient(const std::string& program, std::vector<std::string> arguments) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const std::string path = std::string(TT35_BIN_DIR) + "/" + program;
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    toClient_ = in[1];
    reader_ = std::thread([this, fd = out[0]] { ReadLines(fd); });
  }
  ~PacedClient() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      Reap();
    }
    if (toClient_ >= 0) ::close(toClient_);
    if (reader_.joinable()) reader_.join();
  }
  PacedClient(const PacedClient&) = delete;
  PacedClient& operator=(const PacedClient&) = delete;

  bool Started() const { return pid_ > 0; }

  // Lets the client go on from where it stopped.
  void Go() {
    const char line = '\n';
    if (toClient_ >= 0 && ::write(toClient_, &line, 1) != 1) ADD_FAILURE() << "client " << pid_ << " gone";
  }

  // When the first line beginning with `prefix` arrived, waiting for it up to `timeout`.
  std::optional<Clock::time_point> Await(const std::string& prefix, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> guard(lock_);
    std::optional<Clock::time_point> at;
    arrived_.wait_for(guard, timeout, [&] { return (at = Find(prefix)).has_value() || ended_; });
    if (!at) at = Find(prefix);
    return at;
  }
  // Without waiting.
  std::optional<Clock::time_point> Seen(const std::string& prefix) {
    std::lock_guard<std::mutex> guard(lock_);
    return Find(prefix);
  }
  // The first line beginning with `prefix`, whole.
  std::string Line(const std::string& prefix) {
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& [text, at] : lines_)
      if (text.rfind(prefix, 0) == 0) return text;
    return {};
  }

  // The exit status after the process ended (killed after `timeout`: -1).
  int Reap(std::chrono::milliseconds timeout = std::chrono::milliseconds(0)) {
    if (pid_ <= 0) return -1;
    const auto deadline = Clock::now() + timeout;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() >= deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        reaped_ = true;
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  std::optional<Clock::time_point> Find(const std::string& prefix) const {
    for (const auto& [text, at] : lines_)
      if (text.rfind(prefix, 0) == 0) return at;
    return std::nullopt;
  }
  void ReadLines(int fd) {
    std::string partial;
    char chunk[4096];
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) {
      const auto now = Clock::now();
      std::lock_guard<std::mutex> guard(lock_);
      partial.append(chunk, static_cast<std::size_t>(n));
      for (std::size_t end; (end = partial.find('\n')) != std::string::npos; partial.erase(0, end + 1))
        lines_.emplace_back(partial.substr(0, end), now);
      arrived_.notify_all();
    }
    ::close(fd);
    std::lock_guard<std::mutex> guard(lock_);
    ended_ = true;
    arrived_.notify_all();
  }

  pid_t pid_ = 0;
  bool reaped_ = false;
  int toClient_ = -1;
  std::thread reader_;
  std::mutex lock_;
  std::condition_variable arrived_;
  std::vector<std::pair<std::string, Clock::time_point>> lines_;
  bool ended_ = false;
};

}  // namespace frontend_test
