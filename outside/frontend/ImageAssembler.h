// Gathers the raster blocks of a scan into whole images, one per page side, and writes each to a
// file once its side has ended: a JPEG stream as it came, raster lines as a PNM image.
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
  long page = 0;
  long boundary = 0;  // 1 inside an image, 2 one side ended, 3 page ended, 6 job ended
};

// One finished side's raster lines and their layout, turned into a PNM file's bytes. False with
// `error` when the layout is not one a PNM image can hold or does not fit the bytes.
bool RasterToPnm(const BlockLayout& layout, const std::vector<std::uint8_t>& lines, std::vector<std::uint8_t>* pnm,
                 std::string* error);

class ImageAssembler {
 public:
  explicit ImageAssembler(std::string outFolder);

  // Adds one block's bytes; writes the images the block finishes. False with Error() when a file
  // cannot be made.
  bool Add(const BlockLayout& layout, const std::uint8_t* data, std::size_t size);
  // Writes what is left of an image whose end the job did not mark.
  bool Flush();

  const std::vector<std::string>& Files() const { return files_; }
  const std::string& Error() const { return error_; }

 private:
  struct SideImage {
    BlockLayout layout;
    std::vector<std::uint8_t> bytes;
    bool started = false;
  };
  void Append(int side, const BlockLayout& layout, const std::uint8_t* data, std::size_t size);
  bool Finish(int side);

  std::string outFolder_;
  SideImage sides_[2];
  // Interleaved duplex blocks: the side the next run of lines belongs to, and what is left of it.
  int interleavedSide_ = -1;
  std::size_t interleavedLeft_ = 0;
  std::vector<std::string> files_;
  std::string error_;
};

}  // namespace frontend
