// PNG files of 8-bit RGB pictures: the display's screens and the sample page.
#pragma once

#include <cstdint>
#include <string>

#include "enginesim/Be.h"

namespace enginesim {

// A PNG file of width x height R, G, B pixels (rows top down); with dpi > 0 it records that scale.
// Empty on failure (reason in why).
Bytes EncodePng(std::uint32_t width, std::uint32_t height, const std::uint8_t* rgb, double dpi, std::string* why);
// The same written to path; false with why.
bool WritePng(const std::string& path, std::uint32_t width, std::uint32_t height, const std::uint8_t* rgb, double dpi,
              std::string* why);

}  // namespace enginesim
