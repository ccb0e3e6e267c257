// Test hooks of calls from other processes: run code as the local-server runtime runs an incoming
// call, with a chosen caller.
#pragma once

#include <functional>

#include "platform/caller_identity.h"

namespace platform::test {

// Runs `work` on this thread as a call from `caller` (GetCallerIdentity answers it; so does
// CoImpersonateClient).
PLATFORM_API void RunAsCaller(const CallerIdentity& caller, const std::function<void()>& work);

}  // namespace platform::test
