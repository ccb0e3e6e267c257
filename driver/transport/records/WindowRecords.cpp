/*
 * Converts the scan-window record for both command sets: the old set swaps it in place, the new
 * set gets a separate 96-byte block computed from it. The block builder takes the record in host
 * order, so it must not run on one already swapped. Small helpers translate image type, feeder and
 * double-feed bits into the block's codes.
 */
#include "WindowRecords.h"

#include <cstring>

#include "EngineByteOrder.h"

using platform::BYTE;
using platform::DWORD;
using platform::WORD;

namespace corvex {

DWORD WindowOptionWord(const WindowDescription& w) { return GetLe32(BytesOf(w) + kWindowOptionWordOffset); }

// The count is split in two: high byte 1 and low word 2 give 65538.
DWORD WindowBytesPerLine(const WindowDescription& w) { return DWORD{w.HiBytePixelNum} * 65536 + w.PixelNum; }

DWORD WindowLineCount(const WindowDescription& w) { return DWORD{w.HiByteLineNum} * 65536 + w.LineNum; }

// The Extension bytes, option word included, are not swapped.
void SwapWindowDescription(WindowDescription& w) {
  static constexpr std::size_t kWords[] = {6, 10, 12, 35, 38, 42, 53, 55, 59, 61, 63};
  static constexpr std::size_t kDwords[] = {14, 18, 22, 26};
  BYTE* b = BytesOf(w);
  for (std::size_t offset : kWords) Swap16At(b, offset);
  for (std::size_t offset : kDwords) Swap32At(b, offset);
}

namespace {

// 300 bytes give 2400 pixels for types 0 and 1, 300 for type 2 and 100 for type 5.
DWORD PixelsPerLine(BYTE imageComp, DWORD bytesPerLine) {
  switch (imageComp) {
    case 0:
    case 1: return bytesPerLine * 8;
    case 2: return bytesPerLine;
    case 5: return bytesPerLine / 3;
    default: return 0;
  }
}

DWORD Composition(BYTE imageComp, WORD halftone) {
  switch (imageComp) {
    case 0: return 1;
    case 1: return halftone != 0 ? 2 : 4;
    case 2: return 16;
    case 5: return 128;
    default: return 0;
  }
}

// Bit 0x80 of the ADF byte gates the rest, and 0x10 wins over 0x08.
WORD Feeder(BYTE adf, BYTE setCapEx1) {
  if ((adf & 0x80) == 0) return 0;
  if (setCapEx1 & 0x10) return 4;
  if (setCapEx1 & 0x08) return 5;
  return 1;
}

// With MFDenable 0x18 and SetCapEx1 0 the result is 0x10 + 8 + 4 = 0x1C; SetCapEx1 bit 0x40 takes
// the 8 away.
BYTE DoubleFeedControl(const WindowDescription& w, const NewWindowMarks& marks) {
  BYTE value = w.MFDenable & 0x10;
  if (w.MFDenable & 0x10)
    value = static_cast<BYTE>(value + (~(w.SetCapEx1 >> 3) & 8) + ((w.MFDenable >> 1) & 4));
  else
    value = static_cast<BYTE>(value + ((w.SetCapEx1 >> 2) & 1));
  if (marks.doubleFeedOption) value |= w.MFDenable & 2;
  return value;
}

}  // namespace

WORD BuildNewWindowBlock(WindowDescription& w, const NewWindowMarks& marks, BYTE (&block)[kNewWindowBlockSize]) {
  // Must precede block[55], which takes bit 0x10 of this byte.
  if ((w.ADF & 0x30) == 0x30) w.ADF &= static_cast<BYTE>(~0x30);

  const BYTE* raw = BytesOf(w);
  const DWORD option = WindowOptionWord(w);
  const BYTE optionByte = static_cast<BYTE>(option);
  const DWORD bytesPerLine = WindowBytesPerLine(w);

  std::memset(block, 0, sizeof block);
  block[2] = 2;
  PutBe16(block + 3, static_cast<WORD>(kNewWindowBlockSize));
  PutBe16(block + 5, 1200);
  PutBe32(block + 7, w.XStart);
  PutBe32(block + 11, w.YStart);
  PutBe32(block + 15, w.Width);
  PutBe32(block + 19, w.Length);
  PutBe16(block + 23, w.XRes);
  PutBe16(block + 25, w.YRes);
  PutBe32(block + 27, PixelsPerLine(w.ImageComp, bytesPerLine));
  PutBe32(block + 31, WindowLineCount(w));
  PutBe32(block + 35, bytesPerLine);
  PutBe32(block + 39, Composition(w.ImageComp, w.HalftoneNum));
  const WORD feeder = Feeder(w.ADF, w.SetCapEx1);
  PutBe16(block + 43, feeder);
  block[45] = w.CompressType == 0 ? 0 : w.CompressType == 3 ? 4 : 3;
  block[46] = w.CompressArg;
  block[47] = raw[73];
  block[50] = w.Contrast != 0 ? w.Contrast : 0x80;
  block[51] = w.Brightness != 0 ? w.Brightness : 0x80;
  block[52] = static_cast<BYTE>(w.HalftoneNum);
  block[53] = w.Highlight;
  block[54] = w.Shadow;
  block[55] = static_cast<BYTE>(((w.UseTrans >> 1) & 0x20) + ((w.ADF >> 2) & 0x06) + (w.RIF >> 7));
  block[56] = w.Threshold;
  PutBe16(block + 57, w.PagesPerJob);
  block[59] = w.BackgroundLines;
  block[62] = DoubleFeedControl(w, marks);
  // MFDenable 0x02 and option byte 0x01 give (4 + 1) * 16 = 0x50; the cast drops the option byte's
  // high four bits.
  block[63] = static_cast<BYTE>(((w.MFDenable & 2) * 2 + optionByte) * 16 + ((raw[47] >> 1) & 0x10) + (w.SetCapEx1 >> 7));
  // Option bits 0x40, 0x10 and 0x20 become 0x10, 0x80 and 0x20, so 0x70 gives 0xB0.
  block[64] = static_cast<BYTE>(((option >> 2) & 0x10) | (((optionByte & 0xF0) * 8) & 0xFF) | (optionByte & 0x20));
  // Reads block[62], so it has to follow the double-feed line.
  block[66] = marks.windowExtension && (block[62] & 0x10) ? 0x80 : 0;
  return feeder;
}

}  // namespace corvex
