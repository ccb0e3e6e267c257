// GDI objects behind the handles, shared by the drawing calls and the image lists.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gdi.h"

namespace platform::detail {

// Pixels of one bitmap: 1 bit with a two-entry palette, or 32 bits BGRX.
class GdiBitmap {
 public:
  GdiBitmap(int width, int height, int bitsPerPixel, bool bottomUp);

  int Width() const { return width_; }
  int Height() const { return height_; }
  int BitsPerPixel() const { return bpp_; }
  int Stride() const { return stride_; }
  bool BottomUp() const { return bottomUp_; }
  BYTE* Bits() { return pixels_.data(); }
  bool IsDibSection() const { return dibSection_; }
  void SetDibSection() { dibSection_ = true; }
  void SetPalette(const RGBQUAD& first, const RGBQUAD& second);

  bool Contains(int x, int y) const { return x >= 0 && y >= 0 && x < width_ && y < height_; }
  // Row y counted from the top.
  BYTE* Row(int y) { return pixels_.data() + static_cast<size_t>(bottomUp_ ? height_ - 1 - y : y) * stride_; }
  // Colours as COLORREF; callers keep (x, y) inside.
  COLORREF Get(int x, int y);
  void Set(int x, int y, COLORREF color);

  HDC selectedIn = nullptr;

 private:
  int width_, height_, bpp_, stride_;
  bool bottomUp_;
  bool dibSection_ = false;
  RGBQUAD palette_[2]{};
  std::vector<BYTE> pixels_;
};

struct FontMetrics {
  int ascent = 0;
  int descent = 0;
  int avgCharWidth = 0;
  int underlineTop = 0;     // rows from the cell top
  int underlineHeight = 1;
};

class GdiFont {
 public:
  std::string file;        // host path of the font file
  long faceIndex = 0;
  long charWidth26 = 0;    // 26.6 pixels
  long charHeight26 = 0;
  bool underline = false;
  int escapement = 0;      // 0, 900, 1800, 2700
  FontMetrics metrics;
};

// A text laid out unrotated: one byte per pixel (1 = ink), extent width × cell height.
struct TextMask {
  int width = 0;
  int height = 0;
  std::vector<BYTE> ink;
};

// Measures (mask null) or renders the text; false when the font file cannot be used.
bool LayoutText(const GdiFont& font, std::u16string_view text, TextMask* mask, int* width);

std::shared_ptr<GdiBitmap> BitmapOf(HGDIOBJ object);
// Registers an object and answers its handle.
HGDIOBJ AddGdiBitmap(std::shared_ptr<GdiBitmap> bitmap);
HGDIOBJ AddGdiFont(std::shared_ptr<GdiFont> font);
std::shared_ptr<GdiFont> FontOf(HGDIOBJ object);
// The state of a DC; null for an unknown DC.
struct GdiDC {
  HGDIOBJ bitmap = nullptr;
  HGDIOBJ font = nullptr;
  COLORREF text = RGB(0, 0, 0);
  COLORREF background = RGB(255, 255, 255);
  int mode = OPAQUE;
};
bool DCState(HDC hdc, GdiDC* state);
// The bitmap selected into the DC (never null for a live DC).
std::shared_ptr<GdiBitmap> SelectedBitmap(HDC hdc);
// The default font of new DCs.
HGDIOBJ StockFont();

}  // namespace platform::detail
