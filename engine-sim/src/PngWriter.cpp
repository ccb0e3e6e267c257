/*
 * Encodes packed 8-bit RGB rows as a PNG in memory, then writes the finished bytes to a file in
 * one go. A libpng error goes through OnPngError, which keeps the text and jumps back into
 * EncodePng, where the structs are freed and empty Bytes are returned. WritePng takes empty Bytes
 * as failure and leaves the path untouched.
 */
#include "enginesim/PngWriter.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/NewFiles.h"

namespace enginesim {

namespace {
// libpng requires that this handler does not return, hence the jump after the message is copied.
void OnPngError(png_structp png, png_const_charp message) {
  auto* why = static_cast<std::string*>(png_get_error_ptr(png));
  if (why) *why = message;
  png_longjmp(png, 1);
}
// Being set, this replaces libpng's default of printing warnings to stderr.
void OnPngWarning(png_structp, png_const_charp) {}
void Append(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}
void Flush(png_structp) {}
}  // namespace

Bytes EncodePng(std::uint32_t width, std::uint32_t height, const std::uint8_t* rgb, double dpi, std::string* why) {
  std::string error;
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, OnPngError, OnPngWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    if (why) *why = "out of memory";
    return {};
  }
  // Errors in the calls below land here. Objects with destructors must be declared above this
  // point, as error and out are, because the jump would skip the destructors of later ones.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    if (why) *why = error.empty() ? "PNG encoding failed" : error;
    return {};
  }
  png_set_write_fn(png, &out, Append, Flush);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (dpi > 0) {
    // PNG stores whole pixels per metre: 300 dpi is 11811.02, stored as 11811.
    const auto perMetre = static_cast<png_uint_32>(dpi / 0.0254 + 0.5);
    png_set_pHYs(png, info, perMetre, perMetre, PNG_RESOLUTION_METER);
  }
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < height; ++y)
    png_write_row(png, const_cast<png_bytep>(rgb + std::size_t{y} * width * 3));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

bool WritePng(const std::string& path, std::uint32_t width, std::uint32_t height, const std::uint8_t* rgb, double dpi,
              std::string* why) {
  Bytes file = EncodePng(width, height, rgb, dpi, why);
  if (file.empty()) return false;
  // Named only when whole, replacing what has the name (a link there too: never written through).
  if (const int e = newfiles::WriteWhole(path, file.data(), file.size(), newfiles::Existing::kReplace)) {
    if (why) *why = path + ": cannot be written (" + std::strerror(e) + ")";
    return false;
  }
  return true;
}

}  // namespace enginesim
