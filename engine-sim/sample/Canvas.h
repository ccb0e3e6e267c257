// A white RGB page to draw the sample document on: filled shapes, hairlines and text through
// FreeType. Lengths are in pixels; the page knows its dots per inch for millimetre sizes.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace sample {

using Rgb = std::array<std::uint8_t, 3>;

class Font {
 public:
  Font(FT_Library lib, const std::string& path);
  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;
  FT_Face Face() const { return face_; }

 private:
  FT_Face face_ = nullptr;
};

class Canvas {
 public:
  Canvas(int width, int height, double dpi);

  int Width() const { return width_; }
  int Height() const { return height_; }
  double Dpi() const { return dpi_; }
  const std::vector<std::uint8_t>& Pixels() const { return rgb_; }
  int Mm(double mm) const { return static_cast<int>(mm * dpi_ / 25.4 + 0.5); }
  int Pt(double pt) const { return static_cast<int>(pt * dpi_ / 72 + 0.5); }

  void Set(int x, int y, Rgb c);
  // Mixes c over the pixel by a coverage of 0 to 255.
  void Blend(int x, int y, Rgb c, int coverage);
  void Fill(int x, int y, int w, int h, Rgb c);
  // A rectangle's outline of `line` pixels, inside its bounds.
  void Frame(int x, int y, int w, int h, int line, Rgb c);
  // Text in UTF-8 with its baseline at y; returns the advance in pixels.
  int Text(const Font& f, int x, int y, double pt, const std::string& utf8, Rgb c);
  int TextWidth(const Font& f, double pt, const std::string& utf8);

 private:
  int width_, height_;
  double dpi_;
  std::vector<std::uint8_t> rgb_;
};

// Colour of hue h (0 to 360) at full saturation and value.
Rgb Hue(double h);

}  // namespace sample
