// One sheet in the simulated input tray and what happens to it on its way through.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace enginesim {

struct Picture;

enum class DoubleFeed {
  kNone,
  kOnRead,     // detected while the side is read (at byte offset `doubleFeedAt`)
  kAtPageEnd,  // reported by the page-end release
  kDeferred,   // reported by the polls after this sheet's page end
};

enum class Deferred { kNone, kDoubleFeed, kKey3, kJam, kMisfeed };

struct Sheet {
  std::uint32_t number = 0;       // assigned at load, counting from 1 over the engine's life
  std::uint32_t lengthLines = 0;  // per side, at the window's resolution; 0 = as long as the window
  bool blankFront = false, blankBack = false;
  bool ramp = false;  // raw content after the stamp is a ramp (sample = pixel index modulo 256)
  DoubleFeed doubleFeed = DoubleFeed::kNone;
  std::int64_t doubleFeedAt = 0;
  // Byte offsets into the sheet's delivered image data (both sides counted); -1 = never.
  std::int64_t jamAt = -1, misfeedAt = -1, stapleAt = -1, stopAt = -1;
  Deferred deferred = Deferred::kNone;  // condition the polls report after this page's end
  // Automatic size: bytes per line from a raw side's second line on (0 = the window's width).
  std::uint32_t cropBytesPerLine = 0;
  // Pictures of the front and the back from image files; with either, the sheet shows pictures
  // (a side without one is white) instead of the stamped test content.
  std::shared_ptr<const Picture> picture[2];

  std::string Describe() const;
  bool operator==(const Sheet&) const = default;
};

}  // namespace enginesim
