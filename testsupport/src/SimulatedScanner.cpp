// Timers are stopped before the unplug so that no engine timer fires into a device being torn down.
#include "testsupport/SimulatedScanner.h"

#include <cstdio>

#include "platform/text.h"

namespace testsupport {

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
