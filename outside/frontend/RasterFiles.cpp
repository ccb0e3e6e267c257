#include "RasterFiles.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>

namespace frontend {
namespace {

bool Refuse(std::string* error, const std::string& why) {
  if (error != nullptr) *error = why;
  return false;
}

}  // namespace

bool RasterToPixels(const BlockLayout& layout, const std::vector<std::uint8_t>& lines, Pixels* pixels,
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
  if (!((bpp == 24 && (layout.pixels == 0 || layout.pixels == 1)) || (bpp == 8 && layout.pixels == 2) ||
        (bpp == 1 && layout.pixels == 2)))
    return Refuse(error, "a layout of " + std::to_string(bpp) + " bits per pixel is not written");

  pixels->width = width;
  pixels->height = height;
  pixels->bitsPerPixel = static_cast<int>(bpp);
  pixels->rowBytes = bpp == 24 ? std::size_t(width) * 3 : bpp == 8 ? std::size_t(width) : (width + 7) / 8;
  pixels->rows.assign(pixels->rowBytes * std::size_t(height), 0);
  for (long r = 0; r < height; ++r) {
    const long source = layout.lineOrder == 1 ? height - 1 - r : r;
    const std::uint8_t* line = lines.data() + std::size_t(source) * std::size_t(bpl);
    std::uint8_t* row = pixels->rows.data() + std::size_t(r) * pixels->rowBytes;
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
      // A set bit is black in the rows; with black as zero the source's zero bits are the black ones.
      for (long x = 0; x < width; ++x) {
        const int shift = layout.bitOrder == 1 ? x % 8 : 7 - x % 8;
        const bool set = (line[x / 8] >> shift) & 1;
        if (set == invert) row[x / 8] |= std::uint8_t(0x80 >> (x % 8));
      }
    }
  }
  return true;
}

void ThresholdPixels(Pixels* pixels, int threshold) {
  if (pixels->bitsPerPixel != 8) return;
  const std::size_t rowBytes = (std::size_t(pixels->width) + 7) / 8;
  std::vector<std::uint8_t> rows(rowBytes * std::size_t(pixels->height), 0);
  for (long r = 0; r < pixels->height; ++r) {
    const std::uint8_t* in = pixels->rows.data() + std::size_t(r) * pixels->rowBytes;
    std::uint8_t* out = rows.data() + std::size_t(r) * rowBytes;
    for (long x = 0; x < pixels->width; ++x)
      if (in[x] < threshold) out[x / 8] |= std::uint8_t(0x80 >> (x % 8));
  }
  pixels->rows = std::move(rows);
  pixels->rowBytes = rowBytes;
  pixels->bitsPerPixel = 1;
}

void PixelsToPnm(const Pixels& pixels, std::vector<std::uint8_t>* pnm) {
  const char* magic = pixels.bitsPerPixel == 24 ? "P6" : pixels.bitsPerPixel == 8 ? "P5" : "P4";
  char header[64];
  const int n = pixels.bitsPerPixel == 1
                    ? std::snprintf(header, sizeof header, "%s\n%ld %ld\n", magic, pixels.width, pixels.height)
                    : std::snprintf(header, sizeof header, "%s\n%ld %ld\n255\n", magic, pixels.width, pixels.height);
  pnm->assign(header, header + n);
  pnm->insert(pnm->end(), pixels.rows.begin(), pixels.rows.end());
}

namespace {

struct PngSink {
  std::vector<std::uint8_t>* out;
  std::string message;
};

void PngWrite(png_structp png, png_bytep data, png_size_t size) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  sink->out->insert(sink->out->end(), data, data + size);
}
void PngFlush(png_structp) {}
void PngError(png_structp png, png_const_charp message) {
  auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
  sink->message = message != nullptr ? message : "libpng failed";
  png_longjmp(png, 1);
}
void PngWarning(png_structp, png_const_charp) {}

}  // namespace

bool PixelsToPng(const Pixels& pixels, long dpi, std::vector<std::uint8_t>* png, std::string* error) {
  png->clear();
  PngSink sink{png, {}};
  png_structp write = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, &PngError, &PngWarning);
  if (write == nullptr) return Refuse(error, "libpng cannot start");
  png_infop info = png_create_info_struct(write);
  // In a 1-bit gray PNG a set bit is white: the rows' black bits go in as zeros.
  std::vector<std::uint8_t> row(pixels.rowBytes);
  if (info == nullptr || setjmp(png_jmpbuf(write))) {
    png_destroy_write_struct(&write, &info);
    png->clear();
    return Refuse(error, "PNG: " + (sink.message.empty() ? std::string("libpng cannot start") : sink.message));
  }
  png_set_write_fn(write, &sink, &PngWrite, &PngFlush);
  const int colour = pixels.bitsPerPixel == 24 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY;
  const int depth = pixels.bitsPerPixel == 1 ? 1 : 8;
  png_set_IHDR(write, info, static_cast<png_uint_32>(pixels.width), static_cast<png_uint_32>(pixels.height), depth,
               colour, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (dpi > 0) {
    const auto perMetre = static_cast<png_uint_32>(dpi * 10000 / 254);
    png_set_pHYs(write, info, perMetre, perMetre, PNG_RESOLUTION_METER);
  }
  png_write_info(write, info);
  for (long r = 0; r < pixels.height; ++r) {
    const std::uint8_t* source = pixels.rows.data() + std::size_t(r) * pixels.rowBytes;
    if (depth == 1) {
      std::transform(source, source + pixels.rowBytes, row.begin(), [](std::uint8_t b) { return std::uint8_t(~b); });
    } else {
      std::copy(source, source + pixels.rowBytes, row.begin());
    }
    png_write_row(write, row.data());
  }
  png_write_end(write, nullptr);
  png_destroy_write_struct(&write, &info);
  return true;
}

bool RasterToPnm(const BlockLayout& layout, const std::vector<std::uint8_t>& lines, std::vector<std::uint8_t>* pnm,
                 std::string* error) {
  Pixels pixels;
  if (!RasterToPixels(layout, lines, &pixels, error)) return false;
  PixelsToPnm(pixels, pnm);
  return true;
}

}  // namespace frontend
