// Other processes of the machine: handles that are signalled when the process ends, exit codes.
#pragma once

#include "platform/base.h"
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

namespace detail {
// The program's 32-bit exit code, recorded with platformd just before the process ends, so that
// GetExitCodeProcess in other processes reports it (Linux exit statuses hold 8 bits).
PLATFORM_API void RecordProcessExitCode(DWORD exitCode);
}  // namespace detail

}  // namespace platform
