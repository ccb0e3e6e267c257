// A named event the service shares with every user's processes: everyone may wait on and set it;
// the system and the administrators have full access. The handle is inheritable.
#pragma once

#include "platform/base.h"

// Creates (or opens) the event; the caller owns the handle. Null when creation fails, or when the
// event was made by another account than the administrators, the system or the service's own
// (written to the event log, naming `what` and the account). When the descriptor cannot be built the
// event gets the default security.
platform::HANDLE CreateSharedEvent(platform::BOOL manualReset, platform::LPCWSTR name, const char16_t* what);
