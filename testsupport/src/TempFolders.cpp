// Removal ignores errors: a test that ends early may leave the folder half-made or already gone.
#include "testsupport/TempFolders.h"

#include <stdlib.h>

#include <filesystem>
#include <system_error>
#include <vector>

namespace testsupport {

std::string MakeTempFolder(const std::string& prefix) {
  std::string pattern = "/tmp/" + prefix + "-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const char* made = ::mkdtemp(name.data());
  return made != nullptr ? std::string(made) : std::string();
}

void RemoveFolder(const std::string& folder) {
  if (folder.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

}  // namespace testsupport
