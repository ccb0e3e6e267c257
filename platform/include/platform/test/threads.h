// Test hooks for threads: reaching the paths that terminate a thread that stopped responding.
#pragma once

#include "platform/base.h"

namespace platform::test {

// The thread (by id) blocks in its next platform wait instead of waiting, until it is terminated.
// False when no such live thread is known to the platform.
PLATFORM_API BOOL MakeThreadUnresponsive(DWORD threadId);

// The next `count` threads made by CreateThread stop responding: before running their start
// routine when `atStart`, else in their first platform wait.
PLATFORM_API void MakeNextThreadsUnresponsive(int count, bool atStart);

// Drops the rules above for threads not yet affected.
PLATFORM_API void ClearUnresponsiveThreads();

// How many threads are parked (terminated while running, or blocked by the rules above).
PLATFORM_API int ParkedThreadCount();

}  // namespace platform::test
