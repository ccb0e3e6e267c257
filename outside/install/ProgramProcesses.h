// The processes that run a program file of the machine root, found by their executables: what
// really runs, whatever the service manager of the root's current daemon knows of it.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "platform/base.h"

namespace install {

// Ids of the processes whose executable is the file at `windowsPath`.
std::vector<platform::DWORD> ProcessesRunning(const std::u16string& windowsPath);

// Waits (bounded) until no process runs the file; the ids still running at the end.
std::vector<platform::DWORD> AwaitProcessesGone(const std::u16string& windowsPath, std::chrono::milliseconds timeout);

}  // namespace install
