// The installed source of named events and semaphores (private to libplatform).
#pragma once

#include "platform/detail/kernel_object.h"

namespace platform::detail {

// Null until the platformd client installs itself.
NamedObjectProvider* InstalledNamedObjectProvider();

}  // namespace platform::detail
