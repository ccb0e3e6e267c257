// The words of the driver's image metadata and the numbers a raster-block descriptor holds for them.
// Comparisons are exact and case-sensitive over the whole text.
#pragma once

#include <string_view>

#include "platform/base.h"

namespace rasterwords {

// "None" 0, "JPG" 1, "Group4" 2, other -1.
platform::LONG Compression(std::u16string_view word);
// "RGB" 0, "BGR" 1, "SingleChannel" 2, other -1.
platform::LONG Pixels(std::u16string_view word);
// "Pixel" 0, "Line" 1, other 2.
platform::LONG Interleave(std::u16string_view word);
// "TopDown" 0, "BottomUp" 1, other -1.
platform::LONG LineOrder(std::u16string_view word);
// "LeftRight" 0, "RightLeft" 1, other -1.
platform::LONG PixelOrder(std::u16string_view word);
// "BlackIsZero" 0, "WhiteIsZero" 1, other -1.
platform::LONG PixelGender(std::u16string_view word);
// "MSBFirst" 0, "LSBFirst" 1, other -1.
platform::LONG BitOrder(std::u16string_view word);
// "Front" 0, "Back" 1, "Both" 2, other -1.
platform::LONG Side(std::u16string_view word);

constexpr platform::LONG kSideBoth = 2;

}  // namespace rasterwords
