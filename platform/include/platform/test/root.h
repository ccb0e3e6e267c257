// Test hook: a fresh machine root per test.
//
// TempRoot makes a temporary directory laid out like a fresh installation of Windows (drive_c with
// Windows, Windows\system32, Windows\SysWOW64, ProgramData, Program Files, Program Files\Common Files,
// Program Files (x86) and Program Files (x86)\Common Files), makes it the process's machine root (the
// registry database is reopened in it, files and shell folders follow it, PLATFORM_ROOT is set so that
// child processes use it too; PLATFORMD_END_WITH names this process, so the root's daemon ends with it
// however it ends) and resets the environment block to the default. Its destructor restores
// the previous root and the host's current directory and removes the directory. Each TempRoot is its
// own, so tests in parallel processes never meet.
#pragma once

#include <string>
#include <string_view>

#include "platform/base.h"

namespace platform::test {

class PLATFORM_API TempRoot {
 public:
  TempRoot();
  ~TempRoot();
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  // The root's host path.
  const std::string& HostPath() const { return path_; }
  // The host path a Windows path maps to in this root (empty when it does not map).
  std::string HostPathOf(std::u16string_view windowsPath) const;

 private:
  std::string path_;
  std::string previousRoot_;
  std::string previousCwd_;
  std::string previousRootVariable_;
  bool hadRootVariable_ = false;
  std::string previousEndWithVariable_;
  bool hadEndWithVariable_ = false;
};

// Makes a host directory the process's machine root (and PLATFORM_ROOT); the directory must exist.
PLATFORM_API void SetMachineRoot(const std::string& hostPath);

}  // namespace platform::test
