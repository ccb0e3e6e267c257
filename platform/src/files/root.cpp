// The process's machine root: where it is, switching it, and the root-leave listeners.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/test/root.h"

namespace platform {
namespace {

struct RootState {
  std::mutex lock;
  bool known = false;
  std::string path;
  std::vector<void (*)()> listeners;
  std::atomic<unsigned> generation{1};
};

RootState& State() {
  static RootState* state = new RootState;  // never destroyed: used by other facilities at exit
  return *state;
}

std::string Normalised(const std::string& path) {
  std::filesystem::path p(path);
  if (p.is_relative()) {
    std::error_code ec;
    p = std::filesystem::current_path(ec) / p;
  }
  std::string text = p.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

constexpr char kUnderHome[] = "/.local/state/tt35/root";

// The account's home from the password database, when it is a folder the account owns: a process
// started without HOME (by a service manager, `env -i`) still finds the same root as its shell.
std::string AccountHome() {
  const uid_t uid = ::geteuid();
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr || !entry.pw_dir ||
      entry.pw_dir[0] != '/')
    return {};
  struct stat st {};
  if (::stat(entry.pw_dir, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid) return {};
  return entry.pw_dir;
}

std::string DefaultRoot() {
  const char* env = std::getenv("PLATFORM_ROOT");
  if (env && *env) return Normalised(env);
  const char* home = std::getenv("HOME");
  if (home && *home) return Normalised(std::string(home) + kUnderHome);
  const std::string account = AccountHome();
  if (!account.empty()) return Normalised(account + kUnderHome);
  // No home at all: a folder by a name anyone can guess, so it is made private and must stay so
  // (MachineRootIsSafe refuses one that another account made first).
  return "/tmp/tt35-root-" + std::to_string(::geteuid());
}

// What is wrong with the folder's owner or mode for this process, or empty.
std::string OwnerProblem(const struct stat& st, const char* what) {
  const uid_t self = ::geteuid();
  if (st.st_uid != self && st.st_uid != 0)
    return std::string(what) + " belongs to another account (uid " + std::to_string(st.st_uid) + ")";
  // A group write bit lets others in unless the group is this process's own or the superuser's.
  const bool groupOthers = (st.st_mode & S_IWGRP) != 0 && st.st_gid != ::getegid() && st.st_gid != 0;
  if ((st.st_mode & S_IWOTH) != 0 || groupOthers) return std::string(what) + " can be written by other accounts";
  return {};
}

}  // namespace

std::string MachineRootHostPath() {
  RootState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  if (!s.known) {
    s.path = DefaultRoot();
    s.known = true;
  }
  return s.path;
}

std::string DriveCHostPath() { return MachineRootHostPath() + "/drive_c"; }

bool MachineRootIsSafe(const std::string& root, std::string* why) {
  std::string problem;
  struct stat link {};
  struct stat st {};
  if (::lstat(root.c_str(), &link) != 0) {
    problem = std::strerror(errno);
  } else if (S_ISLNK(link.st_mode)) {
    // A link is followed only when its owner is trusted as well (it could be turned elsewhere); a
    // link's own mode means nothing.
    if (link.st_uid != ::geteuid() && link.st_uid != 0)
      problem = "the link belongs to another account (uid " + std::to_string(link.st_uid) + ")";
    if (problem.empty() && ::stat(root.c_str(), &st) != 0) problem = std::strerror(errno);
    else if (problem.empty()) problem = S_ISDIR(st.st_mode) ? OwnerProblem(st, "the folder") : "not a folder";
  } else {
    problem = S_ISDIR(link.st_mode) ? OwnerProblem(link, "the folder") : "not a folder";
  }
  if (problem.empty()) return true;
  if (why) *why = "the machine root " + root + " cannot be used: " + problem;
  return false;
}

bool PrepareMachineRoot(std::string* why) {
  const std::string root = MachineRootHostPath();
  struct stat st {};
  if (::lstat(root.c_str(), &st) != 0 && errno == ENOENT) {
    std::filesystem::path parent = std::filesystem::path(root).parent_path();
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    // Private from the first moment: no other account gets in before it is checked.
    if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) {
      if (why) *why = "the machine root " + root + " cannot be made: " + std::strerror(errno);
      return false;
    }
  }
  std::string problem;
  if (MachineRootIsSafe(root, &problem)) return true;
  if (why) {
    *why = problem;
  } else {
    // Said once per process: the caller passes on only an error code.
    static std::atomic<bool> told{false};
    if (!told.exchange(true)) std::fprintf(stderr, "%s\n", problem.c_str());
  }
  return false;
}

namespace detail {

unsigned RootGeneration() { return State().generation.load(std::memory_order_acquire); }

void AddRootLeaveListener(void (*listener)()) {
  RootState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  s.listeners.push_back(listener);
}

}  // namespace detail

namespace test {

void SetMachineRoot(const std::string& hostPath) {
  RootState& s = State();
  std::vector<void (*)()> listeners;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    listeners = s.listeners;
  }
  for (auto* listener : listeners) listener();
  std::string path = Normalised(hostPath);
  {
    std::lock_guard<std::mutex> guard(s.lock);
    s.path = path;
    s.known = true;
    s.generation.fetch_add(1, std::memory_order_acq_rel);
  }
  ::setenv("PLATFORM_ROOT", path.c_str(), 1);
}

}  // namespace test
}  // namespace platform
