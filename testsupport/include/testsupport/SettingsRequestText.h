// The settings request of the read-path tests: the ADF's front (and back) stream, its transfer
// and resolution, a fixed or automatic size, double-feed detection.
#pragma once

#include <string>

#include "tt35sdk/SettingsRequest.h"

namespace read_path_test {

// `stream` is "Color" or "Gray"; `autoSize` false: a fixed-size window (no crop and deskew);
// `ultrasonic`: double-feed detection on (its action stays "continue"); `frameLength`: a fixed
// window's length in thousandths of an inch, 8.5 in wide, read without length detection (0: the
// scanner's default frame, length detection as it was; below 0: the default frame with length
// detection on).
inline std::u16string SettingsRequest(const std::u16string& stream, bool duplex, bool jpeg, int dpi, bool autoSize,
                                      bool ultrasonic, int frameLength = 0) {
  using settingsrequest::Feeder;
  Feeder request;
  if (ultrasonic) request.ultrasonic = Feeder::Ultrasonic::kOn;
  if (frameLength != 0) request.lengthDetection = autoSize || frameLength < 0;
  request.backSide = duplex;
  // An automatic size leaves crop and straighten as the scanner has them.
  if (!autoSize) request.autoSize = false;
  request.chosen = stream;
  request.jpegTransfer = jpeg;
  if (frameLength > 0 && !autoSize) request.frame = settingsrequest::Frame{0, 0, 8500, frameLength};
  request.dpi = dpi;
  return settingsrequest::Text(request);
}

}  // namespace read_path_test
