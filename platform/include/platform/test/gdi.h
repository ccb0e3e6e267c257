// Test hooks of GDI: the stand-in's own font metrics (to compute where text lands), the font files
// added privately, and pixels of any bitmap.
#pragma once

#include <string>
#include <vector>

#include "platform/gdi.h"

namespace platform::test {

struct FontInfo {
  std::string file;  // host path of the font file the face name mapped to
  int ascent = 0;
  int descent = 0;   // cell height = ascent + descent
  int avgCharWidth = 0;
  int underlineTop = 0;  // first underline row below the cell top
  int underlineHeight = 0;
};

PLATFORM_API bool GetFontInfo(HFONT font, FontInfo* info);
// Windows paths of the fonts added with FR_PRIVATE and not yet removed, in order.
PLATFORM_API std::vector<std::u16string> PrivateFontFiles();
// The colour at (x, y), rows counted from the top; CLR_INVALID outside or for no bitmap.
PLATFORM_API COLORREF BitmapPixel(HBITMAP bitmap, int x, int y);

}  // namespace platform::test
