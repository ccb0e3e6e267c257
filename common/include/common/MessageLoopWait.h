// A wait on one handle that keeps the thread's messages flowing.
#pragma once

#include "platform/base.h"

// Waits for the handle with the time-out (INFINITE allowed) while dispatching the thread's queued
// messages (posted messages and incoming COM calls). The time spent dispatching counts against the
// time-out, but after each burst of messages the handle gets at least 50 ms more, so a thread that
// keeps receiving messages can wait longer than its time-out. Answers WAIT_OBJECT_0, WAIT_TIMEOUT or
// WAIT_FAILED.
platform::DWORD WaitWithMessageLoop(platform::HANDLE handle, platform::DWORD timeoutMs);
