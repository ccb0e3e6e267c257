// The scan-window record as the command layer receives it (8-byte header + 147-byte descriptor, host
// order), its old-set wire form and the new set's 96-byte window block derived from it.
#pragma once

#include <cstddef>

#include "platform/base.h"

#pragma pack(push, 1)

struct WindowDescription {
  platform::BYTE HeaderReserved[6];
  platform::WORD DescriptorLength;
  platform::BYTE Identify;
  platform::BYTE Reserved9;
  platform::WORD XRes;
  platform::WORD YRes;
  platform::DWORD XStart;
  platform::DWORD YStart;
  platform::DWORD Width;
  platform::DWORD Length;
  platform::BYTE Brightness;
  platform::BYTE Threshold;
  platform::BYTE Contrast;
  platform::BYTE ImageComp;
  platform::BYTE BitsPerChannel;
  platform::WORD HalftoneNum;
  platform::BYTE RIF;
  platform::WORD BitOrder;
  platform::BYTE CompressType;
  platform::BYTE CompressArg;
  platform::WORD wPaperLength;
  platform::BYTE Reserved2[4];
  platform::BYTE VendorSP;
  platform::BYTE VSPLength;
  platform::BYTE ADF;
  platform::BYTE Highlight;
  platform::BYTE Shadow;
  platform::WORD PixelNum;  // low 16 bits of the bytes per line
  platform::WORD LineNum;   // low 16 bits of the line count
  platform::BYTE UseTrans;
  platform::BYTE IRExposureFactor;
  platform::WORD RExposure;
  platform::WORD GExposure;
  platform::WORD BExposure;
  platform::BYTE SetCapEx1;
  platform::BYTE AutofocusLinesPerSteps;
  platform::BYTE HiBytePixelNum;  // bits 16-23 of the bytes per line
  platform::BYTE HiByteLineNum;   // bits 16-23 of the line count
  platform::BYTE BackgroundLines;
  platform::BYTE PagesPerJob;
  platform::BYTE MFDenable;
  signed char MFDlevel;
  platform::BYTE Extension[82];  // record offsets 73 to 154, filled by the settings model
};
static_assert(sizeof(WindowDescription) == 155);
static_assert(offsetof(WindowDescription, ADF) == 50 && offsetof(WindowDescription, SetCapEx1) == 65 &&
              offsetof(WindowDescription, MFDlevel) == 72);

#pragma pack(pop)

namespace corvex {

constexpr std::size_t kWindowHeaderSize = 8;
constexpr std::size_t kWindowOptionWordOffset = 147;  // 32-bit option word; its low byte is the option byte
constexpr std::size_t kNewWindowBlockSize = 96;

platform::DWORD WindowOptionWord(const WindowDescription& w);
platform::DWORD WindowBytesPerLine(const WindowDescription& w);
platform::DWORD WindowLineCount(const WindowDescription& w);

// Old set: in place between host and engine order; applying it twice restores the record.
void SwapWindowDescription(WindowDescription& w);

// The command object's marks that shape the new block.
struct NewWindowMarks {
  bool doubleFeedOption = false;
  bool windowExtension = false;
};

// Builds the new set's block. An ADF byte with both 0x10 and 0x20 set has both cleared in the
// caller's record first. Answers the feeder value (block offset 43).
platform::WORD BuildNewWindowBlock(WindowDescription& w, const NewWindowMarks& marks,
                                   platform::BYTE (&block)[kNewWindowBlockSize]);

}  // namespace corvex
