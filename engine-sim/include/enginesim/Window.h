// The scan window the host set, decoded from the new-set block (96 bytes) or the old-set
// window description; both land in one form the scan job uses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "enginesim/Be.h"

namespace enginesim {

enum Composition : std::uint32_t {
  kLineArt = 1,
  kHalftone = 2,
  kErrorDiffusion = 4,
  kGray = 16,
  kColour = 128,
};

struct Window {
  Bytes raw;  // as received
  std::uint32_t xStart = 0, yStart = 0, width = 0, length = 0;
  std::uint16_t xRes = 0, yRes = 0;
  std::uint32_t pixelsPerLine = 0;
  std::uint32_t lineCount = 0;  // both sides' lines for a two-sided window
  std::uint32_t bytesPerLine = 0;
  std::uint32_t composition = 0;
  std::uint16_t feeder = 0;      // 0 none, 1 front, 4 both sides, 5 back only
  std::uint8_t compression = 0;  // 0 none, 3 JPEG, 4 JPEG without length detection
  std::uint8_t compressArg = 0;  // 1 H2V2, 2 H2V1, 3 H1V1, 4 gray
  std::uint8_t flags55 = 0;      // 0x01 inverted 1-bit
  std::uint8_t background = 0;   // 1: background raster delivered with the scan
  std::uint8_t doubleFeed = 0;   // 0x10 detect, 0x08 stop, 0x04 continue, 0x02 staple

  bool TwoSided() const { return feeder == 4; }
  std::uint32_t LinesPerSide() const { return TwoSided() ? lineCount / 2 : lineCount; }
  bool Jpeg() const { return compression == 3 || compression == 4; }
  // Width in pixels of the image the engine produces (A of the side-end sense).
  std::uint32_t ImageWidth() const { return pixelsPerLine; }
  std::string Describe() const;
  bool operator==(const Window&) const = default;
};

// nullopt with a reason when the block is refused (the engine then answers 26/00).
std::optional<Window> ParseNewWindow(const Bytes& block, std::string* why);
// The old window description as sent (8-byte header + descriptor, big-endian).
std::optional<Window> ParseOldWindow(const Bytes& record, std::string* why);

}  // namespace enginesim
