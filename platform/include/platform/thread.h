// Threads: creation, exit codes, termination, ids.
#pragma once

#include "platform/base.h"
#include "platform/sync.h"

namespace platform {

using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID parameter);

constexpr DWORD THREAD_ALL_ACCESS = 0x001FFFFFu;

// attributes null, stackSize 0 and flags 0 only (else ERROR_INVALID_PARAMETER). The handle is
// signalled when the thread ends; *threadId (optional) is the 32-bit id GetCurrentThreadId
// answers on the new thread.
PLATFORM_API HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize,
                                 LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD flags,
                                 DWORD* threadId);

// STILL_ACTIVE while the thread runs, then its result (or the code given to TerminateThread).
PLATFORM_API BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);

// The handle becomes signalled with `exitCode` at once. The thread itself is parked: it never
// returns from the platform call it is in, nor from any later one, and keeps the locks it holds.
// A thread that already ended keeps its exit code (the call still succeeds).
PLATFORM_API BOOL TerminateThread(HANDLE thread, DWORD exitCode);

PLATFORM_API DWORD GetCurrentThreadId();
PLATFORM_API DWORD GetCurrentProcessId();

// The pseudo handle of the calling process (for DuplicateHandle); closing it does nothing.
PLATFORM_API HANDLE GetCurrentProcess();

}  // namespace platform

namespace platform::detail {

// Platform calls that do not wait call this first, so a terminated thread never gets past one.
PLATFORM_API void EnterPlatformCall();
// Platform calls that would block (waits, Sleep) call this first: it also parks a thread a test
// made unresponsive, until it is terminated.
PLATFORM_API void EnterPlatformWait();

}  // namespace platform::detail
