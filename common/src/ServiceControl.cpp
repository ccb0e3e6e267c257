/*
 * Stops a Windows service and logs its progress to a fixed file. StopService checks that the
 * service is registered, opens it through the service control manager, sends the stop request and
 * polls the state about once a second. If the service has not settled within kStopTimeoutMs,
 * KillTheProcess ends the process behind it, after trying to enable the debug privilege through
 * SetThePrivilege. The two name functions turn numeric states and start types into log text.
 */
#include "common/ServiceControl.h"

#include <cstdarg>
#include <ctime>
#include <string>
#include <vector>

#include "common/FormatC.h"
#include "common/MessageLoopWait.h"
#include "platform/files.h"
#include "platform/format.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/service.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "platform/time.h"

using namespace platform;

namespace {

constexpr char16_t kLogPath[] = u"C:\\Log\\CoInstaller.log";
constexpr char16_t kServicesKey[] = u"SYSTEM\\CurrentControlSet\\services\\";
constexpr DWORD kStopTimeoutMs = 15000;
constexpr DWORD kPollMs = 1000;

std::u16string TimeAndIds() {
  LONGLONG now = _time64(nullptr);
  std::tm local{};
  if (_localtime64_s(&local, &now) != 0) local = std::tm{};
  // No real date has day 0, so 0 marks a failed conversion and the date prints as zeros. Otherwise
  // tm_year counts from 1900 and tm_mon from 0: 124 and 0 print as 2024/01.
  const bool known = local.tm_mday != 0;
  // The clock is read in whole seconds: the milliseconds field is always 0.
  return FormatStringC(u"%d/%02d/%02d %02d:%02d:%02d:%03d PID:%08X TID:%08X ", known ? local.tm_year + 1900 : 0,
                       known ? local.tm_mon + 1 : 0, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, 0,
                       GetCurrentProcessId(), GetCurrentThreadId());
}

// Every service-control handle is closed on every path.
struct ServiceHandle {
  SC_HANDLE h = nullptr;
  ~ServiceHandle() {
    if (h) CloseServiceHandle(h);
  }
};

}  // namespace

// Opens, appends and closes the file on each call, so no handle is held between lines. Callers can
// pass GetLastError() as an argument because it is read before the body runs; afterwards the
// thread's last error may have changed.
void WriteCoInstallerLog(LPCWSTR format, ...) {
  va_list args;
  va_start(args, format);
  std::u16string message = FormatVC(format, args);
  va_end(args);
  std::u16string line = TimeAndIds() + message;
  // Exactly CR LF: the text goes out as code-page bytes through a binary stream.
  std::string bytes = ToAnsi(line) + "\r\n";
  StreamFile file;
  if (!file.Open(kLogPath, u"ab")) return;  // no folder, no log
  file.WriteBytes(bytes.data(), bytes.size());
  file.Close();
}

bool SetThePrivilege(HANDLE token, bool enable, LUID privilege) {
  TOKEN_PRIVILEGES tp{};
  tp.PrivilegeCount = 1;
  tp.Privileges[0].Luid = privilege;
  tp.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
  if (!AdjustTokenPrivileges(token, FALSE, &tp, sizeof tp, nullptr, nullptr)) {
    WriteCoInstallerLog(u"SetThePrivilege: AdjustTokenPrivilegeValue failed because 0x%08X", GetLastError());
    return false;
  }
  // AdjustTokenPrivileges reports success even when the token does not hold the privilege. Only
  // the last error shows that, so nothing may run between the two calls.
  return GetLastError() != ERROR_NOT_ALL_ASSIGNED;
}

// Ends a process by id, and still tries when the debug privilege could not be enabled, since that
// is needed only for processes the caller may not otherwise open. Failures are only logged.
void KillTheProcess(DWORD processId) {
  HANDLE token = nullptr;
  const DWORD access = TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY;
  if (!OpenThreadToken(GetCurrentThread(), access, FALSE, &token)) {
    DWORD error = GetLastError();
    // A thread that is not impersonating has no token of its own. ImpersonateSelf gives it a copy
    // of the process token, so the privilege is changed for this thread and not for the whole
    // process.
    if (error == ERROR_NO_TOKEN) {
      if (!ImpersonateSelf(SecurityImpersonation)) {
        WriteCoInstallerLog(u"KillTheProcess Impersonation failed with 0x%08X", GetLastError());
      } else if (!OpenThreadToken(GetCurrentThread(), access, FALSE, &token)) {
        WriteCoInstallerLog(u"KillTheProcess Impersonation succeeded but open thread token still failed 0x%08X",
                            GetLastError());
      }
    } else {
      WriteCoInstallerLog(u"KillTheProcess Open thread token failed with 0x%08X", error);
    }
  }

  bool enabled = false;
  if (token) {
    LUID luid{};
    if (!LookupPrivilegeValueW(nullptr, SE_DEBUG_NAME, &luid)) {
      WriteCoInstallerLog(u"SetThePrivilege: LookupPrivilegeValue failed because 0x%08X", GetLastError());
    } else {
      enabled = SetThePrivilege(token, true, luid);
    }
    if (!enabled) WriteCoInstallerLog(u"KillTheProcess Set debug privilege failed with 0x%08X", GetLastError());
  }

  HANDLE process = OpenProcess(PROCESS_ALL_ACCESS, FALSE, processId);
  if (!process) {
    WriteCoInstallerLog(u"KillTheProcess Open Process failed with 0x%08X", GetLastError());
  } else {
    if (TerminateProcess(process, 0xFFFFFFFFu))
      WriteCoInstallerLog(u"KillTheProcess Terminate Process successful.");
    else
      WriteCoInstallerLog(u"KillTheProcess Terminate Process failed with 0x%08X", GetLastError());
    // Termination has only been requested at this point; the process may take a moment longer to
    // disappear.
    CloseHandle(process);
  }

  // The privilege is switched off again only if it was switched on above, and this must happen
  // before the token is closed.
  if (enabled) {
    LUID luid{};
    if (!LookupPrivilegeValueW(nullptr, SE_DEBUG_NAME, &luid))
      WriteCoInstallerLog(u"SetThePrivilege: LookupPrivilegeValue failed because 0x%08X", GetLastError());
    else
      SetThePrivilege(token, false, luid);
  }
  if (token) CloseHandle(token);
}

// Looks for the service's registry key instead of asking the service control manager, so no
// manager handle is needed.
bool IsServiceInstalled(LPCWSTR serviceName) {
  std::u16string path = kServicesKey + std::u16string(serviceName ? serviceName : u"");
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
    RegCloseKey(key);
    return true;
  }
  WriteCoInstallerLog(u"The service %s is not installed", serviceName);
  return false;
}

// Returns true only if the last state read was SERVICE_STOPPED. A service that had to be killed
// therefore gives false, because its state is not read again afterwards.
bool StopService(LPCWSTR serviceName) {
  WriteCoInstallerLog(u"Attempt to stop service %s", serviceName);
  if (!IsServiceInstalled(serviceName)) return false;
  // Declared before the service handle, so it is destroyed after it: the service closes first,
  // then the manager.
  ServiceHandle manager{OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)};
  if (!manager.h) {
    WriteCoInstallerLog(u"Failed to open service manager with error %08X", GetLastError());
    return false;
  }
  ServiceHandle service{OpenServiceW(manager.h, serviceName, SERVICE_ALL_ACCESS)};
  if (!service.h) {
    WriteCoInstallerLog(u"Failed to open Service %s with error %08X", serviceName, GetLastError());
    return false;
  }

  DWORD needed = 0;
  // The first call, with no buffer, is expected to fail and report the size needed. This block
  // only feeds the log, and a failure here does not hold up the stop.
  if (!QueryServiceConfigW(service.h, nullptr, 0, &needed) && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
    // The structure and the strings it points to share this buffer. 64-bit elements give it
    // suitable alignment, and the extra one covers the rounding: 300 bytes need 300 / 8 + 1 = 38
    // elements, or 304 bytes.
    std::vector<std::uint64_t> buffer(needed / sizeof(std::uint64_t) + 1);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (QueryServiceConfigW(service.h, config, static_cast<DWORD>(buffer.size() * sizeof(std::uint64_t)), &needed))
      WriteCoInstallerLog(u"StopService QueryServiceConfig %s ServiceType: %s", serviceName,
                          ServiceStartTypeName(config->dwStartType).c_str());
  }

  SERVICE_STATUS stopStatus{};
  ControlService(service.h, SERVICE_CONTROL_STOP, &stopStatus);  // its answer is read by polling
  const DWORD start = GetTickCount();

  // Stays 0, which is no service state, if the very first query fails; the function then returns
  // false.
  DWORD state = 0;
  // This form of the status also carries the process id, which the timeout branch needs.
  SERVICE_STATUS_PROCESS status{};
  while (QueryServiceStatusEx(service.h, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                              &needed)) {
    state = status.dwCurrentState;
    // Unsigned subtraction stays right when the tick counter wraps to 0 during the wait.
    const DWORD elapsed = GetTickCount() - start;
    WriteCoInstallerLog(u"StopService-QueryServiceStatusEx: %s state: %s (dwCurrent-dwStart):%i dwTimeOut:%i",
                        serviceName, ServiceStateName(state).c_str(), static_cast<int>(elapsed),
                        static_cast<int>(kStopTimeoutMs));
    if (elapsed >= kStopTimeoutMs) {
      WriteCoInstallerLog(u"StopService %s  TimeOut", serviceName);
      KillTheProcess(status.dwProcessId);
      break;
    }
    // The states from START_PENDING (2) to PAUSE_PENDING (6) keep the loop going. RUNNING (4) is
    // among them, as the service may not have reacted to the request yet. STOPPED (1) and PAUSED
    // (7) end it.
    if (state < SERVICE_START_PENDING || state > SERVICE_PAUSE_PENDING) break;
    // A fresh event nobody sets: the wait only lets the thread's messages flow for a second.
    UniqueHandle idle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    WaitWithMessageLoop(idle.get(), kPollMs);
  }
  WriteCoInstallerLog(u"StopService-QueryServiceStatusEx: %s state: %s", serviceName,
                      ServiceStateName(state).c_str());
  return state == SERVICE_STOPPED;
}

// Puts the number after the name in eight hex digits: state 4 gives "SERVICE_RUNNING 00000004". An
// unknown value keeps its number, so the log still shows what was received.
std::u16string ServiceStateName(DWORD state) {
  switch (state) {
    case SERVICE_STOPPED:
      return FormatStringC(u"SERVICE_STOPPED %08X", state);
    case SERVICE_START_PENDING:
      return FormatStringC(u"SERVICE_START_PENDING %08X", state);
    case SERVICE_STOP_PENDING:
      return FormatStringC(u"SERVICE_STOP_PENDING %08X", state);
    case SERVICE_RUNNING:
      return FormatStringC(u"SERVICE_RUNNING %08X", state);
    case SERVICE_CONTINUE_PENDING:
      return FormatStringC(u"SERVICE_CONTINUE_PENDING %08X", state);
    case SERVICE_PAUSE_PENDING:
      return FormatStringC(u"SERVICE_PAUSE_PENDING %08X", state);
    case SERVICE_PAUSED:
      return FormatStringC(u"SERVICE_PAUSED %08X", state);
    default:
      return FormatStringC(u"Undefine %08X", state);
  }
}

// Uses the same layout for start types: 3 gives "SERVICE_DEMAND_START 00000003".
std::u16string ServiceStartTypeName(DWORD startType) {
  switch (startType) {
    case SERVICE_BOOT_START:
      return FormatStringC(u"SERVICE_BOOT_START %08X", startType);
    case SERVICE_SYSTEM_START:
      return FormatStringC(u"SERVICE_SYSTEM_START %08X", startType);
    case SERVICE_AUTO_START:
      return FormatStringC(u"SERVICE_AUTO_START %08X", startType);
    case SERVICE_DEMAND_START:
      return FormatStringC(u"SERVICE_DEMAND_START %08X", startType);
    case SERVICE_DISABLED:
      return FormatStringC(u"SERVICE_DISABLED %08X", startType);
    default:
      return FormatStringC(u"Undefine %08X", startType);
  }
}
