// Handle checks shared by the waits (private to libplatform).
#pragma once

#include <memory>

#include "platform/detail/kernel_object.h"

namespace platform::detail {

// Looks up each handle for a wait; false with ERROR_INVALID_HANDLE (not open, not waitable) or
// ERROR_ACCESS_DENIED (no SYNCHRONIZE) set.
bool ResolveWaitHandles(DWORD count, const HANDLE* handles, std::shared_ptr<KernelObject>* objects);

}  // namespace platform::detail
