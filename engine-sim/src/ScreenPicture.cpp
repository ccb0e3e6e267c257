/*
 * Decodes an uncompressed BMP held in memory into top-down RGB rows. The header fields, the pixel
 * data's extent and the colour table are checked before the output is allocated, and the pixel
 * loop relies on those checks for its indexing. A refusal returns no image and puts the reason in
 * why, when that is given.
 */
#include "enginesim/ScreenPicture.h"

#include <cstdlib>

namespace enginesim {

namespace {
std::uint32_t Le16(const std::uint8_t* p) { return p[0] | (p[1] << 8); }
std::uint32_t Le32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
// Far above any display's screen; a header asking for more is not believed.
constexpr std::uint32_t kMaxSide = 4096;
}  // namespace

std::optional<RgbImage> DecodeBmp(const Bytes& b, std::string* why) {
  auto fail = [&](const char* m) -> std::optional<RgbImage> {
    if (why) *why = m;
    return std::nullopt;
  };
  if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') return fail("not a BMP");
  const std::uint32_t offset = Le32(&b[10]), header = Le32(&b[14]);
  if (header < 40 || header > b.size() - 14) return fail("BMP header too short");
  const std::int32_t width = static_cast<std::int32_t>(Le32(&b[18]));
  const std::int32_t rawHeight = static_cast<std::int32_t>(Le32(&b[22]));
  const std::uint32_t bits = Le16(&b[28]), compression = Le32(&b[30]);
  if (compression != 0) return fail("compressed BMP");
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return fail("BMP bit depth not supported");
  const bool topDown = rawHeight < 0;
  const std::uint32_t height = static_cast<std::uint32_t>(std::abs(static_cast<long>(rawHeight)));
  if (width <= 0 || height == 0 || static_cast<std::uint32_t>(width) > kMaxSide || height > kMaxSide)
    return fail("BMP size out of range");
  const std::uint32_t w = static_cast<std::uint32_t>(width);
  // Rows are padded to a multiple of 4 bytes: 10 pixels at 24 bits are 240 bits, which gives 32
  // bytes rather than 30.
  const std::size_t stride = (std::size_t{w} * bits + 31) / 32 * 4;
  if (offset > b.size() || b.size() - offset < stride * height) return fail("BMP shorter than its header says");
  const std::uint8_t* palette = &b[14 + header];
  std::uint32_t colours = 0;
  if (bits <= 8) {
    // A count of 0 stands for the full table, 256 entries at 8 bits.
    colours = Le32(&b[46]);
    if (colours == 0) colours = 1u << bits;
    if (colours > (1u << bits) || 14 + header + std::size_t{colours} * 4 > offset) return fail("BMP colour table damaged");
  }
  RgbImage img;
  img.width = w;
  img.height = height;
  img.rgb.resize(std::size_t{w} * height * 3);
  for (std::uint32_t y = 0; y < height; ++y) {
    // A positive height means the bottom row is stored first.
    const std::uint8_t* row = &b[offset + stride * (topDown ? y : height - 1 - y)];
    std::uint8_t* out = &img.rgb[std::size_t{y} * w * 3];
    for (std::uint32_t x = 0; x < w; ++x, out += 3) {
      const std::uint8_t* bgr;
      if (bits >= 24) {
        bgr = row + x * (bits / 8);
      } else {
        const std::uint32_t at = x * bits;
        // The leftmost pixel sits in the highest bits. At 4 bits, pixel 2 has at = 8 and is the
        // upper half of byte 1; pixel 3 has at = 12 and is the lower half.
        std::uint32_t index = (row[at / 8] >> (8 - bits - at % 8)) & ((1u << bits) - 1);
        // A short table may lack this index; entry 0 stands in, so the read stays inside the
        // table.
        if (index >= colours) index = 0;
        bgr = palette + index * 4;
      }
      out[0] = bgr[2];
      out[1] = bgr[1];
      out[2] = bgr[0];
    }
  }
  return img;
}

}  // namespace enginesim
