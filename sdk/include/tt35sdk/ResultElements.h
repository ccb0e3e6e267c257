// The elements of the Result document that describes a block of image data: the one place their
// paths are spelled. The driver fills its template (XML resource 120, which holds every element but
// the additions) relative to /Result; the service reads the elements back by their absolute paths.
#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>

namespace resultelements {

// How long an element's value holds.
enum class Scope {
  kBlock,     // changes from block to block while the settings, the source and the side stay
  kSettings,  // stays with the settings: read of them, or the template's own value
  kAdded,     // not in the template: created under Result for a block that needs it
};

enum Id : std::size_t {
  kPage,
  kImage,
  kSide,
  kScanMode,
  kOverScan,
  kCrop,
  kLineOffset,
  kNumberOfLines,
  kByteOffset,
  kNumberOfBytes,
  kDocumentSource,
  kImageSource,
  kImageSourceFrontSide,
  kImageSourceBackSide,
  kStream,
  kStreamFrontSide,
  kStreamBackSide,
  kLinesPerSide,
  kSideOrder,
  kImageFromTheStream,
  kScannerInterface,
  kUsbVid,
  kUsbPid,
  kUsbMi,
  kPixels,
  kInterleave,
  kAlignment,
  kCompression,
  kLineOrder,
  kPixelOrder,
  kPixelGender,
  kBitOrder,
  kBytesPerLine,
  kBitsPerPixel,
  kJpgMcu,
  kTop,
  kLeft,
  kWidth,
  kLength,
  kAddLines,
  kXResolution,
  kYResolution,
  kEstimateLength,
  kEstimateImageSize,
  kImageSize,
  kGammaApplied,
  // The additions, in the order a block creates them.
  kErrorCode,
  kDescription,
  kPageWasBlank,
  kElementCount
};

struct Element {
  Id id;
  const char16_t* path;  // absolute
  Scope scope;
};

inline constexpr std::size_t kRootLength = std::u16string_view(u"/Result/").size();

inline constexpr Element kElements[] = {
    {kPage, u"/Result/Address/Page", Scope::kBlock},
    {kImage, u"/Result/Address/Image", Scope::kBlock},
    {kSide, u"/Result/Address/Side", Scope::kBlock},
    {kScanMode, u"/Result/Address/ScanMode", Scope::kBlock},
    {kOverScan, u"/Result/Address/OverScan", Scope::kBlock},
    {kCrop, u"/Result/Address/Crop", Scope::kBlock},
    {kLineOffset, u"/Result/Address/LineOffset", Scope::kBlock},
    {kNumberOfLines, u"/Result/Address/NumberOfLines", Scope::kBlock},
    {kByteOffset, u"/Result/Address/ByteOffset", Scope::kBlock},
    {kNumberOfBytes, u"/Result/Address/NumberOfBytes", Scope::kBlock},
    {kDocumentSource, u"/Result/Address/DocumentSource", Scope::kSettings},
    {kImageSource, u"/Result/Address/ImageSource", Scope::kSettings},
    {kImageSourceFrontSide, u"/Result/Address/ImageSourceFrontSide", Scope::kSettings},
    {kImageSourceBackSide, u"/Result/Address/ImageSourceBackSide", Scope::kSettings},
    {kStream, u"/Result/Address/Stream", Scope::kSettings},
    {kStreamFrontSide, u"/Result/Address/StreamFrontSide", Scope::kSettings},
    {kStreamBackSide, u"/Result/Address/StreamBackSide", Scope::kSettings},
    {kLinesPerSide, u"/Result/Address/LinesPerSide", Scope::kBlock},
    {kSideOrder, u"/Result/Address/SideOrder", Scope::kSettings},
    {kImageFromTheStream, u"/Result/Address/ImageFromTheStream", Scope::kBlock},
    {kScannerInterface, u"/Result/Address/ScannerInterface", Scope::kSettings},
    {kUsbVid, u"/Result/Address/USB_VID", Scope::kSettings},
    {kUsbPid, u"/Result/Address/USB_PID", Scope::kSettings},
    {kUsbMi, u"/Result/Address/USB_MI", Scope::kSettings},
    {kPixels, u"/Result/Format/Pixels", Scope::kSettings},
    {kInterleave, u"/Result/Format/Interleave", Scope::kSettings},
    {kAlignment, u"/Result/Format/Alignment", Scope::kSettings},
    {kCompression, u"/Result/Format/Compression", Scope::kBlock},
    {kLineOrder, u"/Result/Format/LineOrder", Scope::kSettings},
    {kPixelOrder, u"/Result/Format/PixelOrder", Scope::kSettings},
    {kPixelGender, u"/Result/Format/PixelGender", Scope::kSettings},
    {kBitOrder, u"/Result/Format/BitOrder", Scope::kSettings},
    {kBytesPerLine, u"/Result/Format/BytesPerLine", Scope::kBlock},
    {kBitsPerPixel, u"/Result/Format/BitsPerPixel", Scope::kSettings},
    {kJpgMcu, u"/Result/Format/JPG_MCU", Scope::kBlock},
    {kTop, u"/Result/ImageDimensions/Top", Scope::kBlock},
    {kLeft, u"/Result/ImageDimensions/Left", Scope::kBlock},
    {kWidth, u"/Result/ImageDimensions/Width", Scope::kBlock},
    {kLength, u"/Result/ImageDimensions/Length", Scope::kBlock},
    {kAddLines, u"/Result/ImageDimensions/AddLines", Scope::kBlock},
    {kXResolution, u"/Result/Resolutions/X", Scope::kBlock},
    {kYResolution, u"/Result/Resolutions/Y", Scope::kBlock},
    {kEstimateLength, u"/Result/EstimateLength", Scope::kBlock},
    {kEstimateImageSize, u"/Result/EstimateImageSize", Scope::kBlock},
    {kImageSize, u"/Result/ImageSize", Scope::kBlock},
    {kGammaApplied, u"/Result/GammaApplied", Scope::kSettings},
    {kErrorCode, u"/Result/ErrorCode", Scope::kAdded},
    {kDescription, u"/Result/Description", Scope::kAdded},
    {kPageWasBlank, u"/Result/PageWasBlank", Scope::kAdded},
};

constexpr bool RowsInIdOrder() {
  for (std::size_t i = 0; i < std::size(kElements); ++i)
    if (kElements[i].id != i) return false;
  return std::size(kElements) == kElementCount;
}
static_assert(RowsInIdOrder(), "one row per element, in the order of the ids");

constexpr const char16_t* Path(Id id) { return kElements[id].path; }
// Below /Result, as the driver writes it with the store at the document's root.
constexpr const char16_t* RelativePath(Id id) { return kElements[id].path + kRootLength; }
// The element's own name: the last step of its path.
constexpr const char16_t* Name(Id id) {
  const char16_t* name = kElements[id].path;
  for (const char16_t* at = name; *at != u'\0'; ++at)
    if (*at == u'/') name = at + 1;
  return name;
}
constexpr Scope ScopeOf(Id id) { return kElements[id].scope; }

}  // namespace resultelements
