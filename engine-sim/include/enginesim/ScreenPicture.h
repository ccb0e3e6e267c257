// The display's screens as pictures: a screen payload begins with an uncompressed BMP file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "enginesim/Be.h"

namespace enginesim {

struct RgbImage {
  std::uint32_t width = 0, height = 0;
  Bytes rgb;  // R, G, B per pixel, rows top down
};

// The BMP at the start of `payload` (bytes after it are ignored): 24 or 32 bits per pixel, or 1,
// 4 or 8 with a colour table; bottom-up or top-down. nullopt with why when it is not one.
std::optional<RgbImage> DecodeBmp(const Bytes& payload, std::string* why);

}  // namespace enginesim
