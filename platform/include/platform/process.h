// Other processes of the machine: handles that are signalled when the process ends, exit codes,
// starting and ending processes, the process snapshot and the program entry.
#pragma once

#include "platform/base.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/sync.h"

namespace platform {

constexpr DWORD PROCESS_TERMINATE = 0x0001u;
constexpr DWORD PROCESS_QUERY_INFORMATION = 0x0400u;
constexpr DWORD PROCESS_QUERY_LIMITED_INFORMATION = 0x1000u;
constexpr DWORD PROCESS_ALL_ACCESS = 0x001FFFFFu;

// Any live process of the machine (also one that ended and is not yet reaped by its parent).
// access: rights within PROCESS_ALL_ACCESS; inheritHandle FALSE (else ERROR_INVALID_PARAMETER).
// An unknown pid: NULL and ERROR_INVALID_PARAMETER. The handle is signalled once the process has
// ended; waits on it need SYNCHRONIZE.
PLATFORM_API HANDLE OpenProcess(DWORD desiredAccess, BOOL inheritHandle, DWORD processId);

// STILL_ACTIVE while the process runs; then the 32-bit code it recorded (RecordProcessExitCode),
// else, for a child of the caller, its exit status (128 + the signal when a signal ended it), else 1.
// Needs PROCESS_QUERY_INFORMATION or PROCESS_QUERY_LIMITED_INFORMATION (else ERROR_ACCESS_DENIED).
PLATFORM_API BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode);

// Starting programs.
struct STARTUPINFOW {
  DWORD cb;
  LPWSTR lpReserved;
  LPWSTR lpDesktop;
  LPWSTR lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  BYTE* lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
};
using LPSTARTUPINFOW = STARTUPINFOW*;

struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
};
using LPPROCESS_INFORMATION = PROCESS_INFORMATION*;

constexpr DWORD CREATE_NO_WINDOW = 0x08000000u;
constexpr DWORD CREATE_UNICODE_ENVIRONMENT = 0x00000400u;

// Starts a program of the machine root. applicationName (a Windows path) or, when null, the first
// word of commandLine names it; a name without a folder is looked for in the current directory,
// and ".exe" is added when it has no extension. The child's arguments are the words of the Windows
// command line (quotes and backslashes as the C runtime reads them) and GetCommandLineW answers the
// command line itself (the application name when commandLine is null). The child inherits the
// environment block (environment NULL; else a block of "name=value\0" entries ending in "\0",
// with CREATE_UNICODE_ENVIRONMENT), the machine root, the session and the identity, and runs in
// currentDirectory (NULL: the caller's). Supported: processAttributes, threadAttributes null,
// inheritHandles FALSE, flags within CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT (else
// ERROR_INVALID_PARAMETER). A missing program: FALSE and ERROR_FILE_NOT_FOUND (2); a missing
// current directory: ERROR_DIRECTORY (267). processInformation receives a process handle with
// PROCESS_ALL_ACCESS | SYNCHRONIZE (signalled at the end), a thread handle that is signalled at
// the same moment, and the ids. Injectable: ShouldFail("CreateProcessW", <command line>).
PLATFORM_API BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine,
                                 LPSECURITY_ATTRIBUTES processAttributes,
                                 LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles,
                                 DWORD creationFlags, LPVOID environment, LPCWSTR currentDirectory,
                                 LPSTARTUPINFOW startupInfo, LPPROCESS_INFORMATION processInformation);

// The Windows command line of this process (see CreateProcessW); for a program started from Linux,
// its arguments joined with quotes where they hold blanks.
PLATFORM_API LPWSTR GetCommandLineW();

// Ends the process: its handles become signalled and its exit code is `exitCode` (32 bits). Needs
// PROCESS_TERMINATE (else ERROR_ACCESS_DENIED); a process that has ended already: FALSE and
// ERROR_ACCESS_DENIED, as on Windows. Injectable: ShouldFail("TerminateProcess", "<pid>").
PLATFORM_API BOOL TerminateProcess(HANDLE process, UINT exitCode);

// The process snapshot (TH32CS_SNAPPROCESS only; else ERROR_INVALID_PARAMETER): every process of
// the host, szExeFile its executable's file name (for a platform program the Windows base name the
// program was started as). Injectable: ShouldFail("CreateToolhelp32Snapshot").
constexpr DWORD TH32CS_SNAPPROCESS = 0x00000002u;

struct PROCESSENTRY32W {
  DWORD dwSize;
  DWORD cntUsage;
  DWORD th32ProcessID;
  ULONG_PTR th32DefaultHeapID;
  DWORD th32ModuleID;
  DWORD cntThreads;
  DWORD th32ParentProcessID;
  LONG pcPriClassBase;
  DWORD dwFlags;
  WCHAR szExeFile[MAX_PATH];
};

PLATFORM_API HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD processId);
// entry->dwSize must be sizeof(PROCESSENTRY32W) (else ERROR_BAD_LENGTH); past the end: FALSE and
// ERROR_NO_MORE_FILES.
PLATFORM_API BOOL Process32FirstW(HANDLE snapshot, PROCESSENTRY32W* entry);
PLATFORM_API BOOL Process32NextW(HANDLE snapshot, PROCESSENTRY32W* entry);

constexpr DWORD ERROR_BAD_LENGTH = 24;

// The program entry: runs `entry` with the Windows command line and records its 32-bit result
// (RecordProcessExitCode) before the process ends with it. A program's main is
//   int main() { return platform::RunProgram(&wWinMainLike); }
using ProgramEntry = int (*)(LPWSTR commandLine);
PLATFORM_API int RunProgram(ProgramEntry entry);

namespace detail {
// The program's 32-bit exit code, recorded with platformd just before the process ends, so that
// GetExitCodeProcess in other processes reports it (Linux exit statuses hold 8 bits).
PLATFORM_API void RecordProcessExitCode(DWORD exitCode);
}  // namespace detail

}  // namespace platform
