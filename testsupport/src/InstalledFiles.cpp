// The library is loaded by its Windows path, so the loader resolves it through the machine root as
// it does for the service, not from the host's build folder.
#include "testsupport/InstalledFiles.h"

namespace testsupport {

std::filesystem::path TestProgramFolder() { return std::filesystem::read_symlink("/proc/self/exe").parent_path(); }

void InstallFile(const platform::test::TempRoot& root, const std::filesystem::path& built,
                 std::u16string_view windowsPath) {
  const std::filesystem::path target = root.HostPathOf(windowsPath);
  std::filesystem::create_directories(target.parent_path());
  std::filesystem::copy_file(built, target, std::filesystem::copy_options::overwrite_existing);
}

platform::HMODULE InstallAndLoad(const platform::test::TempRoot& root, const std::string& builtName,
                                 std::u16string_view windowsPath) {
  InstallFile(root, TestProgramFolder() / builtName, windowsPath);
  return platform::LoadLibraryW(std::u16string(windowsPath).c_str());
}

}  // namespace testsupport
