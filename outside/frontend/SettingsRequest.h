// The settings document a scan of the feeder sends with control code 8.
#pragma once

#include <string>

namespace frontend {

// Colour at `dpi` from the feeder, front and (duplex) back, as JPEG or as raster lines. Every list
// the request passes through names its chosen items, so no list falls back to its defaults.
std::u16string FeederSettingsRequest(int dpi, bool duplex, bool jpeg);

}  // namespace frontend
