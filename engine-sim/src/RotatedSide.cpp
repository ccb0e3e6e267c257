/*
 * Turns a scanned raw side by quarter turns. RotatedWindow gives the delivered shape;
 * RotateRawSide buffers the whole side, walks the delivered pixels and asks SourcePixel where each
 * one was scanned. GetSample and PutSample hide the packing, so one loop serves one-bit, grey and
 * both colour orders.
 */
#include "enginesim/RotatedSide.h"

#include <cstring>

namespace enginesim {

namespace {
// Whatever is neither grey nor colour is handled as one bit per pixel.
bool OneBit(const Window& w) { return w.composition != kGray && w.composition != kColour; }
int Channels(const Window& w) { return w.composition == kColour ? 3 : 1; }
}  // namespace

// A half turn keeps the shape, so only sideways turns swap the sizes. One-bit lines round up to
// whole bytes: 1001 pixels take 126.
Window RotatedWindow(const Window& w, int rotation) {
  if (!Sideways(rotation)) return w;
  Window r = w;
  const std::uint32_t lines = w.LinesPerSide();
  r.pixelsPerLine = lines;
  r.bytesPerLine = w.composition == kColour ? 3 * lines : w.composition == kGray ? lines : (lines + 7) / 8;
  // The line count covers both sides of a two-sided window, hence the doubling.
  r.lineCount = w.pixelsPerLine * (w.TwoSided() ? 2 : 1);
  return r;
}

// Maps backwards, from a delivered pixel to the scanned one; width and height are those of the
// scanned side. For a side 4 wide and 3 high, delivered (0, 0) comes from (0, 2) in rotation 1 and
// from (3, 0) in rotation 3. The arithmetic is unsigned, so an x or y past the side wraps to a
// huge value, which RotateRawSide's range check drops.
void SourcePixel(int rotation, std::uint32_t width, std::uint32_t height, std::uint32_t x, std::uint32_t y,
                 std::uint32_t* sx, std::uint32_t* sy) {
  switch (rotation) {
    case 1:  // the top line is the left column, read upwards
      *sx = y;
      *sy = height - 1 - x;
      break;
    case 2:
      *sx = width - 1 - x;
      *sy = height - 1 - y;
      break;
    case 3:  // the top line is the right column, read downwards
      *sx = width - 1 - y;
      *sy = x;
      break;
    default:
      *sx = x;
      *sy = y;
  }
}

std::uint8_t GetSample(const Window& w, ColourOrder order, const std::uint8_t* line, std::uint32_t x, int c) {
  // The leftmost pixel is the highest bit: x = 10 is bit 5 of byte 1.
  if (OneBit(w)) return (line[x / 8] >> (7 - x % 8)) & 1;
  if (w.composition == kGray) return line[x];
  const std::size_t px = w.bytesPerLine / 3;
  return line[order == ColourOrder::kPlanes ? c * px + x : std::size_t{x} * 3 + c];
}

void PutSample(const Window& w, ColourOrder order, std::uint8_t* line, std::uint32_t x, int c, std::uint8_t v) {
  if (OneBit(w)) {
    const std::uint8_t bit = static_cast<std::uint8_t>(0x80 >> (x % 8));
    // The other seven pixels in the byte are kept, so pixels can be written in any order.
    line[x / 8] = v ? (line[x / 8] | bit) : (line[x / 8] & ~bit);
    return;
  }
  if (w.composition == kGray) {
    line[x] = v;
    return;
  }
  const std::size_t px = w.bytesPerLine / 3;
  line[order == ColourOrder::kPlanes ? c * px + x : std::size_t{x} * 3 + c] = v;
}

Bytes RotateRawSide(const Window& scanned, ColourOrder order, std::uint32_t lines, int rotation,
                    const std::function<void(std::uint32_t, std::uint8_t*)>& sourceLine) {
  const std::size_t inBytes = scanned.bytesPerLine;
  // The whole side is needed first, because one sideways line takes a pixel from every scanned
  // line.
  Bytes source(inBytes * lines);
  for (std::uint32_t l = 0; l < lines; ++l) sourceLine(l, source.data() + l * inBytes);
  Window one = scanned;
  // The side may have fewer lines than the window, so the count is set from it before the
  // delivered width is worked out.
  one.lineCount = scanned.TwoSided() ? 2 * lines : lines;
  const Window out = RotatedWindow(one, rotation);
  const std::uint32_t width = scanned.pixelsPerLine;
  const std::uint32_t outLines = Sideways(rotation) ? width : lines;
  const std::uint32_t outWidth = Sideways(rotation) ? lines : width;
  // The zero fill also sets the unused bits at the end of one-bit lines.
  Bytes image(std::size_t{out.bytesPerLine} * outLines, 0);
  const int channels = Channels(scanned);
  for (std::uint32_t y = 0; y < outLines; ++y) {
    std::uint8_t* dst = image.data() + std::size_t{y} * out.bytesPerLine;
    for (std::uint32_t x = 0; x < outWidth; ++x) {
      std::uint32_t sx = 0, sy = 0;
      SourcePixel(rotation, width, lines, x, y, &sx, &sy);
      // A pixel mapped outside the scanned side stays 0: the side is never read past its end.
      if (sx >= width || sy >= lines) continue;
      const std::uint8_t* src = source.data() + std::size_t{sy} * inBytes;
      for (int c = 0; c < channels; ++c) PutSample(out, order, dst, x, c, GetSample(scanned, order, src, sx, c));
    }
  }
  return image;
}

}  // namespace enginesim
