// libjpeg reports errors through a long jump out of the decoder; warnings through a message call
// that this decoder counts itself (libjpeg counts them only in its own default handler).
#include "testsupport/JpegDecoding.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

namespace testsupport {
namespace {

struct Errors {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  int warnings = 0;
  std::string firstWarning;
};

void OnError(j_common_ptr c) { std::longjmp(reinterpret_cast<Errors*>(c->err)->jump, 1); }

void OnMessage(j_common_ptr c, int level) {
  if (level >= 0) return;  // trace messages
  auto* errors = reinterpret_cast<Errors*>(c->err);
  if (errors->warnings++ == 0) {
    char text[JMSG_LENGTH_MAX] = {};
    c->err->format_message(c, text);
    errors->firstWarning = text;
  }
}

}  // namespace

std::optional<JpegImage> DecodeJpeg(const std::uint8_t* data, std::size_t size, const JpegDecodeOptions& options,
                                    std::string* why) {
  jpeg_decompress_struct d;
  Errors errors;
  d.err = jpeg_std_error(&errors.mgr);
  errors.mgr.error_exit = OnError;
  errors.mgr.emit_message = OnMessage;
  JpegImage image;  // not read after a jump back
  if (setjmp(errors.jump)) {
    if (why != nullptr) {
      char text[JMSG_LENGTH_MAX] = {};
      d.err->format_message(reinterpret_cast<j_common_ptr>(&d), text);
      *why = text;
    }
    jpeg_destroy_decompress(&d);
    return std::nullopt;
  }
  jpeg_create_decompress(&d);
  if (options.keepApp1) jpeg_save_markers(&d, JPEG_APP0 + 1, 0xFFFF);
  jpeg_mem_src(&d, data, static_cast<unsigned long>(size));
  jpeg_read_header(&d, TRUE);
  for (jpeg_saved_marker_ptr m = d.marker_list; m != nullptr; m = m->next) {
    if (m->marker == JPEG_APP0 + 1 && image.app1.empty()) image.app1.assign(m->data, m->data + m->data_length);
  }
  image.xDensity = d.X_density;
  image.yDensity = d.Y_density;
  image.frameComponents = d.num_components;
  if (options.gray) d.out_color_space = JCS_GRAYSCALE;
  jpeg_start_decompress(&d);
  image.width = d.output_width;
  image.components = static_cast<std::uint32_t>(d.output_components);
  image.height = options.maxRows == 0 ? d.output_height : std::min<std::uint32_t>(d.output_height, options.maxRows);
  const std::size_t rowBytes = std::size_t{image.width} * image.components;
  image.pixels.resize(rowBytes * image.height);
  while (d.output_scanline < image.height) {
    JSAMPROW row = image.pixels.data() + std::size_t{d.output_scanline} * rowBytes;
    jpeg_read_scanlines(&d, &row, 1);
  }
  // A whole decode is finished, so what follows the last row (a missing end marker) counts too; the
  // top rows alone are a look at a stream that may hold fewer rows than its header says.
  if (options.maxRows == 0) jpeg_finish_decompress(&d);
  else jpeg_abort_decompress(&d);
  jpeg_destroy_decompress(&d);
  image.warnings = errors.warnings;
  image.firstWarning = errors.firstWarning;
  if (why != nullptr && image.warnings != 0) *why = image.firstWarning;
  return image;
}

}  // namespace testsupport
