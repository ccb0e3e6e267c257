/*
 * Decodes a whole JPEG from memory into 8-bit gray rows with libjpeg. Fatal library errors come
 * back by a long jump into the decoder, which frees libjpeg's state and returns the message;
 * `pixels` may be partly filled by then.
 */
#include "JpegGray.h"

#include <cstddef>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include <csetjmp>

namespace frontend {
namespace {

// `mgr` has to stay first: OnError casts libjpeg's pointer to it back to the whole struct.
struct Errors {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX] = {};
};
void OnError(j_common_ptr c) {
  auto* e = reinterpret_cast<Errors*>(c->err);
  c->err->format_message(c, e->message);
  std::longjmp(e->jump, 1);
}
// Warnings are dropped, so data that libjpeg can recover from still decodes.
void OnMessage(j_common_ptr, int) {}

}  // namespace

bool DecodeJpegGray(const std::vector<std::uint8_t>& jpeg, Pixels* pixels, std::string* error) {
  jpeg_decompress_struct d;
  Errors err;
  d.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = OnError;
  err.mgr.emit_message = OnMessage;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&d);
    *error = std::string("JPEG: ") + err.message;
    return false;
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&d, TRUE);
  // Reading the header sets a default colour space, and starting the decoder fixes it, so the
  // choice must stand between the two.
  d.out_color_space = JCS_GRAYSCALE;
  jpeg_start_decompress(&d);
  pixels->width = d.output_width;
  pixels->height = d.output_height;
  pixels->bitsPerPixel = 8;
  pixels->rowBytes = d.output_width;
  pixels->rows.assign(pixels->rowBytes * d.output_height, 0);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = pixels->rows.data() + std::size_t{d.output_scanline} * pixels->rowBytes;
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return true;
}

}  // namespace frontend
