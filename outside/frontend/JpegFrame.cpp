/*
 * Finds the first frame header of a JPEG held in memory, and reads or overwrites in place the size
 * it declares. The setter, the getters and the row comparison share one walk over the marker
 * segments, which gives up at the scan; the test for coded data walks by itself, as it must go
 * past the scan header. Both walks step by a segment's big-endian length, which counts its own two
 * bytes but not the marker's. Nothing is kept between calls.
 */
#include "JpegFrame.h"

#include <algorithm>

namespace frontend {
namespace {

// C4, C8 and CC lie within the range of the frame markers but stand for Huffman tables, a reserved
// marker and arithmetic conditioning.
bool IsFrameMarker(std::uint8_t m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }

// The offset of the frame header's marker, or `jpeg.size()` with `why` when there is none.
std::size_t FindFrame(const std::vector<std::uint8_t>& jpeg, std::string* why) {
  const std::size_t n = jpeg.size();
  if (n < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) {
    *why = "the stream does not start with a JPEG start-of-image marker";
    return n;
  }
  std::size_t at = 2;
  while (at + 1 < n) {
    if (jpeg[at] != 0xFF) {
      *why = "the JPEG markers before the scan are broken";
      return n;
    }
    while (at + 1 < n && jpeg[at + 1] == 0xFF) ++at;  // fill bytes
    if (at + 1 >= n) break;
    const std::uint8_t marker = jpeg[at + 1];
    // These markers stand alone with no length after them, so only their own two bytes are
    // skipped.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
      at += 2;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) {
      *why = "the JPEG stream has no frame header before its scan";
      return n;
    }
    if (at + 4 > n) break;
    const std::size_t length = std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3];
    if (length < 2 || at + 2 + length > n) break;
    if (IsFrameMarker(marker)) {
      // Eight bytes reach through the component count at `at + 9`, so callers may use the height
      // (+5, +6) and the width (+7, +8) without a check of their own.
      if (length < 8) break;
      return at;
    }
    at += 2 + length;
  }
  *why = "the JPEG stream ends inside its headers";
  return n;
}

}  // namespace

// Every check comes before the first byte is changed, so a refusal leaves the stream as it was. A
// height of 300 goes in as 01 2C.
bool SetJpegFrameSize(std::vector<std::uint8_t>* jpeg, long width, long lines, std::string* error) {
  if (lines < 1 || lines > 0xFFFF) {
    *error = "a height of " + std::to_string(lines) + " lines does not fit a JPEG frame header";
    return false;
  }
  if (width < 0 || width > 0xFFFF) {
    *error = "a width of " + std::to_string(width) + " pixels does not fit a JPEG frame header";
    return false;
  }
  const std::size_t frame = FindFrame(*jpeg, error);
  if (frame >= jpeg->size()) return false;
  (*jpeg)[frame + 5] = static_cast<std::uint8_t>(lines >> 8);
  (*jpeg)[frame + 6] = static_cast<std::uint8_t>(lines & 0xFF);
  if (width > 0) {
    (*jpeg)[frame + 7] = static_cast<std::uint8_t>(width >> 8);
    (*jpeg)[frame + 8] = static_cast<std::uint8_t>(width & 0xFF);
  }
  return true;
}

// Line counts match when they round up to the same block rows. With several components and a
// `vMax` of 2, an MCU row covers 16 lines: 3300 and 3297 lines both need 207 rows, but 3296 lines
// need only 206 and do not match.
bool JpegCodesSameRows(const std::vector<std::uint8_t>& jpeg, long lines) {
  std::string why;
  const std::size_t frame = FindFrame(jpeg, &why);
  if (frame >= jpeg.size() || lines < 1) return false;
  const std::size_t length = std::size_t{jpeg[frame + 2]} << 8 | jpeg[frame + 3];
  const long height = long{jpeg[frame + 5]} << 8 | jpeg[frame + 6];
  const std::size_t components = jpeg[frame + 9];
  if (height < 1 || components == 0 || length < 8 + 3 * components) return false;
  long vMax = 1;
  for (std::size_t c = 0; c < components; ++c) vMax = std::max(vMax, long{jpeg[frame + 11 + 3 * c] & 0x0F});
  const auto up = [](long a, long b) { return (a + b - 1) / b; };
  // Rows of MCUs of an interleaved scan, and each component's own rows of blocks.
  if (components > 1 && up(height, 8 * vMax) != up(lines, 8 * vMax)) return false;
  for (std::size_t c = 0; c < components; ++c) {
    // A factor of 0 would give 0 block rows on both sides and so match any line count.
    const long v = std::max(1L, long{jpeg[frame + 11 + 3 * c] & 0x0F});
    if (up(up(height * v, vMax), 8) != up(up(lines * v, vMax), 8)) return false;
  }
  return true;
}

long JpegFrameHeight(const std::vector<std::uint8_t>& jpeg) {
  std::string why;
  const std::size_t frame = FindFrame(jpeg, &why);
  if (frame >= jpeg.size()) return 0;
  return long{jpeg[frame + 5]} << 8 | jpeg[frame + 6];
}

bool JpegHasScanData(const std::vector<std::uint8_t>& jpeg) {
  const std::size_t n = jpeg.size();
  if (n < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return n > 0;  // not one we can judge: kept
  std::size_t at = 2;
  while (at + 1 < n) {
    if (jpeg[at] != 0xFF) return true;
    while (at + 1 < n && jpeg[at + 1] == 0xFF) ++at;
    if (at + 1 >= n) return false;
    const std::uint8_t marker = jpeg[at + 1];
    if (marker == 0xD9) return false;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
      at += 2;
      continue;
    }
    if (at + 4 > n) return false;
    const std::size_t length = std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3];
    if (length < 2) return true;
    at += 2 + length;
    if (marker != 0xDA) continue;
    // The coded data starts here; restart markers and the end marker alone are no data.
    for (; at < n; ++at) {
      // The step here and the loop's own pass both bytes of the marker. A stuffed FF 00 is coded
      // data, so it ends the search with true.
      if (jpeg[at] == 0xFF && at + 1 < n && ((jpeg[at + 1] >= 0xD0 && jpeg[at + 1] <= 0xD7) || jpeg[at + 1] == 0xD9)) {
        ++at;
        continue;
      }
      return true;
    }
    return false;
  }
  return false;
}

long JpegFrameWidth(const std::vector<std::uint8_t>& jpeg) {
  std::string why;
  const std::size_t frame = FindFrame(jpeg, &why);
  if (frame >= jpeg.size()) return 0;
  return long{jpeg[frame + 7]} << 8 | jpeg[frame + 8];
}

}  // namespace frontend
