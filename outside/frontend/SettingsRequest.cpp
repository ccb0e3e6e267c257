#include "SettingsRequest.h"

#include "tt35sdk/SettingsRequest.h"

namespace frontend {
namespace {

const char16_t* StreamType(ColourMode mode) {
  return mode == ColourMode::kColour ? u"Color" : mode == ColourMode::kGray ? u"Gray" : u"Mono";
}

// Width and length in thousandths of an inch. Automatic size finds the sheet's edges within the
// largest frame, so that no sheet the feeder takes is cut.
void PaperFrame(PaperSize paper, int* width, int* length) {
  switch (paper) {
    case PaperSize::kA4: *width = 8268, *length = 11693; return;
    case PaperSize::kLegal:
    case PaperSize::kAutomatic: *width = 8500, *length = 14000; return;
    default: *width = 8500, *length = 11000; return;
  }
}

}  // namespace

long PaperLines(PaperSize paper, int dpi) {
  if (paper == PaperSize::kAutomatic) return 0;
  int width = 0, length = 0;
  PaperFrame(paper, &width, &length);
  return (long{length} * dpi + 500) / 1000;
}

std::u16string FeederSettingsRequest(const ScanSettings& settings) {
  using settingsrequest::Feeder;
  Feeder request;
  const bool detect = settings.doubleFeed != DoubleFeedCheck::kOff;
  request.ultrasonic = detect ? Feeder::Ultrasonic::kOn : Feeder::Ultrasonic::kOff;
  if (detect) request.ultrasonicAction = settings.doubleFeed == DoubleFeedCheck::kStop ? u"Stop" : u"StopAndContinue";
  request.backSide = settings.duplex;
  request.autoSize = settings.paper == PaperSize::kAutomatic;
  request.rotation = settings.rotation;
  // Every stream is listed with its choice, so no list falls back to its defaults.
  request.streams = {u"Color", u"Gray", u"Mono"};
  request.chosen = StreamType(settings.mode);
  // This scanner scans line art as its gray stream, which must then send lines for the front end
  // to threshold.
  request.jpegTransfer = settings.jpeg && settings.mode != ColourMode::kBlackAndWhite;
  settingsrequest::Frame frame;
  PaperFrame(settings.paper, &frame.width, &frame.length);
  request.frame = frame;
  request.dpi = settings.dpi;
  request.brightness = settings.brightness;
  request.contrast = settings.contrast;
  request.gamma = settings.gamma;
  return settingsrequest::Text(request);
}

}  // namespace frontend
