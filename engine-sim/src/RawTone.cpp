/*
 * Applies a colour matrix and then gamma tables to scanned samples, in place. RawTone decodes the
 * settings as they were sent, PreparedTone turns them into lookup tables once for many lines, and
 * RowTone adapts those to JPEG rows, which may carry one grey sample per pixel. RampLine stands
 * apart and makes gradient test lines.
 */
#include "enginesim/RawTone.h"

#include <algorithm>
#include <cstring>

namespace enginesim {

// A table of 512 bytes or more holds two bytes per entry and the second is used, so v = 10 reads
// byte 21. One too short for 256 entries leaves the sample unchanged.
std::uint8_t RawTone::Gamma(int c, std::uint8_t v) const {
  const Bytes& g = gamma[c];
  if (g.size() >= 512) return g[2 * std::size_t{v} + 1];
  if (g.size() >= 256) return g[v];
  return v;
}

// Coefficients are 12-bit two's complement with 0x400 as 1.0: 0xC00 is 3072 - 4096 = -1024, or
// -1.0. A short matrix counts as the identity, whose diagonal is at 0, 4 and 8.
int RawTone::Coefficient(int i) const {
  if (matrix.size() < 18) return i % 4 == 0 ? 0x400 : 0;
  const std::uint8_t* p = &matrix[2 * static_cast<std::size_t>(i)];
  int v = matrixBigEndian ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]);
  v &= 0xFFF;
  return v >= 0x800 ? v - 0x1000 : v;
}

// Tests the effect and not whether tables were sent, so a full table mapping each value to itself
// still counts as identity.
bool RawTone::Identity() const {
  for (int i = 0; i < 9; ++i)
    if (Coefficient(i) != (i % 4 == 0 ? 0x400 : 0)) return false;
  for (int c = 0; c < 3; ++c)
    for (int v = 0; v < 256; ++v)
      if (Gamma(c, static_cast<std::uint8_t>(v)) != v) return false;
  return true;
}

// Rebuilds all tables on each call; for many lines keep a PreparedTone.
void RawTone::Apply(const Window& w, ColourOrder order, std::uint8_t* line, std::size_t from) const {
  PreparedTone(*this).Apply(w.composition, w.bytesPerLine, order, line, from);
}

PreparedTone::PreparedTone(const RawTone& tone) {
  for (int c = 0; c < 3; ++c)
    for (int v = 0; v < 256; ++v) table_[c][v] = tone.Gamma(c, static_cast<std::uint8_t>(v));
  int m[9];
  for (int i = 0; i < 9; ++i) m[i] = tone.Coefficient(i);
  // The 512 added before the shift rounds to nearest: a diagonal coefficient of 0x600 (1.5) takes
  // 101 to 151.5, so 152, before gamma.
  diagonal_ = m[1] == 0 && m[2] == 0 && m[3] == 0 && m[5] == 0 && m[6] == 0 && m[7] == 0;
  if (diagonal_) {
    // Each output channel depends on its own input only: matrix, clamp and gamma make one table.
    for (int c = 0; c < 3; ++c)
      for (int v = 0; v < 256; ++v) tone_[c][v] = table_[c][std::clamp((m[4 * c] * v + 512) >> 10, 0, 255)];
    return;
  }
  // Products of every coefficient with every sample value, so a pixel costs additions only.
  product_.resize(9 * 256);
  for (int i = 0; i < 9; ++i)
    for (int v = 0; v < 256; ++v) product_[static_cast<std::size_t>(i * 256 + v)] = m[i] * v;
}

// The start position from counts bytes in grey and pixels in colour, and keeps a leading stamp
// untoned. Grey uses the first gamma table without the matrix; compositions other than grey and
// colour pass unchanged.
void PreparedTone::Apply(std::uint32_t composition, std::size_t bytes, ColourOrder order, std::uint8_t* line,
                         std::size_t from) const {
  if (composition == kGray) {
    for (std::size_t i = from; i < bytes; ++i) line[i] = table_[0][line[i]];
    return;
  }
  if (composition != kColour) return;
  const std::size_t px = bytes / 3;
  if (px <= from) return;
  if (diagonal_) {
    if (order == ColourOrder::kPlanes) {
      for (int c = 0; c < 3; ++c) {
        std::uint8_t* plane = line + c * px;
        for (std::size_t p = from; p < px; ++p) plane[p] = tone_[c][plane[p]];
      }
    } else {
      for (std::size_t p = from; p < px; ++p)
        for (int c = 0; c < 3; ++c) line[p * 3 + c] = tone_[c][line[p * 3 + c]];
    }
    return;
  }
  const int* product = product_.data();
  // Step leads to the pixel's next channel, stride to the next pixel. With 100 pixels, pixel 5 is
  // at 5, 105 and 205 in planes, or at 15, 16 and 17 interleaved.
  const std::size_t step = order == ColourOrder::kPlanes ? px : 1, stride = order == ColourOrder::kPlanes ? 1 : 3;
  for (std::size_t p = from; p < px; ++p) {
    std::uint8_t* s0 = line + p * stride;
    // All three inputs are read before any output is stored, since the outputs overwrite them.
    const int in0 = s0[0], in1 = s0[step], in2 = s0[2 * step];
    for (int c = 0; c < 3; ++c) {
      const int v =
          (product[(3 * c) * 256 + in0] + product[(3 * c + 1) * 256 + in1] + product[(3 * c + 2) * 256 + in2] + 512) >>
          10;
      s0[c * step] = table_[c][std::clamp(v, 0, 255)];
    }
  }
}

// Learns the grey table by toning every level once. In colour each level goes in as an equal
// triple, and one that comes out unequal clears keepsGray_; ScanPage then encodes full colour rows
// instead of grey ones.
RowTone::RowTone(const PreparedTone& tone, std::uint32_t composition) : tone_(tone) {
  std::uint8_t v[256 * 3];
  for (int i = 0; i < 256 * 3; ++i) v[i] = static_cast<std::uint8_t>(composition == kColour ? i / 3 : i % 256);
  if (composition != kColour) {
    tone_.Apply(kGray, 256, ColourOrder::kPixels, v, 0);
    std::memcpy(gray_, v, 256);
    return;
  }
  tone_.Apply(kColour, sizeof v, ColourOrder::kPixels, v, 0);
  for (int i = 0; i < 256; ++i) {
    gray_[i] = v[3 * i];
    keepsGray_ = keepsGray_ && v[3 * i + 1] == v[3 * i] && v[3 * i + 2] == v[3 * i];
  }
}

void RowTone::Apply(std::uint8_t* row, std::size_t pixels, int components) const {
  if (components == 3) return tone_.Apply(kColour, pixels * 3, ColourOrder::kPixels, row, 0);
  for (std::size_t i = 0; i < pixels; ++i) row[i] = gray_[row[i]];
}

// RawLine runs first for the stamp at the start of the line (of each plane in plane order); the
// rest is overwritten with the position modulo 256, so pixel 300 gets 44.
void RampLine(const Window& w, ColourOrder order, Side side, std::uint32_t sheet, std::uint32_t line,
              std::uint8_t* out) {
  RawLine(w, order, side, sheet, line, false, out);
  if (w.composition == kGray) {
    for (std::size_t i = kStampSize; i < w.bytesPerLine; ++i) out[i] = static_cast<std::uint8_t>(i);
  } else if (w.composition == kColour) {
    const std::size_t px = w.bytesPerLine / 3;
    for (std::size_t p = kStampSize; p < px; ++p)
      for (std::size_t c = 0; c < 3; ++c)
        out[order == ColourOrder::kPlanes ? c * px + p : p * 3 + c] = static_cast<std::uint8_t>(p);
  }
}

}  // namespace enginesim
