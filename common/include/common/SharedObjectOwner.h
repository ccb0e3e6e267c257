// A named event or semaphore shared between processes is used only when an account that may be
// trusted with it made it: the Administrators, LocalSystem or this process's own account. Another
// account that made the name first would hold its state (a semaphore never released, an event set
// or reset at will).
#pragma once

#include <string>

#include "platform/base.h"

namespace common {

// True when a trusted account made the object; else false with *holder naming the account that did
// ("name (SID)", or the SID alone when it has no name, or why the owner could not be read).
bool MadeByTrustedAccount(platform::HANDLE object, std::u16string* holder);

// Takes a handle from a create or open of `name` (null passes through): kept when a trusted account
// made the object; else closed, written to the event log under `source` ("The <what> <name> was made
// by another account before it: <holder>") and answered null with ERROR_ACCESS_DENIED.
platform::HANDLE TakeSharedObject(platform::HANDLE object, const char16_t* what, const std::u16string& name,
                                  const char16_t* source);

}  // namespace common
