#include "enginesim/RawTone.h"

#include <algorithm>
#include <cstring>

namespace enginesim {

std::uint8_t RawTone::Gamma(int c, std::uint8_t v) const {
  const Bytes& g = gamma[c];
  if (g.size() >= 512) return g[2 * std::size_t{v} + 1];
  if (g.size() >= 256) return g[v];
  return v;
}

int RawTone::Coefficient(int i) const {
  if (matrix.size() < 18) return i % 4 == 0 ? 0x400 : 0;
  const std::uint8_t* p = &matrix[2 * static_cast<std::size_t>(i)];
  int v = matrixBigEndian ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]);
  v &= 0xFFF;
  return v >= 0x800 ? v - 0x1000 : v;
}

bool RawTone::Identity() const {
  for (int i = 0; i < 9; ++i)
    if (Coefficient(i) != (i % 4 == 0 ? 0x400 : 0)) return false;
  for (int c = 0; c < 3; ++c)
    for (int v = 0; v < 256; ++v)
      if (Gamma(c, static_cast<std::uint8_t>(v)) != v) return false;
  return true;
}

void RawTone::Apply(const Window& w, ColourOrder order, std::uint8_t* line) const {
  if (w.composition == kGray) {
    for (std::size_t i = kStampSize; i < w.bytesPerLine; ++i) line[i] = Gamma(0, line[i]);
    return;
  }
  if (w.composition != kColour) return;
  const std::size_t px = w.bytesPerLine / 3;
  int m[9];
  for (int i = 0; i < 9; ++i) m[i] = Coefficient(i);
  auto at = [&](std::size_t p, int c) -> std::uint8_t& {
    return line[order == ColourOrder::kPlanes ? c * px + p : p * 3 + c];
  };
  for (std::size_t p = kStampSize; p < px; ++p) {
    const int in[3] = {at(p, 0), at(p, 1), at(p, 2)};
    for (int c = 0; c < 3; ++c) {
      const int v = (m[3 * c] * in[0] + m[3 * c + 1] * in[1] + m[3 * c + 2] * in[2] + 512) >> 10;
      at(p, c) = Gamma(c, static_cast<std::uint8_t>(std::clamp(v, 0, 255)));
    }
  }
}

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
