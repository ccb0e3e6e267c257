#include "ResultValues.h"

#include "CImageMetadata.h"
#include "ScannerErrors.h"
#include "common/FormatC.h"

using namespace platform;
using namespace resultelements;

namespace {

// Descriptor bytes read by position (record offset = 8 + descriptor offset).
constexpr std::size_t kCropDeskewAt = corvex::kWindowHeaderSize + 87;  // nonzero: automatic size
constexpr std::size_t kRotationAt = corvex::kWindowHeaderSize + 96;    // 0, 1, 2, 3 for 0, 90, 180, 270

constexpr BYTE kBothSides = 0x10;  // SetCapEx1
constexpr BYTE kAdfScan = 0x80;    // ADF

bool AutomaticSize(const WindowDescription& window) {
  return reinterpret_cast<const BYTE*>(&window)[kCropDeskewAt] != 0;
}

}  // namespace

void ResultValues::SetNumber(Id id, ULONGLONG value) {
  SetText(id, FormatStringC(u"%llu", value));
  m_number.set(id);
}

bool ScansBothSides(const WindowDescription& window) { return (window.SetCapEx1 & kBothSides) != 0; }

DWORD BlockBytesPerLine(const WindowDescription& window, bool endOfImage, DWORD engineWidth, DWORD bytesPerLine) {
  if (!endOfImage || !AutomaticSize(window) || engineWidth == 0) return bytesPerLine;
  const ULONGLONG w = engineWidth;
  const BYTE composition = window.ImageComp;
  return static_cast<DWORD>(composition < 2 ? (w + 7) / 8 : composition == 5 ? 3 * w : w);
}

namespace {

// What the window and the block make of the image being read.
struct Shape {
  bool duplex, jpeg, autoSize, sideways;
  DWORD side;                // 0 front, 1 back
  ULONGLONG bytesPerLine;    // the block's
  ULONGLONG estimateLength;  // lines of one side as the window asks for them
};

Shape ShapeOf(const BlockFacts& block) {
  const WindowDescription& window = block.window;
  const BYTE rotation = reinterpret_cast<const BYTE*>(&window)[kRotationAt];
  Shape shape{};
  shape.duplex = ScansBothSides(window);
  shape.jpeg = window.CompressType != 0;
  shape.autoSize = AutomaticSize(window);
  shape.sideways = rotation == 1 || rotation == 3;
  shape.side = block.in.currentSide != 0 ? 1 : 0;
  shape.bytesPerLine = BlockBytesPerLine(window, block.endOfImage, block.engineWidth, block.bytesPerLine);
  shape.estimateLength = corvex::WindowLineCount(window);
  if (shape.duplex) shape.estimateLength /= 2;
  if (shape.sideways) {
    const ULONGLONG windowBytes = corvex::WindowBytesPerLine(window);
    const BYTE composition = window.ImageComp;
    shape.estimateLength = composition == 5 ? windowBytes / 3 : composition <= 1 ? windowBytes * 8 : windowBytes;
  }
  return shape;
}

// Where the block belongs: page, image, side, mode and the settings' source, image source and stream.
void PutAddress(const BlockFacts& block, const Shape& shape, const SettingsValues& settings, ResultValues& values) {
  const MetadataInputs& in = block.in;
  const bool interleaved = block.interleaved;
  values.SetNumber(kPage, in.pageCounter);
  values.SetNumber(kImage, in.imageNumber);
  if (interleaved) {
    values.SetText(kSide, u"Both");
    // The front end splits the stream by it: the engine's runs, not the template's.
    values.SetNumber(kLinesPerSide, in.linesPerSide);
  } else {
    // The first image of a job from the front feeder or rear tray comes up the other way round.
    const bool swapped = in.imageInJob == 1 && in.frontFeederOrRearTray && shape.duplex && !in.feederAndFlatbed;
    values.SetText(kSide, shape.side != 0 ? (swapped ? u"Front" : u"Back") : (swapped ? u"Back" : u"Front"));
  }
  values.SetNumber(kNumberOfLines, block.lines);
  values.SetText(kScanMode, interleaved || shape.duplex ? u"Duplex" : u"Simplex");
  const bool overscan = in.truncationSupported && in.topOverscanMargin != 0 &&
                        (interleaved || (block.window.ADF & kAdfScan) != 0);
  values.SetText(kOverScan, overscan ? u"On" : u"Off");
  values.SetText(kCrop, shape.autoSize || (!interleaved && shape.sideways) ? u"On" : u"Off");

  // Interleaved blocks take their format from the front side's stream.
  if (interleaved) {
    values.SetText(kImageSource, u"");
    values.SetText(kStream, u"");
    values.SetText(kImageSourceFrontSide, settings.imageSource);
    values.SetText(kImageSourceBackSide, settings.backImageSource);
    values.SetText(kStreamFrontSide, settings.stream);
    values.SetText(kStreamBackSide, settings.backStream);
  } else {
    values.SetText(kImageSource, settings.imageSource);
    values.SetText(kStream, settings.stream);
  }
  values.SetText(kDocumentSource, settings.documentSource);
  const LONGLONG switched = std::u16string_view(block.sourceId) == u"ADF" ? in.feederSwitchCount : 0;
  values.SetText(kImageFromTheStream, FormatStringC(u"%lld", static_cast<LONGLONG>(in.imageInJob) - switched));
}

// How the bytes are laid out.
void PutFormat(const BlockFacts& block, const Shape& shape, const SettingsValues& settings, ResultValues& values) {
  values.SetNumber(kBytesPerLine, shape.bytesPerLine);
  values.SetText(kPixels, settings.pixels);
  if (settings.pixels != u"SingleChannel") values.SetText(kInterleave, settings.interleave);
  values.SetNumber(kAlignment, settings.alignment < 1 ? 1 : static_cast<ULONGLONG>(settings.alignment));
  values.SetText(kCompression, shape.jpeg ? u"JPG" : u"None");
  values.SetText(kLineOrder, settings.lineOrder);
  values.SetText(kPixelOrder, settings.pixelOrder);
  values.SetText(kPixelGender, settings.pixelGender);
  values.SetText(kBitOrder, settings.bitOrder);
  values.SetNumber(kBitsPerPixel, static_cast<ULONGLONG>(settings.bitsPerPixel));
  if (shape.jpeg && block.endOfImage) values.SetNumber(kJpgMcu, block.jpegBlockCount);
}

// How large the image is and will be.
void PutSizes(const BlockFacts& block, const Shape& shape, const SettingsValues& settings, ResultValues& values) {
  const WindowDescription& window = block.window;
  values.SetNumber(kEstimateLength, shape.estimateLength);
  // Estimated with the bytes per line the window was set up with.
  values.SetNumber(kEstimateImageSize, shape.estimateLength * block.bytesPerLine);
  values.SetNumber(kXResolution, window.XRes);
  values.SetNumber(kYResolution, window.YRes);

  const ULONGLONG sideBytes = block.in.sideBytes[shape.side];
  if (!block.endOfImage) {
    values.SetNumber(kLength, 0);
    values.SetNumber(kAddLines, 0);
    values.SetNumber(kImageSize, 0);
  } else if (shape.jpeg || (shape.autoSize && block.engineLength != 0)) {
    values.SetNumber(kLength, block.engineLength);
    values.SetNumber(kImageSize, sideBytes);
    if (window.CompressType == 3 && block.engineLength < shape.estimateLength) {
      values.SetNumber(kAddLines, shape.estimateLength - block.engineLength);
    }
  } else {
    values.SetNumber(kLength, block.in.sideLines[shape.side]);
    values.SetNumber(kImageSize, sideBytes);
  }

  const auto bitsPerPixel = static_cast<ULONGLONG>(settings.bitsPerPixel);
  values.SetNumber(kWidth, shape.jpeg ? block.engineWidth : shape.bytesPerLine * 8 / bitsPerPixel);
  // Frame values are thousandths of an inch.
  values.SetText(kLeft, FormatStringC(u"%lld", static_cast<LONGLONG>(settings.frameLeft) * window.XRes / 1000));
  values.SetText(kTop, FormatStringC(u"%lld", static_cast<LONGLONG>(settings.frameTop) * window.YRes / 1000));
}

// Where the block's bytes go in the side: lines and bytes before it and its own.
void PutOffsets(const BlockFacts& block, const Shape& shape, ResultValues& values) {
  const MetadataInputs& in = block.in;
  if (shape.jpeg) {
    // Offsets and counts of the framed stream the caller receives.
    const ULONGLONG sideBytes = in.sideBytes[shape.side];
    const ULONGLONG before = sideBytes >= block.bytes ? sideBytes - block.bytes : 0;
    values.SetNumber(kLineOffset, before);
    values.SetNumber(kByteOffset, before);
    values.SetNumber(kNumberOfBytes, block.bytes);
    return;
  }
  const DWORD sideLines = in.sideLines[shape.side];
  const DWORD linesBefore = sideLines >= block.lines ? sideLines - block.lines : 0;
  const DWORD frontLinesBefore = in.sideLines[0] >= block.lines ? in.sideLines[0] - block.lines : 0;
  const ULONGLONG lineOffset = block.interleaved ? frontLinesBefore : linesBefore;
  values.SetNumber(kLineOffset, lineOffset);
  values.SetNumber(kByteOffset, lineOffset * shape.bytesPerLine);
  values.SetNumber(kNumberOfBytes, shape.bytesPerLine * block.lines);
}

}  // namespace

ResultValues ComputeResultValues(const BlockFacts& block, const SettingsValues& settings) {
  const Shape shape = ShapeOf(block);
  ResultValues values;
  PutAddress(block, shape, settings, values);
  PutFormat(block, shape, settings, values);
  PutSizes(block, shape, settings, values);
  PutOffsets(block, shape, values);
  if (settings.gammaApplied) values.SetNumber(kGammaApplied, 1);
  if (block.in.pendingDoubleFeed != 0) {
    values.SetText(kErrorCode, FormatStringC(u"%lu", block.in.pendingDoubleFeed));
    values.SetText(kDescription, GetScannerErrorText(block.in.pendingDoubleFeed));
  }
  if (block.blank) values.SetText(kPageWasBlank, u"");
  return values;
}
