/*
 * Parses scan window blocks in a new fixed layout and an old variable one into the same Window.
 * Both parsers check the block's framing, copy the fields and end in Check, so a returned window
 * satisfies the same limits whichever form it came in. A refusal yields no window and a reason in
 * why. Describe formats the result as one line of text.
 */
#include "enginesim/Window.h"

#include <cstdio>

namespace enginesim {

std::string Window::Describe() const {
  char b[200];
  std::snprintf(b, sizeof b, "%ux%u dpi, %u px (%u bytes) x %u lines, comp %u, feeder %u, compression %u/%u, df %02x",
                xRes, yRes, pixelsPerLine, bytesPerLine, lineCount, composition, feeder, compression,
                compressArg, doubleFeed);
  return b;
}

static bool Check(const Window& w, std::string* why) {
  auto fail = [&](const char* m) {
    if (why) *why = m;
    return false;
  };
  if (w.bytesPerLine == 0 || w.lineCount == 0) return fail("zero bytes per line or line count");
  if (w.xRes < 50 || w.xRes > 600 || w.yRes < 50 || w.yRes > 600) return fail("resolution out of range");
  if (w.feeder != 0 && w.feeder != 1 && w.feeder != 4 && w.feeder != 5) return fail("unknown feeder");
  if (w.compression != 0 && w.compression != 3 && w.compression != 4) return fail("unknown compression");
  if (w.TwoSided() && w.lineCount < 2) return fail("two-sided window with fewer than two lines");
  // JPEG counts lines and samples in 16 bits; nothing this engine scans comes near either.
  if (w.pixelsPerLine > 65535 || w.LinesPerSide() > 65535) return fail("window beyond the engine's limits");
  // The pixel count must follow from the bytes per line: 100 bytes mean 800 pixels at one bit, 100
  // in gray, while colour needs a multiple of 3.
  std::uint64_t expect = 0;
  switch (w.composition) {
    case kLineArt:
    case kHalftone:
    case kErrorDiffusion:
      expect = std::uint64_t{w.bytesPerLine} * 8;
      break;
    case kGray:
      expect = w.bytesPerLine;
      break;
    case kColour:
      if (w.bytesPerLine % 3) return fail("colour bytes per line not a multiple of 3");
      expect = w.bytesPerLine / 3;
      break;
    default:
      return fail("unknown composition");
  }
  if (w.pixelsPerLine != expect) return fail("pixels per line do not match bytes per line");
  if (w.Jpeg()) {
    if (w.composition != kGray && w.composition != kColour) return fail("JPEG needs gray or colour");
    if (w.composition == kColour && (w.compressArg < 1 || w.compressArg > 3))
      return fail("unknown colour sub-sampling");
  }
  return true;
}

std::optional<Window> ParseNewWindow(const Bytes& b, std::string* why) {
  if (b.size() != 96) {
    if (why) *why = "window block not 96 bytes";
    return std::nullopt;
  }
  // The block must state its own size, 96, and a unit of 1200 to the inch.
  if (GetBe16(&b[0]) != 0 || b[2] != 2 || GetBe16(&b[3]) != 96 || GetBe16(&b[5]) != 1200) {
    if (why) *why = "window header";
    return std::nullopt;
  }
  Window w;
  w.raw = b;
  w.xStart = GetBe32(&b[7]);
  w.yStart = GetBe32(&b[11]);
  w.width = GetBe32(&b[15]);
  w.length = GetBe32(&b[19]);
  w.xRes = GetBe16(&b[23]);
  w.yRes = GetBe16(&b[25]);
  w.pixelsPerLine = GetBe32(&b[27]);
  w.lineCount = GetBe32(&b[31]);
  w.bytesPerLine = GetBe32(&b[35]);
  w.composition = GetBe32(&b[39]);
  w.feeder = GetBe16(&b[43]);
  w.compression = b[45];
  w.compressArg = b[46];
  w.flags55 = b[55];
  w.background = b[59];
  w.doubleFeed = b[62];
  if (!Check(w, why)) return std::nullopt;
  return w;
}

std::optional<Window> ParseOldWindow(const Bytes& b, std::string* why) {
  // The length field counts the bytes after the first 8, so a 72-byte block says 64. The minimum
  // of 57 covers the fields read directly below.
  if (b.size() < 57 || GetBe16(&b[6]) + 8u != b.size()) {
    if (why) *why = "old window length";
    return std::nullopt;
  }
  // Bytes past the end of a shorter block read as 0.
  auto at = [&](std::size_t off) -> std::uint8_t { return off < b.size() ? b[off] : 0; };
  Window w;
  w.raw = b;
  w.xRes = GetBe16(&b[10]);
  w.yRes = GetBe16(&b[12]);
  w.xStart = GetBe32(&b[14]);
  w.yStart = GetBe32(&b[18]);
  w.width = GetBe32(&b[22]);
  w.length = GetBe32(&b[26]);
  // The low 16 bits are in the main part, the high byte further back: 1 at 67 and 0x0010 at 53
  // give 65552.
  w.bytesPerLine = at(67) * 65536u + GetBe16(&b[53]);
  w.lineCount = at(68) * 65536u + GetBe16(&b[55]);
  switch (b[33]) {
    case 0: w.composition = kLineArt; w.pixelsPerLine = w.bytesPerLine * 8; break;
    case 1: w.composition = GetBe16(&b[35]) ? kHalftone : kErrorDiffusion; w.pixelsPerLine = w.bytesPerLine * 8; break;
    case 2: w.composition = kGray; w.pixelsPerLine = w.bytesPerLine; break;
    // The division may round down here; Check then refuses a byte count that is not a multiple of
    // 3.
    case 5: w.composition = kColour; w.pixelsPerLine = w.bytesPerLine / 3; break;
    default: w.composition = 0; break;
  }
  std::uint8_t cap = at(65);
  // Without the top bit of byte 50 the feeder is 0, whatever cap says. Otherwise 0x10 is tested
  // before 0x08, so a block with both gets 4.
  w.feeder = (b[50] & 0x80) == 0 ? 0 : (cap & 0x10) ? 4 : (cap & 0x08) ? 5 : 1;
  // Maps to the new form's codes: 0 stays 0, 3 becomes 4, and any other value becomes 3.
  w.compression = b[40] == 0 ? 0 : (b[40] == 3 ? 4 : 3);
  w.compressArg = b[41];
  w.background = at(69);
  w.doubleFeed = at(71);
  if (!Check(w, why)) return std::nullopt;
  return w;
}

}  // namespace enginesim
