#include "ImageAssembler.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "JpegFrame.h"
#include "JpegGray.h"

namespace frontend {
namespace {

constexpr long kDefaultLinesPerSide = 16;

}  // namespace

ImageAssembler::ImageAssembler(std::string outFolder, RasterFileFormat rasterFormat)
    : outFolder_(std::move(outFolder)), rasterFormat_(rasterFormat), lastEnd_(std::chrono::steady_clock::now()) {}

void ImageAssembler::Append(int side, const BlockLayout& layout, const std::uint8_t* data, std::size_t size) {
  SideImage& image = sides_[side];
  if (!image.started) {
    image.started = true;
    image.layout.page = layout.page;
    image.since = lastEnd_;
  }
  // The block that ends an image carries its final line size; the page is the image's first.
  const long page = image.layout.page;
  image.layout = layout;
  image.layout.page = page;
  image.layout.side = side;
  image.bytes.insert(image.bytes.end(), data, data + size);
}

bool ImageAssembler::Add(const BlockLayout& layout, const std::uint8_t* data, std::size_t size) {
  if (layout.side == 2) {
    // Both sides in one block: runs of LinesPerSide lines of each side in turn.
    const long lines = layout.linesPerSide > 0 ? layout.linesPerSide : kDefaultLinesPerSide;
    const std::size_t run = std::size_t(lines) * std::size_t(std::max(layout.bytesPerLine, 1L));
    std::size_t at = 0;
    if (!pendingPair_.empty()) {
      const std::size_t take = std::min(2 * run - pendingPair_.size(), size);
      pendingPair_.insert(pendingPair_.end(), data, data + take);
      at = take;
      if (pendingPair_.size() == 2 * run) {
        AppendPair(layout, pendingPair_.data(), pendingPair_.size(), run);
        pendingPair_.clear();
      }
    }
    for (; size - at >= 2 * run; at += 2 * run) AppendPair(layout, data + at, 2 * run, run);
    pendingPair_.insert(pendingPair_.end(), data + at, data + size);
    pendingLayout_ = layout;
    if (layout.boundary >= 2) {
      if (!pendingPair_.empty()) AppendPair(layout, pendingPair_.data(), pendingPair_.size(), run);
      pendingPair_.clear();
      for (const int side : {0, 1})
        if (!sides_[side].started) EndEmpty(side, layout.page);
      return Finish(0) && Finish(1);
    }
    return true;
  }
  const int side = layout.side == 1 ? 1 : 0;
  if (size > 0) Append(side, layout, data, size);
  if (size == 0 && layout.boundary >= 2 && !sides_[side].started) EndEmpty(side, layout.page);
  if (layout.boundary >= 3) return Finish(side) && Finish(side ^ 1);
  if (layout.boundary == 2) return Finish(side);
  return true;
}

void ImageAssembler::AppendPair(const BlockLayout& layout, const std::uint8_t* data, std::size_t size,
                                std::size_t run) {
  const int first = layout.sideOrder == 0 ? 0 : 1;
  // A short last pair of a whole page: half of its lines each. A page of automatic size is
  // shorter than the window, so its sides' lines (an even count in all) tell it; the scanner cuts a
  // double-fed page after a whole pair of runs.
  std::size_t firstBytes = std::min(run, size);
  if (size < 2 * run && layout.length > 0 &&
      (layout.length == 2 * wholeSideLines_ || layout.length % 2 == 0)) {
    const std::size_t bpl = std::size_t(std::max(layout.bytesPerLine, 1L));
    firstBytes = std::min((size / bpl + 1) / 2 * bpl, size);
  }
  Append(first, layout, data, firstBytes);
  if (size > firstBytes) Append(first ^ 1, layout, data + firstBytes, size - firstBytes);
}

bool ImageAssembler::Flush() {
  if (!pendingPair_.empty()) {
    const std::size_t run = std::size_t(pendingLayout_.linesPerSide > 0 ? pendingLayout_.linesPerSide : kDefaultLinesPerSide) *
                            std::size_t(std::max(pendingLayout_.bytesPerLine, 1L));
    AppendPair(pendingLayout_, pendingPair_.data(), pendingPair_.size(), run);
    pendingPair_.clear();
  }
  return Finish(0) && Finish(1);
}

bool ImageAssembler::Encode(SideImage& done, std::vector<std::uint8_t>* file, const char** extension,
                            SideWritten* written, std::string* why) {
  if (done.layout.compression == 1) {
    *file = std::move(done.bytes);
    // The stream's header declares the window's lines (and, for a side the scanner turned, the
    // window's width); the side's metadata gives the size it has. Without those numbers the header
    // stays as it came.
    if (done.layout.length > 0 && !SetJpegFrameSize(file, done.layout.width, done.layout.length, why)) return false;
    if (threshold_ <= 0) {
      *extension = "jpg";
      written->width = JpegFrameWidth(*file);
      written->height = JpegFrameHeight(*file);
      return true;
    }
    // Black and white sent as gray JPEG: decoded, thresholded and written as a 1-bit image.
    Pixels gray;
    if (!DecodeJpegGray(*file, &gray, why)) return false;
    ThresholdPixels(&gray, threshold_);
    return WritePixels(gray, done.layout.xResolution, file, extension, written, why);
  }
  if (done.layout.compression != 0) {
    *why = "compression " + std::to_string(done.layout.compression) + " is not written";
    return false;
  }
  Pixels pixels;
  if (!RasterToPixels(done.layout, done.bytes, &pixels, why)) return false;
  if (threshold_ > 0) ThresholdPixels(&pixels, threshold_);
  return WritePixels(pixels, done.layout.xResolution, file, extension, written, why);
}

bool ImageAssembler::WritePixels(const Pixels& pixels, long dpi, std::vector<std::uint8_t>* file,
                                 const char** extension, SideWritten* written, std::string* why) {
  written->width = pixels.width;
  written->height = pixels.height;
  if (rasterFormat_ == RasterFileFormat::kPng) {
    if (!PixelsToPng(pixels, dpi, file, why)) return false;
    *extension = "png";
  } else {
    PixelsToPnm(pixels, file);
    *extension = "pnm";
  }
  return true;
}

void ImageAssembler::EndEmpty(int side, long page) {
  lastEnd_ = std::chrono::steady_clock::now();
  SideWritten written;
  written.page = page;
  written.side = side;
  written.empty = true;
  sides_written_.push_back(written);
}

bool ImageAssembler::Finish(int side) {
  SideImage& image = sides_[side];
  if (!image.started) return true;
  SideImage done = std::move(image);
  image = SideImage();
  if (done.layout.compression == 1 && !JpegHasScanData(done.bytes)) {
    EndEmpty(side, done.layout.page);
    return true;
  }
  const auto now = std::chrono::steady_clock::now();
  lastEnd_ = now;

  SideWritten written;
  written.page = done.layout.page;
  written.side = side;
  written.bytes = done.bytes.size();
  written.seconds = std::chrono::duration<double>(now - done.since).count();
  std::vector<std::uint8_t> content;
  const char* extension = "";
  std::string why;
  if (!Encode(done, &content, &extension, &written, &why)) {
    error_ = "page " + std::to_string(done.layout.page) + (side == 1 ? " back: " : " front: ") + why;
    return false;
  }

  char name[64];
  std::snprintf(name, sizeof name, "/page-%03ld-%s.%s", done.layout.page, side == 1 ? "back" : "front", extension);
  const std::string path = outFolder_ + name;
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
  file.close();
  if (!file) {
    error_ = "cannot write " + path;
    return false;
  }
  written.path = path;
  files_.push_back(path);
  sides_written_.push_back(written);
  return true;
}

}  // namespace frontend
