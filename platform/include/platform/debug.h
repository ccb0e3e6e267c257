// Debugger output.
//
// There is no debugger here: the text goes to a test capture while one is active
// (platform/test/debug.h), else to stderr when the environment variable PLATFORM_DEBUG_OUTPUT is set
// (to anything but "0"), else nowhere.
#pragma once

#include "platform/base.h"

namespace platform {

PLATFORM_API void OutputDebugStringW(LPCWSTR lpOutputString);

}  // namespace platform
