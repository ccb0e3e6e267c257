// The settings document a scan of the feeder sends with control code 8.
#pragma once

#include <string>

namespace frontend {

enum class ColourMode { kColour, kGray, kBlackAndWhite };
// Fixed sizes are frames from the top left corner; automatic lets the scanner find the sheet's
// edges (crop and deskew), which it offers up to its cropping resolution.
enum class PaperSize { kLetter, kA4, kLegal, kAutomatic };

// Ultrasonic double-feed detection: off, stop the job at a double feed, or report it with the page
// and go on.
enum class DoubleFeedCheck { kOff, kStop, kContinue };

struct ScanSettings {
  int dpi = 150;
  bool duplex = true;
  bool jpeg = true;  // JPEG transfer where the colour mode offers it; black and white comes as lines
  ColourMode mode = ColourMode::kColour;
  PaperSize paper = PaperSize::kAutomatic;
  DoubleFeedCheck doubleFeed = DoubleFeedCheck::kOff;
  std::u16string rotation = u"0";  // the scanner's turn of each side: 0, 90, 180, 270 or Auto
  // Tone of the chosen stream (all channels): 1-255 (128 neutral), and a gamma correction text such
  // as "1.0"; empty: the scanner's current values stay.
  std::u16string brightness, contrast, gamma;
};

// The feeder, front and (duplex) back, in the chosen stream of each side. Every list the request
// passes through names its chosen items, so no list falls back to its defaults.
std::u16string FeederSettingsRequest(const ScanSettings& settings);

// The lines of a side of a fixed paper size at `dpi`, to the nearest line; 0 for automatic size.
long PaperLines(PaperSize paper, int dpi);

}  // namespace frontend
