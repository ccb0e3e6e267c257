// Where the content of a page's sides comes from: the engine's stamped test content, or the
// sheet's pictures seen through the window. Every raw line and every JPEG row of a page is made
// here, so whatever the engine does to its image on the way (scaling, cutting, and anything that
// acts on every sample) has one home.
#pragma once

#include <cstdint>
#include <memory>

#include "enginesim/PageContent.h"
#include "enginesim/SheetPicture.h"
#include "enginesim/Sheet.h"
#include "enginesim/Window.h"

namespace enginesim {

class PageSource {
 public:
  // feederWidth: 1/1200 inch; the sheet runs centred on it (0: its left edge at the window's origin).
  // firstColumn: where `w`'s first pixel lies in the window, in its pixels (a window narrowed to
  // the sheet's edges, which may fall inside a sensor column).
  PageSource(const Window& w, const Sheet& sheet, ColourOrder order, std::uint32_t feederWidth = 0,
             double firstColumn = 0);

  // Lines per side of the sheet at the window's resolution; 0 when it is as long as the window.
  std::uint32_t SheetLines() const;
  // Where the sheet pictures lie in the window, both sides' together: the left edge (in window
  // pixels, a fraction kept) and the width in whole pixels, rounded as a paper size's is; false for
  // test content, which fills the window.
  bool SheetColumns(double* first, std::uint32_t* pixels) const;
  // One raw line of side s in the form of `lw` (the window, or its automatic-size narrowing).
  // Test content is toned with `tone` as it is made; a sheet picture's line is left to the caller.
  void RawLine(const Window& lw, Side s, std::uint32_t line, std::uint8_t* out,
               const PreparedTone* tone = nullptr) const;
  // Row y of a JPEG side's image: width samples of `components` (1 gray, 3 R, G, B).
  void JpegRow(Side s, std::uint32_t y, std::uint32_t width, int components, std::uint8_t* out) const;
  // Whether side s is gray (test content, white paper): its colour rows then hold one sample in
  // all three channels, and one-component rows say the same.
  bool JpegGray(Side s) const { return !pictured_ || Blank(s) || !frame_[s == Side::kBack]; }
  // One pixel (x, y) of the same, for sides turned on their way out.
  void JpegPixel(Side s, std::uint32_t x, std::uint32_t y, int components, std::uint8_t* out) const;

 private:
  bool Blank(Side s) const { return s == Side::kFront ? sheet_.blankFront : sheet_.blankBack; }

  Window w_;
  Sheet sheet_;
  ColourOrder order_;
  bool pictured_ = false;                 // the sheet is a picture: sides without one are white
  std::unique_ptr<PictureFrame> frame_[2];  // front, back
};

}  // namespace enginesim
