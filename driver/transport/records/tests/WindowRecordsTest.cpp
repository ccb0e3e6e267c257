/*
 * Checks the two wire forms made from a host-order WindowDescription. SwapWindowDescription
 * converts the record in place and undoes itself when run twice, while BuildNewWindowBlock writes
 * a separate big-endian block and may also clear bits in the record it is given. Each test starts
 * from MakeWindow, sets the fields under test, converts, and reads the result back at fixed byte
 * offsets. Those offsets are the contract with the engine, so moving a field in the record or in
 * the block must show up here.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "EngineByteOrder.h"
#include "WindowRecords.h"

// Packed record fields are compared by value (no reference to a misaligned field).
template <typename T>
T V(T value) {
  return value;
}

using namespace corvex;
using platform::BYTE;

namespace {

// The whole record is zeroed first, so a field the caller does not set reads as 0 in the checks.
// Both counts are split into a low word and a high byte and therefore hold 24 bits: 70000 is
// 0x11170, stored as LineNum 0x1170 and HiByteLineNum 1. Anything above 0xFFFFFF would lose its
// top bits.
WindowDescription MakeWindow(BYTE imageComp, platform::DWORD bytesPerLine, platform::DWORD lines) {
  WindowDescription w;
  std::memset(&w, 0, sizeof w);
  w.DescriptorLength = 147;
  w.XRes = 300;
  w.YRes = 200;
  w.XStart = 0x01020304;
  w.YStart = 0x05060708;
  w.Width = 10200;
  w.Length = 13200;
  w.ImageComp = imageComp;
  w.PixelNum = static_cast<platform::WORD>(bytesPerLine);
  w.HiBytePixelNum = static_cast<BYTE>(bytesPerLine >> 16);
  w.LineNum = static_cast<platform::WORD>(lines);
  w.HiByteLineNum = static_cast<BYTE>(lines >> 16);
  return w;
}

}  // namespace

TEST(WindowRecords, OldWireFormIsBigEndianAndItsOwnInverse) {
  WindowDescription w = MakeWindow(5, 7500, 70000);
  w.HalftoneNum = 0x0102;
  w.BitOrder = 0x0304;
  w.RExposure = 0x0A0B;
  // The swap works in place, so the copy must be taken before it to have something to compare with
  // after the second swap.
  const WindowDescription original = w;
  SwapWindowDescription(w);
  const BYTE* b = BytesOf(w);
  EXPECT_EQ(GetBe16(b + 6), 147);
  EXPECT_EQ(GetBe16(b + 10), 300);
  EXPECT_EQ(GetBe32(b + 14), 0x01020304u);
  EXPECT_EQ(GetBe32(b + 26), 13200u);
  EXPECT_EQ(GetBe16(b + 35), 0x0102);
  EXPECT_EQ(GetBe16(b + 38), 0x0304);
  EXPECT_EQ(GetBe16(b + 53), 7500);
  // Only the low word of the line count is here, 70000 - 65536 = 4464. The missing 1 is the high
  // byte checked at offset 68, and offset 67 is 0 because 7500 fits in 16 bits.
  EXPECT_EQ(GetBe16(b + 55), static_cast<platform::WORD>(70000));
  EXPECT_EQ(GetBe16(b + 59), 0x0A0B);
  EXPECT_EQ(b[67], 0);  // bytes stay
  EXPECT_EQ(b[68], 1);
  SwapWindowDescription(w);
  EXPECT_EQ(0, std::memcmp(&w, &original, sizeof w));
}

TEST(WindowRecords, NewBlockGeometryAndComposition) {
  // The pixel count follows from bytes per line and composition: colour divides by 3 (7500 gives
  // 2500), the one-bit kinds multiply by 8 (300 gives 2400), gray keeps the number, and an
  // unlisted composition gives 0 for both values. ImageComp 1 splits on the halftone number, 2
  // with a pattern and 4 without. The wide line is 0x369CF bytes, so it comes out right only if
  // HiBytePixelNum is joined to the low word.
  struct Case {
    const char* what;
    BYTE imageComp;
    platform::WORD halftone;
    platform::DWORD bytesPerLine;
    platform::DWORD pixels, composition;
  } cases[] = {
      {"colour", 5, 0, 7500, 2500, 128},
      {"black and white", 0, 0, 300, 2400, 1},
      {"halftone", 1, 3, 300, 2400, 2},
      {"dither without pattern", 1, 0, 300, 2400, 4},
      {"gray", 2, 0, 2550, 2550, 16},
      {"other", 3, 0, 2550, 0, 0},
      {"wide colour line", 5, 0, 0x12345 * 3, 0x12345, 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WindowDescription w = MakeWindow(c.imageComp, c.bytesPerLine, 0x012345);
    w.HalftoneNum = c.halftone;
    BYTE block[kNewWindowBlockSize];
    // The filler makes the zero checks at the end meaningful: a byte the builder neither sets nor
    // clears would still read 0xCC.
    std::memset(block, 0xCC, sizeof block);
    BuildNewWindowBlock(w, {}, block);
    EXPECT_EQ(GetBe16(block + 0), 0);
    EXPECT_EQ(block[2], 2);
    EXPECT_EQ(GetBe16(block + 3), 96);
    EXPECT_EQ(GetBe16(block + 5), 1200);
    EXPECT_EQ(GetBe32(block + 7), 0x01020304u);
    EXPECT_EQ(GetBe32(block + 11), 0x05060708u);
    EXPECT_EQ(GetBe32(block + 15), 10200u);
    EXPECT_EQ(GetBe32(block + 19), 13200u);
    EXPECT_EQ(GetBe16(block + 23), 300);
    EXPECT_EQ(GetBe16(block + 25), 200);
    EXPECT_EQ(GetBe32(block + 27), V(c.pixels));
    EXPECT_EQ(GetBe32(block + 31), 0x012345u);
    EXPECT_EQ(GetBe32(block + 35), V(c.bytesPerLine));
    EXPECT_EQ(GetBe32(block + 39), V(c.composition));
    EXPECT_EQ(block[52], static_cast<BYTE>(c.halftone));
    // Unset bytes are 0.
    for (int i : {48, 49, 60, 61, 65, 67, 95}) EXPECT_EQ(block[i], 0) << i;
  }
}

TEST(WindowRecords, NewBlockFeederCompressionAndTones) {
  // With ADF bit 7 clear the feeder value is 0 whatever SetCapEx1 says. With it set, SetCapEx1
  // 0x10 gives 4, 0x08 gives 5, both together give 4, and neither gives 1. Compression types 1 and
  // 2 both become 3, type 3 becomes 4, and 0 stays 0. Contrast and brightness of 0 are replaced by
  // 0x80.
  struct Case {
    BYTE adf, setCapEx1, compressType, contrast, brightness;
    platform::WORD feeder;
    BYTE compression, adfAfter;
  } cases[] = {
      {0x00, 0x10, 0, 0, 0, 0, 0, 0x00},     {0x80, 0x00, 3, 0x40, 0x90, 1, 4, 0x80},
      {0x80, 0x10, 1, 0, 0x01, 4, 3, 0x80},  {0x80, 0x08, 2, 0xFF, 0, 5, 3, 0x80},
      {0x80, 0x18, 0, 0, 0, 4, 0, 0x80},     {0x30, 0x00, 0, 0, 0, 0, 0, 0x00},
      {0xB0, 0x00, 0, 0, 0, 1, 0, 0x80},     {0x90, 0x00, 0, 0, 0, 1, 0, 0x90},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "ADF 0x" << std::hex << int(c.adf) << " SetCapEx1 0x" << int(c.setCapEx1));
    WindowDescription w = MakeWindow(2, 100, 10);
    w.ADF = c.adf;
    w.SetCapEx1 = c.setCapEx1;
    w.CompressType = c.compressType;
    w.CompressArg = 0x55;
    w.Contrast = c.contrast;
    w.Brightness = c.brightness;
    BYTE block[kNewWindowBlockSize];
    // The return value repeats the feeder word stored at offset 43, so a caller can use it without
    // parsing the block.
    EXPECT_EQ(BuildNewWindowBlock(w, {}, block), V(c.feeder));
    EXPECT_EQ(GetBe16(block + 43), V(c.feeder));
    EXPECT_EQ(block[45], V(c.compression));
    EXPECT_EQ(block[46], 0x55);
    EXPECT_EQ(block[50], c.contrast ? c.contrast : 0x80);
    EXPECT_EQ(block[51], c.brightness ? c.brightness : 0x80);
    EXPECT_EQ(V(w.ADF), V(c.adfAfter));  // both 0x10 and 0x20 set: cleared in the caller's record
  }
}

TEST(WindowRecords, NewBlockOptionAndDoubleFeedBytes) {
  // Worked rows: MFDenable 0x18 gives 0x10 + 8 + 4 = 0x1C at offset 62. Option 0x11 with MFDenable
  // 2 gives (4 + 0x11) * 16 = 0x150 at offset 63, cut to 0x50, and 0x10 * 8 = 0x80 at offset 64.
  // In the row expecting 0x41 the option byte gives 0x30 and the other two inputs 0x11; they are
  // added, since an OR could not produce that value.
  struct Case {
    BYTE mfdEnable, setCapEx1, w47, useTrans, adf, rif;
    platform::DWORD option;
    NewWindowMarks marks;
    BYTE b55, b62, b63, b64, b66;
  } cases[] = {
      // Double feed off: offset 62 takes bit 2 of SetCapEx1.
      {0x00, 0x04, 0x00, 0, 0, 0, 0, {}, 0x00, 0x01, 0x00, 0x00, 0x00},
      // Double feed on, SetCapEx1 bit 3 clear: 0x10 + 8 + (MFDenable >> 1 & 4).
      {0x18, 0x00, 0x00, 0, 0, 0, 0, {}, 0x00, 0x1C, 0x00, 0x00, 0x00},
      {0x10, 0x08, 0x00, 0, 0, 0, 0, {}, 0x00, 0x18, 0x00, 0x00, 0x00},
      {0x10, 0x40, 0x00, 0, 0, 0, 0, {}, 0x00, 0x10, 0x00, 0x00, 0x00},
      // The double-feed-option mark adds MFDenable bit 2; window extension adds offset 66.
      {0x12, 0x40, 0x00, 0, 0, 0, 0, {true, true}, 0x00, 0x12, 0x40, 0x00, 0x80},
      {0x12, 0x40, 0x00, 0, 0, 0, 0, {false, false}, 0x00, 0x10, 0x40, 0x00, 0x00},
      {0x02, 0x08, 0x00, 0, 0, 0, 0, {false, true}, 0x00, 0x00, 0x40, 0x00, 0x00},
      // Offset 63: (MFDenable & 2) * 2 + option byte, times 16, wraps at 8 bits; W byte 47; SetCapEx1 bit 7.
      {0x00, 0x80, 0x20, 0, 0, 0, 0x0003, {}, 0x00, 0x00, 0x41, 0x00, 0x00},
      {0x02, 0x00, 0x00, 0, 0, 0, 0x0011, {}, 0x00, 0x00, 0x50, 0x80, 0x00},
      // Offset 64: option word bit 6 -> 0x10; (option byte & 0xF0) * 8, low byte; option byte bit 5.
      {0x00, 0x00, 0x00, 0, 0, 0, 0x0040, {}, 0x00, 0x00, 0x00, 0x10, 0x00},
      {0x00, 0x00, 0x00, 0, 0, 0, 0x00B0, {}, 0x00, 0x00, 0x00, 0x80 | 0x20, 0x00},
      // Offset 55: UseTrans bit 6, ADF bits 3-4, RIF bit 7.
      {0x00, 0x00, 0x00, 0x40, 0x18, 0x80, 0, {}, 0x27, 0x00, 0x00, 0x00, 0x00},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n++);
    WindowDescription w = MakeWindow(2, 100, 10);
    w.MFDenable = c.mfdEnable;
    w.SetCapEx1 = c.setCapEx1;
    w.Reserved2[3] = c.w47;
    w.UseTrans = c.useTrans;
    w.ADF = c.adf;
    w.RIF = c.rif;
    // The option word is written through the record's bytes in little-endian order, which is how
    // the builder finds it in a host-order record.
    PutLe32(BytesOf(w) + kWindowOptionWordOffset, c.option);
    // These inputs are the same for all rows and differ from one another, so two exchanged offsets
    // in the checks below cannot pass unnoticed.
    w.Extension[0] = 0x3C;
    w.PagesPerJob = 7;
    w.BackgroundLines = 9;
    w.Threshold = 0x66;
    w.Highlight = 0xF0;
    w.Shadow = 0x0F;
    BYTE block[kNewWindowBlockSize];
    BuildNewWindowBlock(w, c.marks, block);
    EXPECT_EQ(block[55], V(c.b55));
    EXPECT_EQ(block[62], V(c.b62));
    EXPECT_EQ(block[63], V(c.b63));
    EXPECT_EQ(block[64], V(c.b64));
    EXPECT_EQ(block[66], V(c.b66));
    EXPECT_EQ(block[47], 0x3C);
    EXPECT_EQ(GetBe16(block + 57), 7);
    EXPECT_EQ(block[59], 9);
    EXPECT_EQ(block[56], 0x66);
    EXPECT_EQ(block[53], 0xF0);
    EXPECT_EQ(block[54], 0x0F);
  }
}
