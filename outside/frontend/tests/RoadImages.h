// What a scan test checks in the image files of the front end: that each decodes cleanly (JPEG
// without a single libjpeg warning, PNM and PNG whole), and that its content is the side of the
// sheet the simulated engine stamped into it: every raster line carries its sheet's, side's and
// line's stamp, the lines counting up from 0 without a gap; a JPEG side carries its sheet's and
// side's code band at the top and in its last band row, so a side padded with grey fails.
#pragma once

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "enginesim/PageContent.h"
#include "testsupport/JpegDecoding.h"

namespace roadimages {

// Decoded pixels, top down: `channels` bytes per pixel (1 or 3), or 1-bit rows (bits == 1) where a
// set bit is black, as in a PNM bitmap.
struct Image {
  std::size_t width = 0, height = 0;
  int channels = 1;
  int bits = 8;
  std::size_t rowBytes = 0;
  std::vector<std::uint8_t> data;
  int warnings = 0;  // libjpeg's warnings while decoding
  const std::uint8_t* Row(std::size_t r) const { return data.data() + r * rowBytes; }
};

inline std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

namespace detail {
inline void OnPngError(png_structp png, png_const_charp message) {
  auto* why = static_cast<std::string*>(png_get_error_ptr(png));
  *why = message != nullptr ? message : "libpng failed";
  png_longjmp(png, 1);
}
inline void OnPngWarning(png_structp png, png_const_charp message) {
  auto* why = static_cast<std::string*>(png_get_error_ptr(png));
  if (why->empty()) *why = std::string("warning: ") + (message != nullptr ? message : "");
}
}  // namespace detail

// The whole JPEG stream decoded, in its own colour space (gray or RGB). `why` holds the first warning.
inline std::optional<Image> DecodeJpeg(const std::vector<std::uint8_t>& file, std::string* why) {
  auto decoded = testsupport::DecodeJpeg(file, {}, why);
  if (!decoded) return std::nullopt;
  Image image;
  image.width = decoded->width;
  image.height = decoded->height;
  image.channels = static_cast<int>(decoded->components);
  image.rowBytes = image.width * static_cast<std::size_t>(image.channels);
  image.data = std::move(decoded->pixels);
  image.warnings = decoded->warnings;
  return image;
}

// Sheet and side from the code band the engine puts into the first rows of a JPEG side file; none
// when the file does not decode.
inline std::optional<enginesim::Stamp> StampOfJpegSide(const std::string& path) {
  std::string why;
  const std::optional<Image> image = DecodeJpeg(ReadFile(path), &why);
  if (!image || image->height == 0) return std::nullopt;
  return enginesim::ReadJpegBand(image->data.data(), static_cast<std::uint32_t>(image->width),
                                 static_cast<std::uint32_t>(std::min<std::size_t>(image->height, 256)),
                                 static_cast<std::uint32_t>(image->channels));
}

// P4, P5 or P6 with its full pixel data.
inline std::optional<Image> ReadPnm(const std::string& path, std::string* why) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  Image image;
  std::size_t maximum = 255;
  in >> magic >> image.width >> image.height;
  if (magic != "P4") in >> maximum;
  in.get();
  if (!in || (magic != "P4" && magic != "P5" && magic != "P6") || maximum != 255 || image.width == 0 ||
      image.height == 0) {
    *why = "not a PNM image this test reads: " + magic;
    return std::nullopt;
  }
  image.channels = magic == "P6" ? 3 : 1;
  image.bits = magic == "P4" ? 1 : 8;
  image.rowBytes = image.bits == 1 ? (image.width + 7) / 8 : image.width * static_cast<std::size_t>(image.channels);
  image.data.resize(image.rowBytes * image.height);
  if (!in.read(reinterpret_cast<char*>(image.data.data()), static_cast<std::streamsize>(image.data.size()))) {
    *why = "the PNM image is shorter than its header says";
    return std::nullopt;
  }
  if (in.peek() != std::char_traits<char>::eof()) {
    *why = "the PNM image is longer than its header says";
    return std::nullopt;
  }
  return image;
}

// A PNG image as 8-bit gray, 8-bit RGB or 1-bit gray (turned into set-is-black rows).
inline std::optional<Image> ReadPng(const std::string& path, std::string* why) {
  const std::vector<std::uint8_t> file = ReadFile(path);
  std::string message;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &message, detail::OnPngError, detail::OnPngWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  Image image;
  std::vector<png_bytep> rows;
  struct Source {
    const std::vector<std::uint8_t>* file;
    std::size_t at;
  } source{&file, 0};
  if (png == nullptr || info == nullptr || setjmp(png_jmpbuf(png))) {
    *why = "PNG: " + message;
    png_destroy_read_struct(&png, &info, nullptr);
    return std::nullopt;
  }
  png_set_read_fn(png, &source, [](png_structp p, png_bytep out, png_size_t n) {
    auto* s = static_cast<Source*>(png_get_io_ptr(p));
    if (s->at + n > s->file->size()) png_error(p, "the PNG file ends early");
    std::copy(s->file->begin() + static_cast<std::ptrdiff_t>(s->at),
              s->file->begin() + static_cast<std::ptrdiff_t>(s->at + n), out);
    s->at += n;
  });
  png_read_info(png, info);
  image.width = png_get_image_width(png, info);
  image.height = png_get_image_height(png, info);
  const int type = png_get_color_type(png, info), depth = png_get_bit_depth(png, info);
  if (!((type == PNG_COLOR_TYPE_RGB && depth == 8) || (type == PNG_COLOR_TYPE_GRAY && (depth == 8 || depth == 1)))) {
    *why = "a PNG layout the front end does not write";
    png_destroy_read_struct(&png, &info, nullptr);
    return std::nullopt;
  }
  image.channels = type == PNG_COLOR_TYPE_RGB ? 3 : 1;
  image.bits = depth;
  image.rowBytes = png_get_rowbytes(png, info);
  image.data.resize(image.rowBytes * image.height);
  for (std::size_t r = 0; r < image.height; ++r) rows.push_back(image.data.data() + r * image.rowBytes);
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  if (!message.empty()) {
    *why = "PNG " + message;
    return std::nullopt;
  }
  if (depth == 1)
    for (std::uint8_t& b : image.data) b = static_cast<std::uint8_t>(~b);
  return image;
}

// Any image file of the front end by its extension.
inline std::optional<Image> ReadImage(const std::string& path, std::string* why) {
  const std::string ext = path.substr(path.rfind('.') + 1);
  if (ext == "jpg") {
    auto image = DecodeJpeg(ReadFile(path), why);
    if (image && image->warnings != 0) return std::nullopt;
    return image;
  }
  if (ext == "png") return ReadPng(path, why);
  if (ext == "pnm") return ReadPnm(path, why);
  *why = "no image file: " + path;
  return std::nullopt;
}

inline std::string SideName(enginesim::Side side) { return side == enginesim::Side::kBack ? "back" : "front"; }

// "" when every row carries the stamp of `sheet`, `side` and its own line number, in every colour
// channel; else where it first does not.
inline std::string CheckStampedRows(const Image& image, std::uint32_t sheet, enginesim::Side side) {
  const std::size_t pixelsNeeded = enginesim::kStampSize * (image.bits == 1 ? 8 : 1);
  if (image.width < pixelsNeeded) return "the image is too narrow for a stamp: " + std::to_string(image.width);
  for (std::size_t row = 0; row < image.height; ++row) {
    const std::uint8_t* line = image.Row(row);
    for (int channel = 0; channel < image.channels; ++channel) {
      std::uint8_t stampBytes[enginesim::kStampSize];
      for (std::size_t x = 0; x < enginesim::kStampSize; ++x) {
        // 1-bit rows hold set-is-black bits, the engine's line art black-is-zero ones.
        stampBytes[x] = image.bits == 1 ? static_cast<std::uint8_t>(~line[x])
                                        : line[x * static_cast<std::size_t>(image.channels) + channel];
      }
      const auto stamp = enginesim::ReadStamp(stampBytes, enginesim::kStampSize);
      if (!stamp || stamp->sheet != sheet || stamp->side != side || stamp->line != row) {
        return "row " + std::to_string(row) + " channel " + std::to_string(channel) + ": " +
               (stamp ? "sheet " + std::to_string(stamp->sheet) + " " + SideName(stamp->side) + " line " +
                            std::to_string(stamp->line)
                      : std::string("no stamp"));
      }
    }
  }
  return "";
}

// "" when the code band at the top and the last whole one lower down read `sheet` and `side`.
inline std::string CheckJpegBands(const Image& image, std::uint32_t sheet, enginesim::Side side) {
  constexpr std::size_t kPeriod = 64, kBandRows = 16;
  if (image.height < kBandRows) return "the image has " + std::to_string(image.height) + " rows";
  const std::size_t last = (image.height - kBandRows) / kPeriod * kPeriod;
  for (const std::size_t top : {std::size_t{0}, last}) {
    const auto stamp = enginesim::ReadJpegBand(image.Row(top), static_cast<std::uint32_t>(image.width),
                                               static_cast<std::uint32_t>(image.height - top),
                                               static_cast<std::uint32_t>(image.channels));
    if (!stamp || stamp->sheet != sheet || stamp->side != side)
      return "band at row " + std::to_string(top) + ": " +
             (stamp ? "sheet " + std::to_string(stamp->sheet) + " " + SideName(stamp->side) : std::string("none"));
  }
  return "";
}

// A 1-bit image as 8-bit gray (black 0, white 255), for the checks of gray content.
inline Image ToGray(const Image& image) {
  if (image.bits != 1) return image;
  Image gray;
  gray.width = image.width;
  gray.height = image.height;
  gray.rowBytes = image.width;
  gray.data.resize(gray.width * gray.height);
  for (std::size_t r = 0; r < image.height; ++r)
    for (std::size_t x = 0; x < image.width; ++x)
      gray.data[r * gray.width + x] = ((image.Row(r)[x / 8] >> (7 - x % 8)) & 1) ? 0 : 255;
  return gray;
}

// True when every pixel is white (a blank side).
inline bool AllWhite(const Image& image, std::uint8_t atLeast = 0xF0) {
  for (std::size_t r = 0; r < image.height; ++r) {
    const std::uint8_t* row = image.Row(r);
    if (image.bits == 1) {
      for (std::size_t x = 0; x < image.width; ++x)
        if ((row[x / 8] >> (7 - x % 8)) & 1) return false;
    } else {
      for (std::size_t i = 0; i < image.rowBytes; ++i)
        if (row[i] < atLeast) return false;
    }
  }
  return true;
}

}  // namespace roadimages
