// A side's raster lines, turned by their layout into top-down pixel rows as PNM and PNG files hold
// them, line by line as they come.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace frontend {

// What a block's descriptor says about the bytes it holds (the framework's numbers for the words
// of the image's metadata).
struct BlockLayout {
  long compression = 0;  // 0 none, 1 JPEG
  long pixels = 0;       // 0 RGB, 1 BGR, 2 single channel
  long interleave = 0;   // 0 pixel, 1 line, 2 another (the scanner's "Plane")
  long lineOrder = 0;    // 0 top down, 1 bottom up
  long pixelOrder = 0;   // 0 left to right, 1 right to left
  long pixelGender = 0;  // 0 black is zero, 1 white is zero
  long bitOrder = 0;     // 0 most significant bit first
  long side = 0;         // 0 front, 1 back, 2 both (interleaved duplex)
  long linesPerSide = 0;
  long sideOrder = 0;
  long bytesPerLine = 0;
  long bitsPerPixel = 0;
  long width = 0;
  long length = 0;  // the image's lines, given by the block that ends it
  long xResolution = 0;
  long page = 0;
  long boundary = 0;  // 1 inside an image, 2 one side ended, 3 page ended, 6 job ended
};

// Pixel rows top down, left to right: 24-bit RGB, 8-bit gray, or 1 bit with a set bit black.
struct Pixels {
  long width = 0;
  long height = 0;
  int bitsPerPixel = 0;
  std::size_t rowBytes = 0;
  std::vector<std::uint8_t> rows;
};

// One raster line of a layout into one row of the file: RGB pixels, gray samples or 1-bit with a
// set bit black, optionally gray thresholded to 1 bit. Lines already in that form are the rows'
// own bytes (Verbatim), so they go to the file as they came.
class LineToRow {
 public:
  // False with `error` when the layout is not one a PNM or PNG image can hold. `threshold` > 0
  // turns 8-bit gray into 1 bit: a sample below it is black.
  bool Setup(const BlockLayout& layout, int threshold, std::string* error);
  // Whether a block of a side carries the lines of the side's first block (its width may come late).
  bool Fits(const BlockLayout& layout) const;

  long Width() const { return width_; }
  int RowBitsPerPixel() const { return rowBits_; }
  std::size_t LineBytes() const { return lineBytes_; }
  std::size_t RowBytes() const { return rowBytes_; }
  bool Verbatim() const { return verbatim_; }
  void Convert(const std::uint8_t* line, std::uint8_t* row) const;

 private:
  enum class Kind { kRgbPixels, kBgrPixels, kRgbRuns, kBgrRuns, kGray, kGrayToBits, kBits };
  Kind kind_ = Kind::kGray;
  BlockLayout first_;
  long width_ = 0;
  int rowBits_ = 0;
  std::size_t lineBytes_ = 0, rowBytes_ = 0;
  bool invert_ = false, lsbFirst_ = false, verbatim_ = false;
  int threshold_ = 0;
};

// False with `error` when the layout is not one a PNM or PNG image can hold or does not fit the bytes.
bool RasterToPixels(const BlockLayout& layout, const std::vector<std::uint8_t>& lines, Pixels* pixels,
                    std::string* error);
// 8-bit gray rows into 1-bit ones: a sample below `threshold` is black.
void ThresholdPixels(Pixels* pixels, int threshold);
void PixelsToPnm(const Pixels& pixels, std::vector<std::uint8_t>* pnm);
// The PNM header of rows of that size ("P6", "P5" or "P4").
std::string PnmHeader(long width, long height, int bitsPerPixel);

bool RasterToPnm(const BlockLayout& layout, const std::vector<std::uint8_t>& lines, std::vector<std::uint8_t>* pnm,
                 std::string* error);

}  // namespace frontend
