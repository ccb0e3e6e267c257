// TempRoot: a fresh machine root in a temporary directory, for tests.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "platform/env.h"
#include "platform/paths.h"
#include "platform/test/root.h"

namespace platform::test {
namespace {

// The folders a fresh installation of Windows has, under drive_c.
constexpr const char* kStandardFolders[] = {
    "Windows",       "Windows/system32",           "Windows/SysWOW64",
    "ProgramData",   "Program Files",              "Program Files/Common Files",
    "Program Files (x86)", "Program Files (x86)/Common Files",
};

constexpr const char* kEndWithVariable = "PLATFORMD_END_WITH";

std::string TempBase() {
  const char* tmp = std::getenv("TMPDIR");
  return (tmp && *tmp) ? std::string(tmp) : std::string("/tmp");
}

}  // namespace

TempRoot::TempRoot() {
  std::string pattern = TempBase() + "/tt35-root-XXXXXX";
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("TempRoot: cannot make " + pattern);
  path_ = pattern;
  std::error_code ec;
  for (const char* folder : kStandardFolders) {
    std::filesystem::create_directories(path_ + "/drive_c/" + folder, ec);
    if (ec) throw std::runtime_error("TempRoot: cannot lay out " + path_);
  }
  previousRoot_ = MachineRootHostPath();
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (!ec) previousCwd_ = cwd.string();
  const char* env = std::getenv("PLATFORM_ROOT");
  hadRootVariable_ = env != nullptr;
  if (env) previousRootVariable_ = env;
  SetMachineRoot(path_);
  // The root's daemon, started by this process or its children, goes with this process, so a
  // test killed on its time-out leaves no daemon (nor the services it keeps) behind.
  const char* endWith = std::getenv(kEndWithVariable);
  hadEndWithVariable_ = endWith != nullptr;
  if (endWith) previousEndWithVariable_ = endWith;
  ::setenv(kEndWithVariable, std::to_string(::getpid()).c_str(), 1);
  ResetEnvironmentBlock();
}

TempRoot::~TempRoot() {
  std::error_code ec;
  if (!previousCwd_.empty()) {
    std::filesystem::current_path(previousCwd_, ec);
    // The old folder is gone: anywhere outside this root will do.
    if (ec) std::filesystem::current_path("/", ec);
  }
  SetMachineRoot(previousRoot_);
  if (hadRootVariable_) {
    ::setenv("PLATFORM_ROOT", previousRootVariable_.c_str(), 1);
  } else {
    ::unsetenv("PLATFORM_ROOT");
  }
  if (hadEndWithVariable_) {
    ::setenv(kEndWithVariable, previousEndWithVariable_.c_str(), 1);
  } else {
    ::unsetenv(kEndWithVariable);
  }
  std::filesystem::remove_all(path_, ec);
}

std::string TempRoot::HostPathOf(std::u16string_view windowsPath) const {
  std::string host;
  DWORD error = 0;
  if (!MapWindowsPath(windowsPath, &host, &error)) return {};
  return host;
}

}  // namespace platform::test
