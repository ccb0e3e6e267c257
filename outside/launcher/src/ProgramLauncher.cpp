/*
 * Starts and ends programs by process id and answers the SID of the console session's user. Each
 * method gives a forced failure precedence, then checks its arguments, and only after that calls
 * the system; failures come back as HRESULTs. The object keeps no state between calls, so a caller
 * holds on to the id from LaunchProgram and passes it to EndProgram with the program's name.
 */
#include "ProgramLauncher.h"

#include <string>

#include "platform/faults.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/test/system.h"
#include "platform/text.h"

using namespace platform;

namespace launcher {
namespace {

std::u16string_view View(BSTR text) {
  return text ? std::u16string_view(text, SysStringLen(text)) : std::u16string_view();
}

// Must run straight after the failing call, before another call replaces the thread's error. Zero
// becomes E_FAIL because HRESULT_FROM_WIN32(0) is S_OK and would read as success.
HRESULT LastError() {
  DWORD error = GetLastError();
  return error == 0 ? E_FAIL : HRESULT_FROM_WIN32(error);
}

bool Forced(const char* operation, std::u16string_view argument, HRESULT* hr) {
  DWORD error = 0;
  if (!detail::ShouldFail(operation, argument, &error)) return false;
  // The forced code may be an HRESULT or a Win32 error: 0x80004005 is negative as an HRESULT and
  // passes unchanged, while 5 is wrapped to 0x80070005.
  auto asHresult = static_cast<HRESULT>(error);
  *hr = FAILED(asHresult) ? asHresult : HRESULT_FROM_WIN32(error == 0 ? ERROR_GEN_FAILURE : error);
  return true;
}

std::u16string_view FileName(std::u16string_view path) {
  size_t slash = path.find_last_of(u"\\/");
  return slash == std::u16string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

HRESULT ProgramLauncher::LaunchProgram(BSTR commandLine, ULONG* processId) {
  if (processId == nullptr) return E_POINTER;
  *processId = 0;
  HRESULT hr;
  if (Forced("ProgramLauncher.LaunchProgram", View(commandLine), &hr)) return hr;
  if (View(commandLine).empty()) return E_INVALIDARG;
  // CreateProcessW may write into its command line buffer, so it gets a private copy, not the
  // caller's BSTR.
  std::u16string line(View(commandLine));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
    return LastError();
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  *processId = info.dwProcessId;
  return S_OK;
}

HRESULT ProgramLauncher::EndProgram(BSTR programName, ULONG processId) {
  HRESULT hr;
  if (Forced("ProgramLauncher.EndProgram", View(programName), &hr)) return hr;
  // A full path is cut to its file name, as the snapshot entry's is below; a path ending in a
  // slash leaves nothing and is refused.
  std::u16string_view wanted = FileName(View(programName));
  if (wanted.empty() || processId == 0) return E_INVALIDARG;

  // Only the program the caller names is ended: a reused id belongs to someone else.
  UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return LastError();
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  bool found = false;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ProcessID == processId) {
      found = true;
      break;
    }
  }
  if (!found) return HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER);
  if (!EqualsNoCase(FileName(entry.szExeFile), wanted)) return E_INVALIDARG;
  UniqueHandle process(OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
  if (!process) return LastError();
  if (!TerminateProcess(process.get(), 0)) return LastError();
  return S_OK;
}

HRESULT ProgramLauncher::GetValue(BSTR name, BSTR* value) {
  if (value == nullptr) return E_POINTER;
  *value = nullptr;
  HRESULT hr;
  if (Forced("ProgramLauncher.GetValue", View(name), &hr)) return hr;
  if (View(name) != outside::kLauncherUserSid) return E_INVALIDARG;
  DWORD console = WTSGetActiveConsoleSessionId();
  std::u16string user, sid;
  if (console == NO_CONSOLE_SESSION || !test::GetSession(console, &user, &sid) || user.empty() || sid.empty()) {
    return E_FAIL;
  }
  *value = SysAllocStringLen(sid.data(), static_cast<UINT>(sid.size()));
  return *value ? S_OK : E_OUTOFMEMORY;
}

}  // namespace launcher
