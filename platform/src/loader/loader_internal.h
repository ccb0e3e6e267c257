// Loader internals shared by the loader, resources and version files.
#pragma once

#include <string>
#include <string_view>

#include "platform/loader.h"

namespace platform::loader {

// Resolves a library name as LoadLibraryW does (bare names through the search order) to a host path.
// False when no file is found.
bool ResolveLibraryFile(std::u16string_view name, std::string* hostPath);

// The executable's module handle and its path as it was started (host form, absolute, links kept).
HMODULE ExecutableModule();
const std::string& ExecutableHostPath();

// The pseudo-module of that file name, or NULL (also when a test made it missing).
HMODULE FindPseudoModule(std::u16string_view fileName);
bool IsPseudoModule(HMODULE module);
bool IsPseudoModuleName(std::u16string_view fileName);
// Its exports; NULL with *missing set when absent or made missing.
FARPROC PseudoModuleExport(HMODULE module, std::string_view name);
// Its file name ("kernel32.dll" ...).
std::u16string PseudoModuleName(HMODULE module);

// The file name part of a path (after the last "\" or "/").
std::u16string_view FileNamePart(std::u16string_view path);

}  // namespace platform::loader
