// A side of a sheet drawn from an image file (PNG, JPEG or PNM), and that picture seen through a
// scan window: scaled to the window's resolution and cut to its frame.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "enginesim/Be.h"
#include "enginesim/PageContent.h"
#include "enginesim/Window.h"

namespace enginesim {

// Decoded pictures are held in memory for as long as sheets use them; these bound what a file
// may ask for (a legal page at 600 dpi is 5100 x 8400).
constexpr std::uint32_t kPictureMaxSide = 30000;
constexpr std::uint64_t kPictureMaxPixels = 60'000'000;
constexpr double kPictureDefaultDpi = 300;
// The largest sheet the scanner takes (inch): a picture larger on paper is cut by every scan.
constexpr double kLargestSheetWidth = 8.5, kLargestSheetLength = 14.0;

struct Picture {
  std::uint32_t width = 0, height = 0;
  double dpi = kPictureDefaultDpi;  // the picture's scale on paper
  Bytes rgb;                        // R, G, B per pixel, rows top down
  std::string source;               // file name, for the log
};

// Reads a PNG, JPEG or PNM (P2, P3, P5, P6) file. The scale is `dpi` when non-zero, else the
// file's own (PNG pHYs, JPEG density), else kPictureDefaultDpi; `fit` then raises it as far as
// needed for the picture to fit the largest sheet. Null with why on any fault.
std::shared_ptr<const Picture> LoadPicture(const std::string& path, double dpi, std::string* why, bool fit = false);
// The same from bytes in memory (`name` only names it in messages).
std::shared_ptr<const Picture> DecodePicture(const Bytes& file, const std::string& name, double dpi,
                                             std::string* why, bool fit = false);
// What a scan cuts off a picture larger than the largest sheet, in words; "" when it fits.
std::string PictureCut(const Picture& p);

// The part of a picture a window sees. The sheet's top edge lies at the window's origin, and the
// sheet runs centred on the feeder's width (`feederWidth`, 1/1200 inch; 0: its left edge at the origin);
// each window pixel is the mean of the picture pixels whose centres fall into its area (the one
// under its centre when the window's resolution is finer than the picture's). Outside the picture
// the sheet is white.
class PictureFrame {
 public:
  // `firstColumn`: where the frame's first column lies in the window, in its pixels (a window
  // narrowed to the sheet, which may start inside a sensor column).
  PictureFrame(std::shared_ptr<const Picture> picture, const Window& w, std::uint32_t feederWidth = 0,
               double firstColumn = 0);
  // Lines of the window the sheet is long: its length at the resolution, rounded (a half up) as
  // a paper size's is, at most the window's.
  std::uint32_t Lines() const { return lines_; }
  // The sheet's left edge and its width, in the window's pixels (fractions of a pixel kept).
  double Left() const { return left_; }
  double Width() const { return width_; }
  // R, G, B of the first `pixels` window pixels of `line` into out (3 bytes each).
  void Row(std::uint32_t line, std::uint32_t pixels, std::uint8_t* out) const;
  // R, G, B of window pixel (x, line).
  void Pixel(std::uint32_t line, std::uint32_t x, std::uint8_t* out) const;

 private:
  struct Span {
    std::uint32_t from = 0, to = 0;  // picture pixels [from, to); from == to: white
  };
  static Span Cover(double start, double step, std::uint32_t i, std::uint32_t limit);

  std::shared_ptr<const Picture> picture_;
  std::vector<Span> columns_;
  std::vector<Span> rows_;
  std::uint32_t lines_ = 0;
  double left_ = 0, width_ = 0;
};

// Picture samples in a window's raw form: colour in the engine's sample order, gray as luma,
// 1-bit thresholded (bit set = black, or white when the window inverts), most significant first.
void PictureToRaw(const std::uint8_t* rgb, std::uint32_t pixels, const Window& w, ColourOrder order,
                  std::uint8_t* out);
std::uint8_t Luma(const std::uint8_t* rgb);

}  // namespace enginesim
