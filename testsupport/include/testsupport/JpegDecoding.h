// JPEG streams decoded for a test to look at: the whole image (or only its first rows) as pixels,
// with libjpeg's warnings counted, so that a stream libjpeg only gets through by patching it (a
// segment cut short, padded with grey) is told apart from a clean one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct JpegImage {
  std::uint32_t width = 0, height = 0;  // of the decoded rows (height: the rows decoded)
  std::uint32_t components = 0;         // per decoded pixel: 1 gray, 3 RGB
  int frameComponents = 0;              // of the stream's frame, whatever was decoded
  unsigned xDensity = 0, yDensity = 0;  // as the JFIF header gives them
  std::vector<std::uint8_t> pixels;     // rows top down, `components` bytes a pixel
  std::vector<std::uint8_t> app1;       // the payload of the first APP1 segment, when kept
  int warnings = 0;                     // libjpeg's warnings while decoding
  std::string firstWarning;
};

struct JpegDecodeOptions {
  bool gray = false;          // decode into one gray channel whatever the stream holds
  std::uint32_t maxRows = 0;  // decode only this many rows from the top (0: all of them)
  bool keepApp1 = false;
};

// None when libjpeg gives up on the stream; `why` then holds its reason.
std::optional<JpegImage> DecodeJpeg(const std::uint8_t* data, std::size_t size, const JpegDecodeOptions& options = {},
                                    std::string* why = nullptr);
inline std::optional<JpegImage> DecodeJpeg(const std::vector<std::uint8_t>& file,
                                           const JpegDecodeOptions& options = {}, std::string* why = nullptr) {
  return DecodeJpeg(file.data(), file.size(), options, why);
}

}  // namespace testsupport
