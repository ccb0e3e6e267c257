// Localized texts of the scanner's display screens: the language row of the console user's locale,
// colour-mode names, the resolution unit and paper-size names found by a table of page sizes.
#pragma once

#include <string_view>

#include "platform/base.h"

inline constexpr int kDisplayLanguageRows = 8;
inline constexpr int kDisplayModes = 4;  // 0 black and white, 1 grey, 2 colour, 3 automatic colour

struct DisplayLanguage {
  int row = 2;             // 0 to kDisplayLanguageRows - 1
  bool plainText = false;  // the screen's text layout without style codes
};

// The row of the locale's language: same primary language (low byte), for Chinese the whole 16-bit
// identifier; French (row 2) when no row matches.
DisplayLanguage DisplayLanguageOf(platform::DWORD localeId);

// Texts of a language row; a row outside the table is taken as the fallback row 2, a mode outside
// the table as mode 0.
std::u16string_view DisplayModeName(int row, int mode);
std::u16string_view DisplayResolutionUnit(int row);

// The name of a page of width x height thousandths of an inch: an exact match of the inch sizes, or
// the millimetre sizes within 1 mm; the custom-size name when nothing matches. Names are those of the
// language row.
std::u16string_view PaperSizeName(platform::LONG width, platform::LONG height, int row);
// The name for automatic size detection.
std::u16string_view AutoPaperSizeName(int row);
