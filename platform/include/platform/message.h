// Per-thread message queues and pumping waits.
//
// A thread gets its queue on its first message call (or EnsureThreadMessageQueue). There are no
// windows: every message is a thread message, except the task messages PostThreadTask queues,
// whose DispatchMessageW runs the task (the COM runtime delivers calls to apartment threads so).
#pragma once

#include <functional>

#include "platform/base.h"

namespace platform {

struct HWND__;
using HWND = HWND__*;

struct POINT {
  LONG x;
  LONG y;
};

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};
using LPMSG = MSG*;

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_USER = 0x0400;

constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;

constexpr DWORD QS_ALLINPUT = 0x04FFu;
constexpr DWORD MWMO_INPUTAVAILABLE = 0x0004u;

// To a thread without a queue: FALSE with ERROR_INVALID_THREAD_ID.
PLATFORM_API BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);

// hwnd null and both filters 0 only (else ERROR_INVALID_PARAMETER). Every call counts as the
// thread looking at its queue (see MsgWaitForMultipleObjects).
PLATFORM_API BOOL PeekMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT remove);
// Waits for a message; 0 for WM_QUIT, -1 with the last error on bad arguments, else nonzero.
PLATFORM_API BOOL GetMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax);
// Runs the task of a task message (once); a thread message goes nowhere. Answers 0.
PLATFORM_API LRESULT DispatchMessageW(const MSG* msg);
// Nothing to translate without a keyboard: answers FALSE.
PLATFORM_API BOOL TranslateMessage(const MSG* msg);

// Waits for a handle (waitAll FALSE) or input (wakeMask QS_ALLINPUT): WAIT_OBJECT_0 + i for the
// lowest signalled handle, WAIT_OBJECT_0 + count for input, WAIT_TIMEOUT or WAIT_FAILED. Input
// counts only when it arrived after the thread last looked at its queue (PeekMessageW or
// GetMessageW); the Ex form with MWMO_INPUTAVAILABLE counts any queued input. count < 64.
PLATFORM_API DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                             DWORD milliseconds, DWORD wakeMask);
// flags: 0 or MWMO_INPUTAVAILABLE.
PLATFORM_API DWORD MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles,
                                               DWORD milliseconds, DWORD wakeMask, DWORD flags);

// Queues a message whose DispatchMessageW on that thread runs `task`; fails like
// PostThreadMessageW. A task never dispatched is dropped with the thread's queue.
PLATFORM_API BOOL PostThreadTask(DWORD threadId, std::function<void()> task);

// Makes the calling thread's queue exist (STA initialisation), so that posts to it succeed.
PLATFORM_API void EnsureThreadMessageQueue();

}  // namespace platform
