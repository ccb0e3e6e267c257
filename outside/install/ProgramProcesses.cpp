/*
 * Finds processes by reading the exe link of each numbered folder under /proc and comparing it
 * with the host path of a Windows program path. AwaitProcessesGone repeats that scan every 20 ms
 * until the list is empty or the time is up, and hands back the last list.
 */
#include "ProgramProcesses.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

#include "platform/paths.h"

namespace install {

std::vector<platform::DWORD> ProcessesRunning(const std::u16string& windowsPath) {
  std::vector<platform::DWORD> ids;
  std::string hostPath;
  platform::DWORD error = 0;
  if (!platform::MapWindowsPath(windowsPath, &hostPath, &error)) return ids;
  std::error_code ec;
  // The exe links hold resolved paths, so symbolic links in the host path are resolved too;
  // otherwise the same file could compare as different.
  const std::filesystem::path program = std::filesystem::weakly_canonical(hostPath, ec);
  if (ec) return ids;
  const std::string deleted = " (deleted)";
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    char* end = nullptr;
    const unsigned long pid = std::strtoul(name.c_str(), &end, 10);
    if (name.empty() || *end != '\0') continue;
    std::error_code linkError;
    std::string exe = std::filesystem::read_symlink(entry.path() / "exe", linkError).string();
    if (linkError) continue;  // ended meanwhile, or another user's
    // A program file replaced while it ran still names the process's executable.
    if (exe.size() > deleted.size() && exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
      exe.resize(exe.size() - deleted.size());
    if (exe == program.string()) ids.push_back(static_cast<platform::DWORD>(pid));
  }
  return ids;
}

std::vector<platform::DWORD> AwaitProcessesGone(const std::u16string& windowsPath, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The scan comes before the time check, so even a zero timeout gives one real list.
    std::vector<platform::DWORD> ids = ProcessesRunning(windowsPath);
    if (ids.empty() || std::chrono::steady_clock::now() >= deadline) return ids;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace install
