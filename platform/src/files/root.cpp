// The process's machine root: where it is, switching it, and the root-leave listeners.
#include <unistd.h>

#include <atomic>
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

std::string DefaultRoot() {
  const char* env = std::getenv("PLATFORM_ROOT");
  if (env && *env) return Normalised(env);
  const char* home = std::getenv("HOME");
  if (home && *home) return Normalised(std::string(home) + "/.local/state/tt35/root");
  return "/tmp/tt35-root-" + std::to_string(::getuid());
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
