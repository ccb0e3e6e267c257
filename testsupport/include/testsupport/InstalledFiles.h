// Built files (the deliverables and their doubles) put into a test's machine root at the Windows
// path the install step or the test gives them, and a library loaded from there as the service
// loads the driver library.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/loader.h"
#include "platform/test/root.h"

namespace testsupport {

// Where the install step puts the driver library.
inline constexpr char16_t kDriverLibraryPath[] = u"C:\\Program Files\\Zendrel\\TT35\\TT35LD.dll";

// The folder of the running test program, where the build puts the libraries the program loads.
std::filesystem::path TestProgramFolder();

// Copies `built` into `root` at `windowsPath`, making the folders and replacing an older copy.
void InstallFile(const platform::test::TempRoot& root, const std::filesystem::path& built,
                 std::u16string_view windowsPath);

// Installs `builtName` from the test program's folder at `windowsPath` and loads it from there; null
// when it does not load (GetLastError says why). The library is not released.
platform::HMODULE InstallAndLoad(const platform::test::TempRoot& root, const std::string& builtName,
                                 std::u16string_view windowsPath);

}  // namespace testsupport
