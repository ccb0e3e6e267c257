// A simulated scanner for a test, in a temporary folder of its own that holds its USB socket and
// its state files: made from a profile, plugged into the machine root the test runs in by the
// test, and at the end stopped, unplugged and its folder removed.
#pragma once

#include <memory>
#include <string>

#include "enginesim/SimulatedScanner.h"
#include "testsupport/TempFolders.h"

namespace testsupport {

// A scanner of `profile` whose USB socket is "<folder>/dev.usb" and whose state lives in `folder`.
std::unique_ptr<enginesim::SimulatedScanner> MakeScanner(const enginesim::Profile& profile, const std::string& folder);
// Stops its timers, unplugs it when it is plugged and destroys it; nothing when there is none.
void EndScanner(std::unique_ptr<enginesim::SimulatedScanner>& scanner);

// The event the service keeps set while it knows the scanner of `profile` present.
std::u16string DeviceOnlineEventName(const enginesim::Profile& profile);

}  // namespace testsupport
