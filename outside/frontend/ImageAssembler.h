// Gathers the raster blocks of a scan into whole images, one per page side, and writes each to a
// file once its side has ended: a JPEG stream with its frame height set to the lines the side
// carries, raster lines as a PNM or a PNG image.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "RasterFiles.h"

namespace frontend {

enum class RasterFileFormat { kPnm, kPng };

// One side written: where, which, how many bytes came from the scanner and how fast.
struct SideWritten {
  std::string path;
  long page = 0;
  int side = 0;  // 0 front, 1 back
  std::size_t bytes = 0;
  double seconds = 0;
  long width = 0, height = 0;
  // The scanner ended the side without sending any of its lines (a double feed stopped the sheet
  // first): no file is written for it.
  bool empty = false;
};

class ImageAssembler {
 public:
  explicit ImageAssembler(std::string outFolder, RasterFileFormat rasterFormat = RasterFileFormat::kPnm);

  // Adds one block's bytes; writes the images the block finishes. False with Error() when a file
  // cannot be made.
  bool Add(const BlockLayout& layout, const std::uint8_t* data, std::size_t size);
  // The lines each side of a whole page has (the window's), 0 when not known: one stream of both
  // sides that ends with all of them has the same lines of each side in its last, short pair of
  // runs; a stream cut short (a double feed) ends where it stopped, in the runs' order.
  void SetWholeSideLines(long lines) { wholeSideLines_ = lines; }
  // Gray sides become black and white: a sample below the threshold is black (0: left gray).
  void SetBlackAndWhiteThreshold(int threshold) { threshold_ = threshold; }
  // Writes what is left of an image whose end the job did not mark.
  bool Flush();

  const std::vector<std::string>& Files() const { return files_; }
  const std::vector<SideWritten>& Sides() const { return sides_written_; }
  const std::string& Error() const { return error_; }

 private:
  struct SideImage {
    BlockLayout layout;
    std::vector<std::uint8_t> bytes;
    bool started = false;
    std::chrono::steady_clock::time_point since{};
  };
  void Append(int side, const BlockLayout& layout, const std::uint8_t* data, std::size_t size);
  bool Finish(int side);
  // A side ended with nothing of it sent.
  void EndEmpty(int side, long page);
  bool Encode(SideImage& done, std::vector<std::uint8_t>* file, const char** extension, SideWritten* written,
              std::string* why);
  bool WritePixels(const Pixels& pixels, long dpi, std::vector<std::uint8_t>* file, const char** extension,
                   SideWritten* written, std::string* why);

  std::string outFolder_;
  RasterFileFormat rasterFormat_;
  SideImage sides_[2];
  void AppendPair(const BlockLayout& layout, const std::uint8_t* data, std::size_t size, std::size_t run);
  // Interleaved duplex blocks come as pairs of runs, one of each side; the bytes of a pair not yet
  // whole. The stream's last pair may be short: it then holds the same number of lines of each side.
  std::vector<std::uint8_t> pendingPair_;
  BlockLayout pendingLayout_;
  long wholeSideLines_ = 0;
  int threshold_ = 0;
  // When the previous side ended: a side's time runs from there, so that waiting for the sheet counts.
  std::chrono::steady_clock::time_point lastEnd_{};
  std::vector<std::string> files_;
  std::vector<SideWritten> sides_written_;
  std::string error_;
};

}  // namespace frontend
