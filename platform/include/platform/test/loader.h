// Test hooks of the loader: missing system pseudo-modules and functions.
#pragma once

#include <string_view>

#include "platform/base.h"

namespace platform::test {

// A missing pseudo-module fails LoadLibraryW and GetModuleHandleW with ERROR_MOD_NOT_FOUND.
PLATFORM_API void SetSystemModuleMissing(std::u16string_view module, bool missing);
// A missing function fails GetProcAddress with ERROR_PROC_NOT_FOUND.
PLATFORM_API void SetSystemExportMissing(std::u16string_view module, std::string_view function, bool missing);
// Every pseudo-module and function present again.
PLATFORM_API void ResetSystemModules();

// The load count of a module LoadLibraryW loaded (0 when it is not loaded through it).
PLATFORM_API int ModuleLoadCount(void* module);

}  // namespace platform::test
