// The help extractor library of the maker's common-files folder.
#pragma once

#include "platform/base.h"

namespace outside {

inline constexpr char16_t kHelpExtractorLibrary[] = u"QSNUtils.dll";
inline constexpr char kExtractHelpExport[] = "ExtractHELP";

// Extracts the help from `source` into `destination` (both Windows paths); TRUE on success.
using ExtractHelpProc = platform::BOOL (*)(const char16_t* source, const char16_t* destination);

}  // namespace outside
