// The engine family's window descriptor computation: one document source of the current settings
// becomes a window descriptor, three tone-shaped gamma tables, the colour matrix and two overscan
// margins. Every failure records its text at level 1 and throws the boolean false, which ends the
// whole conversion of the current settings.
#pragma once

#include <functional>

#include "CorvexRecords.h"
#include "WindowRecordSet.h"
#include "common/LogClient.h"
#include "common/MSXML6StoreBSTR.h"
#include "platform/base.h"

// Descriptor constants of the engine family and the geometry constants of the framework level.
struct WindowConstants {
  platform::BYTE vendorSpecificLength = 24;
  platform::WORD halftone = 127;
  platform::BYTE jpegQualityHigh = 92;
  platform::BYTE jpegQualityLow = 24;
  // Uncompressed two-sided, uncompressed one-sided, compressed two-sided, compressed one-sided.
  platform::DWORD lineMultiples[4] = {1, 1, 8, 8};
  platform::LONG overscanExtension = 500;  // thousandths of an inch
  platform::LONG overscanMargins[2] = {400, 200};  // top, bottom; 1/600 inch
  // The driver object's model flag: compressed windows keep the engine's pixel bound.
  bool keepPixelBoundWhenCompressed = false;
};

// Line multiple of a window (the index into WindowConstants::lineMultiples).
inline platform::DWORD LineMultipleOf(const WindowConstants& c, bool compressed, bool twoSided) {
  return c.lineMultiples[(compressed ? 2 : 0) + (twoSided ? 0 : 1)];
}

// What the computation leaves in the settings object for the driver core.
struct WindowSourceFlags {
  bool flatbed = false;
  bool staples = false;
  bool dfdSensors[3] = {false, false, false};  // left, centre, right
};

struct WindowComputationContext {
  CLogClient& log;
  const WindowConstants& constants;
  const CorvexInq& inquiry;
  MSXML6StoreBSTR& master;  // the supported settings (MaxDPI of AutoCrop and Straighten)
  bool cropDeskewSwitch;    // HWIP_CropDeskew
  WindowSourceFlags& flags;
  std::function<bool(platform::LPCWSTR text, platform::BYTE* area)> parseGamma;
  std::function<bool(platform::LPCWSTR text, platform::BYTE* matrix)> parseMatrix;
  std::function<void(platform::BYTE* descriptor)> adjustWindowDescription;
};

// `store` is positioned on the document-source item of the current settings and is back there at
// the end. `descriptor` comes zeroed except VendorSP and VSPLength; it is written only on success.
void ComputeWindowDescriptor(WindowComputationContext& context, MSXML6StoreBSTR& store,
                             platform::BYTE (&descriptor)[kWindowDescriptorSize],
                             platform::BYTE (&gamma)[kGammaBufferSize], platform::BYTE (&matrix)[kMatrixSize],
                             platform::LONG& topMargin, platform::LONG& bottomMargin);

// Descriptor offsets of the engine extension bytes.
namespace window_offset {
constexpr std::size_t kJpegQuality = 65;
constexpr std::size_t kBlurFilter = 78;
constexpr std::size_t kSharpenFilter = 79;
constexpr std::size_t kBackgroundRemoval = 80;
constexpr std::size_t kBlankPageThreshold = 81;
constexpr std::size_t kTextEnhancement = 85;
constexpr std::size_t kAutoRotation = 86;
constexpr std::size_t kCropDeskew = 87;
constexpr std::size_t kRotation = 96;
constexpr std::size_t kBlur = 109;
constexpr std::size_t kOptionWord = 139;
constexpr std::size_t kExpectedLines = 143;
constexpr std::size_t kLengthDetectionOff = 36;  // first Reserved2 byte
constexpr std::size_t kPaperOptions = 39;        // last Reserved2 byte
}  // namespace window_offset
