/*
 * Turns drawing calls into bytes of one RGB buffer, three per pixel, top row first. Filled shapes
 * go through Set and rendered glyphs through Blend directly, and Set is itself a Blend at full
 * coverage, so Blend is the one place that clips and writes pixels. Text decodes UTF-8, then moves
 * a pen from glyph to glyph, and TextWidth runs the same code off the page to measure. A Font owns
 * its FreeType face and must be destroyed before the library it was loaded with.
 */
#include "Canvas.h"

#include <cmath>
#include <stdexcept>

namespace sample {

namespace {
// The code points of a UTF-8 string; a broken sequence stands as one '?'.
std::u32string Decode(const std::string& s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    // n is the number of continuation bytes the lead byte announces, -1 when it cannot start a
    // sequence.
    int n = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
    if (n < 0 || (n > 0 && i + n >= s.size())) {
      out.push_back(U'?');
      ++i;
      continue;
    }
    // The mask keeps the lead byte's payload bits. C2 B7 has n = 1: C2 & 1F = 2, then 2 << 6 | 37
    // (hex) = B7, the middle dot.
    char32_t c = n == 0 ? b : b & (0x3F >> n);
    for (int k = 1; k <= n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(c);
    i += n + 1;
  }
  return out;
}
}  // namespace

Font::Font(FT_Library lib, const std::string& path) {
  if (FT_New_Face(lib, path.c_str(), 0, &face_) != 0) throw std::runtime_error("cannot load the font " + path);
}

Font::~Font() { FT_Done_Face(face_); }

Canvas::Canvas(int width, int height, double dpi)
    : width_(width), height_(height), dpi_(dpi), rgb_(static_cast<std::size_t>(width) * height * 3, 0xFF) {}

void Canvas::Set(int x, int y, Rgb c) { Blend(x, y, c, 255); }

void Canvas::Blend(int x, int y, Rgb c, int coverage) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_ || coverage <= 0) return;
  std::uint8_t* p = &rgb_[(static_cast<std::size_t>(y) * width_ + x) * 3];
  // Adding 127 rounds to nearest; coverage 255 gives exactly c.
  for (int k = 0; k < 3; ++k) p[k] = static_cast<std::uint8_t>((p[k] * (255 - coverage) + c[k] * coverage + 127) / 255);
}

void Canvas::Fill(int x, int y, int w, int h, Rgb c) {
  for (int yy = y; yy < y + h; ++yy)
    for (int xx = x; xx < x + w; ++xx) Set(xx, yy, c);
}

void Canvas::Frame(int x, int y, int w, int h, int line, Rgb c) {
  Fill(x, y, w, line, c);
  Fill(x, y + h - line, w, line, c);
  Fill(x, y, line, h, c);
  Fill(x + w - line, y, line, h, c);
}

int Canvas::Text(const Font& f, int x, int y, double pt, const std::string& utf8, Rgb c) {
  FT_Face face = f.Face();
  // The size is state of the shared face, so each call sets it anew.
  FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(std::lround(pt * dpi_ / 72)));
  // The pen counts 1/64 pixel, FreeType's unit for advances and kerning.
  long pen = static_cast<long>(x) * 64;
  FT_UInt previous = 0;
  for (char32_t ch : Decode(utf8)) {
    const FT_UInt glyph = FT_Get_Char_Index(face, ch);
    if (previous && glyph && FT_HAS_KERNING(face)) {
      FT_Vector k;
      if (FT_Get_Kerning(face, previous, glyph, FT_KERNING_DEFAULT, &k) == 0) pen += k.x;
    }
    if (FT_Load_Glyph(face, glyph, FT_LOAD_RENDER) != 0) continue;
    const FT_GlyphSlot g = face->glyph;
    const FT_Bitmap& b = g->bitmap;
    // bitmap_top counts upwards from the baseline while y grows downwards, hence the subtraction.
    const int left = static_cast<int>(pen / 64) + g->bitmap_left, top = y - g->bitmap_top;
    for (unsigned row = 0; row < b.rows; ++row)
      for (unsigned col = 0; col < b.width; ++col)
        Blend(left + static_cast<int>(col), top + static_cast<int>(row), c, b.buffer[row * b.pitch + col]);
    pen += g->advance.x;
    previous = glyph;
  }
  return static_cast<int>(pen / 64) - x;
}

int Canvas::TextWidth(const Font& f, double pt, const std::string& utf8) {
  // Drawn off the page: only the advance counts.
  return Text(f, -1000000, -1000000, pt, utf8, Rgb{0, 0, 0});
}

Rgb Hue(double h) {
  // 360 wraps to 0, red again.
  const double s = std::fmod(h, 360.0) / 60.0;
  const int i = static_cast<int>(s);
  const double f = s - i;
  const auto v = [](double x) { return static_cast<std::uint8_t>(std::lround(x * 255)); };
  switch (i) {
    case 0: return {255, v(f), 0};
    case 1: return {v(1 - f), 255, 0};
    case 2: return {0, 255, v(f)};
    case 3: return {0, v(1 - f), 255};
    case 4: return {v(f), 0, 255};
    default: return {255, 0, v(1 - f)};
  }
}

}  // namespace sample
