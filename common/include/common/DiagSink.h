// The process's diagnostics sink thread: it creates the sink in the multithreaded apartment, publishes
// it as the process's log object (GetProcessLogObjectPtr), keeps it until told to stop and withdraws
// it. Without the configuration component nothing is published and the thread ends at once.
#pragma once

#include "platform/base.h"

// Starts the sink thread once per process and returns when the thread has published the sink, given
// up publishing, or ended. Safe from any thread at any time (one process-wide lock around start and
// stop); the starting thread's messages are dispatched while it waits.
void StartDiagSink(platform::LPCWSTR maker, platform::LPCWSTR application);

// Stops the sink thread (at most 10000 ms, then it is terminated with exit code 0xBAADBAAD) and frees
// the process-wide state. Nothing happens when no sink was started.
void StopDiagSink();
