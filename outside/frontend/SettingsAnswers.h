// What the scanner's settings documents answer the front end: the values a setting offers (from
// the supported settings) and what became of each setting it asked for (from the current settings
// after the request).
#pragma once

#include <string>
#include <vector>

#include "SettingsRequest.h"

namespace frontend {

// The resolutions the chosen colour mode's front stream offers, as the supported-settings document
// lists them ("100", "150", ...); empty when the document names none.
std::vector<std::string> OfferedResolutions(const std::u16string& supported, ColourMode mode);

// One line per setting of `asked` that the current-settings document holds another value for, as
// "resolution 250 dpi became 300 dpi". Settings the document does not name are left out.
std::vector<std::string> Adjustments(const ScanSettings& asked, const std::u16string& current);

}  // namespace frontend
