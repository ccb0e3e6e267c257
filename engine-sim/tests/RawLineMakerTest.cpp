// Test-content lines made by copying one toned sequence are the lines RawLine makes, for every
// start a line can have, each composition and sample order, toned or not, at full and narrower
// widths (automatic size) down to lines shorter than the stamp.
#include <gtest/gtest.h>

#include <string>

#include "enginesim/PageContent.h"
#include "enginesim/RawTone.h"

namespace enginesim {
namespace {

RawTone Gamma() {
  RawTone t;
  for (int c = 0; c < 3; ++c) {
    t.gamma[c].resize(256);
    for (int v = 0; v < 256; ++v) t.gamma[c][static_cast<std::size_t>(v)] = static_cast<std::uint8_t>((255 - v) / (c + 1));
  }
  return t;
}

RawTone Mixing() {
  RawTone t = Gamma();
  // Little-endian 12-bit coefficients, rows mixing all three inputs (one of them negative).
  const int m[9] = {0x300, 0x100, 0x080, -0x080, 0x400, 0x100, 0x040, 0x040, 0x380};
  for (int v : m) {
    t.matrix.push_back(static_cast<std::uint8_t>(v & 0xFF));
    t.matrix.push_back(static_cast<std::uint8_t>((v >> 8) & 0x0F));
  }
  return t;
}

TEST(RawLineMaker, EveryLineIsTheLineRawLineMakes) {
  struct Form {
    const char* what;
    std::uint32_t composition, bytesPerLine;
  };
  const Form forms[] = {{"line art", kLineArt, 312}, {"gray", kGray, 1000}, {"colour", kColour, 3 * 700}};
  const RawTone tones[] = {RawTone{}, Gamma(), Mixing()};
  for (const Form& f : forms)
    for (ColourOrder order : {ColourOrder::kPlanes, ColourOrder::kPixels})
      for (std::size_t ti = 0; ti < 3; ++ti) {
        SCOPED_TRACE(std::string(f.what) + (order == ColourOrder::kPlanes ? ", planes" : ", pixels") + ", tone " +
                     std::to_string(ti));
        Window w;
        w.composition = f.composition;
        w.bytesPerLine = f.bytesPerLine;
        const PreparedTone prepared(tones[ti]);
        const PreparedTone* tone = tones[ti].Identity() ? nullptr : &prepared;
        const RawLineMaker maker(w, order, tone);
        const std::uint32_t unit = f.composition == kColour ? 3 : 1;
        for (std::uint32_t width : {f.bytesPerLine, f.bytesPerLine / 2 / unit * unit, 5 * unit, unit}) {
          Window lw = w;
          lw.bytesPerLine = width;
          Bytes want(width), got(width, 0x5A);
          // 300 lines of one side and a few of others: every start of the sequence is met.
          for (std::uint32_t line = 0; line < 300; ++line)
            for (auto [side, sheet] : {std::pair{Side::kFront, 1u}, {Side::kBack, 7u}}) {
              if (side == Side::kBack && line % 37) continue;
              RawLine(lw, order, side, sheet, line, false, want.data(), tone);
              maker.Make(lw, side, sheet, line, got.data());
              ASSERT_EQ(got, want) << "width " << width << ", line " << line;
            }
        }
      }
}

}  // namespace
}  // namespace enginesim
