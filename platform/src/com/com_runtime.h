// Internal glue between the parts of the COM runtime.
#pragma once

#include <string>

#include "platform/com.h"

namespace platform::detail {

// True when the calling thread has entered an apartment.
bool ApartmentEntered();

// The installed local-server seams (copied, so callers need no lock).
LocalServerSeams CurrentSeams();

// "{XXXXXXXX-...}" upper case.
std::u16string GuidText(REFGUID guid);

// The process's global interface table (never destroyed).
IGlobalInterfaceTable* GlobalInterfaceTableObject();
// Releases every entry of the global interface table.
void ResetGlobalInterfaceTable();

}  // namespace platform::detail
