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

ResultValues ComputeResultValues(const BlockFacts& block, const SettingsValues& settings) {
  const WindowDescription& window = block.window;
  const MetadataInputs& in = block.in;
  const bool interleaved = block.interleaved;
  const bool duplex = ScansBothSides(window);
  const bool jpeg = window.CompressType != 0;
  const bool autoSize = AutomaticSize(window);
  const BYTE rotation = reinterpret_cast<const BYTE*>(&window)[kRotationAt];
  const bool sideways = rotation == 1 || rotation == 3;
  const BYTE composition = window.ImageComp;
  const DWORD side = in.currentSide != 0 ? 1 : 0;
  const ULONGLONG bytesPerLine = BlockBytesPerLine(window, block.endOfImage, block.engineWidth, block.bytesPerLine);
  ResultValues values;

  // Lines of one side as the window asks for them.
  ULONGLONG estimateLength = corvex::WindowLineCount(window);
  if (duplex) estimateLength /= 2;
  if (sideways) {
    const ULONGLONG windowBytes = corvex::WindowBytesPerLine(window);
    estimateLength = composition == 5 ? windowBytes / 3 : composition <= 1 ? windowBytes * 8 : windowBytes;
  }
  values.SetNumber(kEstimateLength, estimateLength);
  // Estimated with the bytes per line the window was set up with.
  values.SetNumber(kEstimateImageSize, estimateLength * block.bytesPerLine);

  values.SetNumber(kPage, in.pageCounter);
  values.SetNumber(kImage, in.imageNumber);
  if (interleaved) {
    values.SetText(kSide, u"Both");
    // The front end splits the stream by it: the engine's runs, not the template's.
    values.SetNumber(kLinesPerSide, in.linesPerSide);
  } else {
    // The first image of a job from the front feeder or rear tray comes up the other way round.
    const bool swapped = in.imageInJob == 1 && in.frontFeederOrRearTray && duplex && !in.feederAndFlatbed;
    values.SetText(kSide, side != 0 ? (swapped ? u"Front" : u"Back") : (swapped ? u"Back" : u"Front"));
  }
  values.SetNumber(kNumberOfLines, block.lines);
  values.SetText(kScanMode, interleaved || duplex ? u"Duplex" : u"Simplex");
  const bool overscan = in.truncationSupported && in.topOverscanMargin != 0 &&
                        (interleaved || (window.ADF & kAdfScan) != 0);
  values.SetText(kOverScan, overscan ? u"On" : u"Off");
  values.SetText(kCrop, autoSize || (!interleaved && sideways) ? u"On" : u"Off");
  values.SetNumber(kBytesPerLine, bytesPerLine);
  values.SetNumber(kXResolution, window.XRes);
  values.SetNumber(kYResolution, window.YRes);

  // The image source and stream of the settings that describe this block: interleaved blocks take
  // their format from the front side's stream.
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

  values.SetText(kPixels, settings.pixels);
  if (settings.pixels != u"SingleChannel") values.SetText(kInterleave, settings.interleave);
  values.SetNumber(kAlignment, settings.alignment < 1 ? 1 : static_cast<ULONGLONG>(settings.alignment));

  const DWORD sideLines = in.sideLines[side];
  const ULONGLONG sideBytes = in.sideBytes[side];
  if (!block.endOfImage) {
    values.SetNumber(kLength, 0);
    values.SetNumber(kAddLines, 0);
    values.SetNumber(kImageSize, 0);
  } else if (jpeg || (autoSize && block.engineLength != 0)) {
    values.SetNumber(kLength, block.engineLength);
    values.SetNumber(kImageSize, sideBytes);
    if (window.CompressType == 3 && block.engineLength < estimateLength) {
      values.SetNumber(kAddLines, estimateLength - block.engineLength);
    }
  } else {
    values.SetNumber(kLength, sideLines);
    values.SetNumber(kImageSize, sideBytes);
  }
  if (in.pendingDoubleFeed != 0) {
    values.SetText(kErrorCode, FormatStringC(u"%lu", in.pendingDoubleFeed));
    values.SetText(kDescription, GetScannerErrorText(in.pendingDoubleFeed));
  }

  values.SetText(kCompression, jpeg ? u"JPG" : u"None");
  values.SetText(kLineOrder, settings.lineOrder);
  values.SetText(kPixelOrder, settings.pixelOrder);
  values.SetText(kPixelGender, settings.pixelGender);
  values.SetText(kBitOrder, settings.bitOrder);
  const auto bitsPerPixel = static_cast<ULONGLONG>(settings.bitsPerPixel);
  values.SetNumber(kBitsPerPixel, bitsPerPixel);
  values.SetNumber(kWidth, jpeg ? block.engineWidth : bytesPerLine * 8 / bitsPerPixel);
  // Frame values are thousandths of an inch.
  values.SetText(kLeft, FormatStringC(u"%lld", static_cast<LONGLONG>(settings.frameLeft) * window.XRes / 1000));
  values.SetText(kTop, FormatStringC(u"%lld", static_cast<LONGLONG>(settings.frameTop) * window.YRes / 1000));

  if (jpeg) {
    // Offsets and counts of the framed stream the caller receives.
    if (block.endOfImage) values.SetNumber(kJpgMcu, block.jpegBlockCount);
    const ULONGLONG before = sideBytes >= block.bytes ? sideBytes - block.bytes : 0;
    values.SetNumber(kLineOffset, before);
    values.SetNumber(kByteOffset, before);
    values.SetNumber(kNumberOfBytes, block.bytes);
  } else {
    const DWORD linesBefore = sideLines >= block.lines ? sideLines - block.lines : 0;
    const DWORD frontLinesBefore = in.sideLines[0] >= block.lines ? in.sideLines[0] - block.lines : 0;
    const ULONGLONG lineOffset = interleaved ? frontLinesBefore : linesBefore;
    values.SetNumber(kLineOffset, lineOffset);
    values.SetNumber(kByteOffset, lineOffset * bytesPerLine);
    values.SetNumber(kNumberOfBytes, bytesPerLine * block.lines);
  }

  if (settings.gammaApplied) values.SetNumber(kGammaApplied, 1);
  if (block.blank) values.SetText(kPageWasBlank, u"");
  return values;
}
