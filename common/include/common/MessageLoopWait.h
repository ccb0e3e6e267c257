// A wait on one handle that keeps the thread's messages flowing.
#pragma once

#include "platform/base.h"

// Waits for the handle with the time-out (INFINITE allowed) while dispatching the thread's queued
// messages (posted messages and incoming COM calls). The time spent dispatching counts against the
// time-out; when a burst of messages used it up, the handle gets 50 ms more once, so the wait ends
// at most that and one message's dispatch after its time-out however many messages keep arriving.
// With a time-out of 0 the messages queued are dispatched (for at most 50 ms) and the handle tested.
// Answers WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED.
platform::DWORD WaitWithMessageLoop(platform::HANDLE handle, platform::DWORD timeoutMs);
