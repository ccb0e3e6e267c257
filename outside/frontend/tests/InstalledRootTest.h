// A fresh machine root per test, and the built programs run in it as child processes (bounded: a
// program that does not end in time is terminated and reported).
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/service.h"
#include "platform/test/root.h"

extern char** environ;

namespace frontend_test {

inline constexpr char16_t kDeviceKey[] =
    u"SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0001";
inline constexpr platform::DWORD kNotStarted = 0xFFFFFFF0u;
inline constexpr platform::DWORD kTimedOut = 0xFFFFFFF1u;

class InstalledRootTest : public testing::Test {
 protected:
  // Runs a program of the build's bin folder with `arguments` (split at blanks); its exit status,
  // or kNotStarted or kTimedOut (the program is then killed).
  // With `outputPath`, its standard output and error go to that file.
  static platform::DWORD RunTool(const char* program, const std::string& arguments, platform::DWORD timeoutMs,
                                 const std::string& outputPath = "") {
    const std::string path = std::string(TT35_BIN_DIR) + "/" + program;
    std::vector<std::string> words{path};
    std::istringstream split(arguments);
    for (std::string word; split >> word;) words.push_back(word);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    if (!outputPath.empty()) {
      ::posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return kNotStarted;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return kTimedOut;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) ? static_cast<platform::DWORD>(WEXITSTATUS(status)) : kTimedOut;
  }

  // The process the installed service runs in (0 when it does not run).
  static platform::DWORD ServiceProcessId(const char16_t* name = u"TT35HS_0001_0") {
    using namespace platform;
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = manager ? OpenServiceW(manager, name, SERVICE_QUERY_STATUS) : nullptr;
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (service != nullptr)
      QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status, &needed);
    if (service != nullptr) CloseServiceHandle(service);
    if (manager != nullptr) CloseServiceHandle(manager);
    return status.dwProcessId;
  }

  platform::test::TempRoot root_;
};

}  // namespace frontend_test
