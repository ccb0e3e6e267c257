// Process-wide state of the sink thread that the sink itself consults.
#pragma once

#include <mutex>

namespace diagsink {

// The global sink lock: publishing, withdrawing and the event handling. It lives for the process, so
// an event that arrives while the sink is being stopped never meets a deleted lock.
std::recursive_mutex& GlobalSinkLock();

// True while the stop event and the sink thread exist.
bool SinkThreadRunning();

}  // namespace diagsink
