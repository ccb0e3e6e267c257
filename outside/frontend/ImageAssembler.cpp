#include "ImageAssembler.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace frontend {
namespace {

constexpr long kDefaultLinesPerSide = 16;

bool Refuse(std::string* error, const std::string& why) {
  if (error != nullptr) *error = why;
  return false;
}

}  // namespace

bool RasterToPnm(const BlockLayout& layout, const std::vector<std::uint8_t>& lines, std::vector<std::uint8_t>* pnm,
                 std::string* error) {
  const long bpl = layout.bytesPerLine;
  const long bpp = layout.bitsPerPixel;
  if (layout.compression != 0) return Refuse(error, "compressed data is not raster lines");
  if (bpl <= 0 || bpp <= 0) return Refuse(error, "the metadata gives no line size");
  if (lines.empty() || lines.size() % static_cast<std::size_t>(bpl) != 0)
    return Refuse(error, "the data is not a whole number of lines");
  if (layout.pixelOrder != 0) return Refuse(error, "right-to-left pixel order is not written");
  const long height = static_cast<long>(lines.size() / static_cast<std::size_t>(bpl));
  const long width = layout.width > 0 ? layout.width : bpl * 8 / bpp;
  if (width <= 0 || width * bpp > bpl * 8) return Refuse(error, "the width does not fit the line size");
  const bool invert = layout.pixelGender == 1;

  const char* magic = nullptr;
  if (bpp == 24 && (layout.pixels == 0 || layout.pixels == 1)) magic = "P6";
  else if (bpp == 8 && layout.pixels == 2) magic = "P5";
  else if (bpp == 1 && layout.pixels == 2) magic = "P4";
  else return Refuse(error, "a layout of " + std::to_string(bpp) + " bits per pixel is not written");

  char header[64];
  const int n = bpp == 1 ? std::snprintf(header, sizeof header, "%s\n%ld %ld\n", magic, width, height)
                         : std::snprintf(header, sizeof header, "%s\n%ld %ld\n255\n", magic, width, height);
  pnm->assign(header, header + n);
  const std::size_t rowBytes = bpp == 24 ? std::size_t(width) * 3 : bpp == 8 ? std::size_t(width) : (width + 7) / 8;
  pnm->reserve(pnm->size() + rowBytes * std::size_t(height));

  std::vector<std::uint8_t> row(rowBytes);
  for (long r = 0; r < height; ++r) {
    const long source = layout.lineOrder == 1 ? height - 1 - r : r;
    const std::uint8_t* line = lines.data() + std::size_t(source) * std::size_t(bpl);
    if (bpp == 24) {
      // Red, green and blue per pixel, or as three runs of the line (each a third of it): the
      // scanner's "Line" and "Plane" layouts both come as whole lines, each holding its runs.
      const long plane = bpl / 3;
      for (long x = 0; x < width; ++x) {
        for (int c = 0; c < 3; ++c) {
          const int from = layout.pixels == 1 ? 2 - c : c;
          const std::uint8_t v = layout.interleave != 0 ? line[from * plane + x] : line[x * 3 + from];
          row[std::size_t(x) * 3 + c] = invert ? std::uint8_t(255 - v) : v;
        }
      }
    } else if (bpp == 8) {
      for (long x = 0; x < width; ++x) row[x] = invert ? std::uint8_t(255 - line[x]) : line[x];
    } else {
      // A set bit is black in the file; with black as zero the source's zero bits are the black ones.
      std::fill(row.begin(), row.end(), 0);
      for (long x = 0; x < width; ++x) {
        const int shift = layout.bitOrder == 1 ? x % 8 : 7 - x % 8;
        const bool set = (line[x / 8] >> shift) & 1;
        if (set == invert) row[x / 8] |= std::uint8_t(0x80 >> (x % 8));
      }
    }
    pnm->insert(pnm->end(), row.begin(), row.end());
  }
  return true;
}

ImageAssembler::ImageAssembler(std::string outFolder) : outFolder_(std::move(outFolder)) {}

void ImageAssembler::Append(int side, const BlockLayout& layout, const std::uint8_t* data, std::size_t size) {
  SideImage& image = sides_[side];
  if (!image.started) {
    image.started = true;
    image.layout.page = layout.page;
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
    while (at < size) {
      if (interleavedSide_ < 0) {
        interleavedSide_ = layout.sideOrder == 0 ? 0 : 1;
        interleavedLeft_ = run;
      }
      const std::size_t take = std::min(interleavedLeft_, size - at);
      Append(interleavedSide_, layout, data + at, take);
      at += take;
      interleavedLeft_ -= take;
      if (interleavedLeft_ == 0) {
        interleavedSide_ ^= 1;
        interleavedLeft_ = run;
      }
    }
    if (layout.boundary >= 2) {
      interleavedSide_ = -1;
      return Finish(0) && Finish(1);
    }
    return true;
  }
  const int side = layout.side == 1 ? 1 : 0;
  if (size > 0) Append(side, layout, data, size);
  if (layout.boundary >= 3) return Finish(side) && Finish(side ^ 1);
  if (layout.boundary == 2) return Finish(side);
  return true;
}

bool ImageAssembler::Flush() { return Finish(0) && Finish(1); }

bool ImageAssembler::Finish(int side) {
  SideImage& image = sides_[side];
  if (!image.started) return true;
  SideImage done = std::move(image);
  image = SideImage();

  std::vector<std::uint8_t> converted;
  const std::vector<std::uint8_t>* content = &done.bytes;
  const char* extension = "jpg";
  if (done.layout.compression == 0) {
    std::string why;
    if (!RasterToPnm(done.layout, done.bytes, &converted, &why)) {
      error_ = "page " + std::to_string(done.layout.page) + (side == 1 ? " back: " : " front: ") + why;
      return false;
    }
    content = &converted;
    extension = "pnm";
  } else if (done.layout.compression != 1) {
    error_ = "page " + std::to_string(done.layout.page) + ": compression " + std::to_string(done.layout.compression) +
             " is not written";
    return false;
  }
  char name[64];
  std::snprintf(name, sizeof name, "/page-%03ld-%s.%s", done.layout.page, side == 1 ? "back" : "front", extension);
  const std::string path = outFolder_ + name;
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(content->data()), static_cast<std::streamsize>(content->size()));
  file.close();
  if (!file) {
    error_ = "cannot write " + path;
    return false;
  }
  files_.push_back(path);
  return true;
}

}  // namespace frontend
