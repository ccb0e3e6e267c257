// A JPEG side decoded into 8-bit gray rows, for sides the front end writes as black and white.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "RasterFiles.h"

namespace frontend {

// False with `error` when libjpeg cannot decode the stream.
bool DecodeJpegGray(const std::vector<std::uint8_t>& jpeg, Pixels* pixels, std::string* error);

}  // namespace frontend
