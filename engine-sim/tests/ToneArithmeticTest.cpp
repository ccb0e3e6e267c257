// The engine's tone arithmetic against values worked out by hand: the matrix in 1/1024 with the
// result rounded half up, clamped to 0..255, then the channel's table. The other tone tests take the
// engine's own toning as their oracle, so this table is what pins it down.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "enginesim/RawTone.h"

namespace enginesim::test {
namespace {

Bytes Matrix(const std::array<int, 9>& m) {
  Bytes b;
  for (int v : m) {
    b.push_back(static_cast<std::uint8_t>(v & 0xFF));
    b.push_back(static_cast<std::uint8_t>((v >> 8) & 0x0F));
  }
  return b;
}

Bytes Inverse() {
  Bytes t(256);
  for (int v = 0; v < 256; ++v) t[v] = static_cast<std::uint8_t>(255 - v);
  return t;
}

TEST(EngineTone, SamplesComeOutAsTheTableWorkedOutByHandSays) {
  const std::array<int, 9> quarters = {0x300, 0, 0, 0, 0x300, 0, 0, 0, 0x300};  // 0.75 each
  const std::array<int, 9> halves = {0x200, 0, 0, 0, 0x200, 0, 0, 0, 0x200};
  const std::array<int, 9> more = {0x500, 0, 0, 0, 0x500, 0, 0, 0, 0x500};  // 1.25 each
  // red = r/2 + g/4, green = g, blue = r + g - b/2
  const std::array<int, 9> mixed = {0x200, 0x100, 0, 0, 0x400, 0, 0x400, 0x400, 0xE00};
  struct Case {
    const char* what;
    std::uint32_t composition;
    Bytes matrix;  // empty: none
    bool inverse;  // every table 255 - v
    std::vector<std::uint8_t> in, out;  // R, G, B per pixel, or gray samples
  } const cases[] = {
      {"no tables", kColour, {}, false, {1, 2, 3, 250, 251, 252}, {1, 2, 3, 250, 251, 252}},
      {"0.75: 0.75 and 1.5 round up", kColour, Matrix(quarters), false, {1, 2, 255, 3, 0, 4}, {1, 2, 191, 2, 0, 3}},
      {"0.5: halves round up", kColour, Matrix(halves), false, {1, 3, 255, 2, 0, 5}, {1, 2, 128, 1, 0, 3}},
      {"1.25: clamped at white", kColour, Matrix(more), false, {2, 1, 204, 205, 255, 4}, {3, 1, 255, 255, 255, 5}},
      {"mixed", kColour, Matrix(mixed), false, {1, 1, 3, 3, 0, 1, 10, 20, 200, 255, 255, 0},
       {1, 1, 1, 2, 0, 3, 10, 20, 0, 191, 255, 255}},
      {"mixed, then the tables", kColour, Matrix(mixed), true, {3, 0, 1, 255, 255, 0}, {253, 255, 252, 64, 0, 0}},
      {"0.75, then the tables", kColour, Matrix(quarters), true, {1, 2, 255}, {254, 253, 64}},
      {"1.25 clamped, then the tables", kColour, Matrix(more), true, {210, 0, 100}, {0, 255, 130}},
      {"gray: the red table, no matrix", kGray, Matrix(quarters), true, {0, 10, 255}, {255, 245, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawTone tone;
    tone.matrix = c.matrix;
    if (c.inverse)
      for (Bytes& g : tone.gamma) g = Inverse();
    Window w;
    w.composition = c.composition;
    const std::size_t pixels = c.composition == kColour ? c.in.size() / 3 : c.in.size();
    w.pixelsPerLine = static_cast<std::uint32_t>(pixels);
    w.bytesPerLine = static_cast<std::uint32_t>(c.in.size());
    for (ColourOrder order : {ColourOrder::kPixels, ColourOrder::kPlanes}) {
      SCOPED_TRACE(order == ColourOrder::kPixels ? "interleaved" : "planes");
      // The line in the order's layout, toned from its first sample.
      auto layout = [&](const std::vector<std::uint8_t>& px) {
        std::vector<std::uint8_t> line(px.size());
        for (std::size_t i = 0; i < px.size(); ++i)
          line[c.composition == kColour && order == ColourOrder::kPlanes ? (i % 3) * pixels + i / 3 : i] = px[i];
        return line;
      };
      std::vector<std::uint8_t> line = layout(c.in);
      tone.Apply(w, order, line.data(), 0);
      EXPECT_EQ(line, layout(c.out));
    }
  }
}

}  // namespace
}  // namespace enginesim::test
