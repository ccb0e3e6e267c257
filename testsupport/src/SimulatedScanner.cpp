// Timers are stopped before the unplug so that no engine timer fires into a device being torn down.
#include "testsupport/SimulatedScanner.h"

#include <stdlib.h>

#include <cstdio>

#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/text.h"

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

std::unique_ptr<enginesim::SimulatedScanner> MakeScanner(const enginesim::Profile& profile, const std::string& folder) {
  return std::make_unique<enginesim::SimulatedScanner>(profile, folder + "/dev.usb", folder);
}

void EndScanner(std::unique_ptr<enginesim::SimulatedScanner>& scanner) {
  if (!scanner) return;
  scanner->GetEngine().StopTimers();
  if (scanner->Plugged()) scanner->Unplug();
  scanner.reset();
}

std::u16string DeviceOnlineEventName(const enginesim::Profile& profile) {
  char name[96];
  std::snprintf(name, sizeof name, "Global\\QSN_VID_%04X_PID_%04X#%s_ON", profile.vendorId, profile.productId,
                profile.serial.c_str());
  return platform::FromUtf8(name);
}

}  // namespace testsupport
