// The process-wide module handle of the deliverable (set once at start).
#pragma once

#include <string>

#include "platform/loader.h"

void SetModuleInstance(platform::HMODULE module);

// The stored module's full Windows path (at most 1024 characters); empty when it cannot be read.
std::u16string GetModuleInstancePath();
