// Helpers of the service and process tests: fixture programs installed in the machine root, a
// service made from the scripted fake service and the fake service's log.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/service.h"
#include "platform/test/root.h"
#include "platform/test/service.h"
#include "platform/text.h"

namespace service_test {

using platform::BYTE;
using platform::DWORD;

// Puts fixture programs into a temporary machine root and runs one of them as a service through
// the platform's service calls. FakeService copies the program in, registers it under its Windows
// path and keeps both handles; a test then starts it, asks for its process id and reads the log it
// writes in the same root. The root is held by reference, so it must outlive the FakeService.
// Fixtures are looked up beside the running test executable, so they must be built into its
// directory.
inline std::filesystem::path BuiltProgram(const char* name) {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / name;
}

// Copies a built fixture program to C:\Program Files\Zendrel\TT35\<file> of the root.
inline std::u16string Install(const platform::test::TempRoot& root, const char* program, const char16_t* file) {
  // The Windows form is what callers get back, since a service is registered with it; the host
  // form serves only the copy.
  std::u16string windows = std::u16string(u"C:\\Program Files\\Zendrel\\TT35\\") + file;
  std::filesystem::path host = root.HostPathOf(windows);
  // copy_file makes no missing parent directories, so they have to exist first.
  std::filesystem::create_directories(host.parent_path());
  // A running copy cannot be overwritten; it is the same program.
  if (!std::filesystem::exists(host)) std::filesystem::copy_file(BuiltProgram(program), host);
  return windows;
}

inline std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  // A file that cannot be opened yields no lines, so a log not written yet reads as empty.
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A service of the fake program with the given arguments; on destruction its process is ended if
// it still runs, and the handles are closed.
class FakeService {
 public:
  // Failures are not reported here; Handle() and Manager() give whatever the calls returned.
  FakeService(const platform::test::TempRoot& root, const char16_t* name, const std::u16string& arguments)
      : root_(root), name_(name) {
    std::u16string program = Install(root, "fake_service", u"FakeService.exe");
    manager_ = platform::OpenSCManagerW(nullptr, nullptr, platform::SC_MANAGER_ALL_ACCESS);
    // The quotes keep the space in "Program Files" from ending the program path before the
    // arguments.
    std::u16string path = u"\"" + program + u"\" " + arguments;
    // The dependency list ends with an empty string: the written \0 ends RPCSS and the literal's
    // own terminator ends the list.
    service_ = platform::CreateServiceW(manager_, name, name, platform::SERVICE_ALL_ACCESS,
                                        platform::SERVICE_WIN32_OWN_PROCESS, platform::SERVICE_AUTO_START,
                                        platform::SERVICE_ERROR_NORMAL, path.c_str(), nullptr, nullptr,
                                        u"RPCSS\0", nullptr, nullptr);
  }
  ~FakeService() {
    if (service_) {
      platform::SERVICE_STATUS_PROCESS s{};
      DWORD needed = 0;
      if (platform::QueryServiceStatusEx(service_, platform::SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&s),
                                         sizeof s, &needed) &&
          s.dwProcessId != 0) {
        platform::HANDLE p = platform::OpenProcess(platform::PROCESS_ALL_ACCESS, FALSE, s.dwProcessId);
        if (p) {
          platform::TerminateProcess(p, 1);
          // Termination only begins with the call above, so the exit is awaited before the service
          // state is.
          platform::WaitForSingleObject(p, 10000);
          platform::CloseHandle(p);
        }
        platform::test::WaitForServiceState(name_, platform::SERVICE_STOPPED, 10000);
      }
      platform::CloseServiceHandle(service_);
    }
    if (manager_) platform::CloseServiceHandle(manager_);
  }
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  platform::SC_HANDLE Handle() const { return service_; }
  // Clearing the handle makes the destructor skip the service altogether, so it neither closes the
  // handle twice nor ends the process.
  void CloseService() {
    platform::CloseServiceHandle(service_);
    service_ = nullptr;
  }
  platform::SC_HANDLE Manager() const { return manager_; }
  const std::u16string& Name() const { return name_; }
  bool StartAndWaitRunning() {
    return platform::StartServiceW(service_, 0, nullptr) &&
           platform::test::WaitForServiceState(name_, platform::SERVICE_RUNNING, 10000);
  }
  DWORD ProcessId() const {
    // Zeroed first, so a query that fills in nothing gives process id 0.
    platform::SERVICE_STATUS_PROCESS s{};
    DWORD needed = 0;
    platform::QueryServiceStatusEx(service_, platform::SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&s), sizeof s,
                                   &needed);
    return s.dwProcessId;
  }
  std::vector<std::string> Log() const { return ReadLines(root_.HostPath() + "/fake-service.log"); }
  // Matches any part of a line and rereads the file on each call, so lines added meanwhile count.
  bool Logged(const std::string& part) const {
    for (const auto& line : Log())
      if (line.find(part) != std::string::npos) return true;
    return false;
  }

 private:
  const platform::test::TempRoot& root_;
  std::u16string name_;
  platform::SC_HANDLE manager_ = nullptr;
  platform::SC_HANDLE service_ = nullptr;
};

}  // namespace service_test
