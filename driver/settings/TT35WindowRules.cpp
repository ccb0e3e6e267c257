/*
 * Adjusts a finished descriptor in a local copy: first the change of black-and-white to compressed
 * gray, then the line cap. The order matters because the line multiple of the cap depends on the
 * compression type that the first step may have set.
 */
#include "TT35WindowRules.h"

#include <cstring>

#include "WindowRecords.h"

using platform::BYTE;
using platform::DWORD;
using platform::LONG;
using platform::LONGLONG;

namespace {

constexpr LONG kCappedMargin = 20;

}  // namespace

DWORD TT35MaxLinesPerSide(DWORD resolution) {
  if (resolution < 300) return resolution * 240;
  if (resolution == 300) return 65400;
  return resolution * 59;
}

void ApplyTT35WindowRules(BYTE (&descriptor)[kWindowDescriptorSize], const CorvexInq& inquiry,
                          const WindowConstants& constants, LONG& topMargin, LONG& bottomMargin) {
  WindowDescription w{};
  BYTE* bytes = reinterpret_cast<BYTE*>(&w) + corvex::kWindowHeaderSize;
  std::memcpy(bytes, descriptor, kWindowDescriptorSize);
  const LONGLONG xRes = w.XRes;
  const LONGLONG yRes = w.YRes;
  const bool twoSided = (w.SetCapEx1 & 0x10) != 0;

  if (w.ImageComp == 0 && xRes > 0) {
    w.ImageComp = 2;
    w.BitsPerChannel = 8;
    w.CompressArg = 4;
    bytes[window_offset::kJpegQuality] = constants.jpegQualityHigh;
    // The fixed-length flag must be read before it is cleared: for JPEG that form is expressed by
    // type 3 instead of the flag.
    w.CompressType = w.Reserved2[0] == 1 ? 3 : 2;
    w.Reserved2[0] = 0;
    // Width is in 1/1200 inch: 10200 becomes 8500 thousandths and, at 300 dpi, 2550 pixels.
    // Rounding up to a bound of 8 then gives 2552.
    LONGLONG pixels = LONGLONG{w.Width} * 10 / 12 * xRes / 1000;
    const LONGLONG bound = inquiry.GrayPixelBound;
    if (bound > 1) pixels = (pixels + bound - 1) / bound * bound;
    w.PixelNum = static_cast<platform::WORD>(pixels);
    w.HiBytePixelNum = static_cast<BYTE>(pixels >> 16);
  }

  if (topMargin != 0 && yRes > 0) {
    const LONGLONG maxLines = TT35MaxLinesPerSide(static_cast<DWORD>(yRes));
    const LONGLONG lines = corvex::WindowLineCount(w);
    // In two-sided mode the line count covers both sides, while the limit is per side.
    if ((twoSided ? lines / 2 : lines) > maxLines) {
      topMargin = bottomMargin = kCappedMargin;
      LONGLONG count = twoSided ? maxLines * 2 : maxLines;
      const LONGLONG m = LineMultipleOf(constants, w.CompressType != 0, twoSided);
      if (m > 1) {
        const LONGLONG multiple = twoSided ? 2 * m : m;
        // Rounds down, so the multiple cannot push the count back over the limit.
        count = count / multiple * multiple;
      }
      w.LineNum = static_cast<platform::WORD>(count);
      w.HiByteLineNum = static_cast<BYTE>(count >> 16);
      w.Length = static_cast<DWORD>(count * 1200 / yRes / (twoSided ? 2 : 1));
    }
  }
  std::memcpy(descriptor, bytes, kWindowDescriptorSize);
}
