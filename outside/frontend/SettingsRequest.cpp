#include "SettingsRequest.h"

namespace frontend {
namespace {

std::u16string Ascii(const std::string& text) { return std::u16string(text.begin(), text.end()); }

std::u16string Current(const char16_t* element, const std::u16string& value) {
  return u"<" + std::u16string(element) + u"><Enum><Value IsCurrent=\"true\">" + value + u"</Value></Enum></" +
         element + u">";
}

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

// Brightness, contrast and gamma correction of a stream, for every channel it has: the main values,
// which the colour channels' own values (left neutral) are added to.
std::u16string ToneRequest(const ScanSettings& s) {
  if (s.brightness.empty() && s.contrast.empty() && s.gamma.empty()) return u"";
  auto range = [](const char16_t* element, const std::u16string& value) {
    return value.empty() ? std::u16string()
                         : u"<" + std::u16string(element) + u" DependsOnValue=\"Main\"><Range><Value>" + value +
                               u"</Value></Range></" + element + u">";
  };
  return u"<ImageQuality>" + range(u"Brightness", s.brightness) + range(u"Contrast", s.contrast) +
         range(u"GammaCorrection", s.gamma) + u"</ImageQuality>";
}

std::u16string ImageSource(const char16_t* id, const char16_t* index, bool on, const ScanSettings& s) {
  const bool automatic = s.paper == PaperSize::kAutomatic;
  std::u16string item = u"<Item Name=\"ImageSource\" ID=\"" + std::u16string(id) + u"\" IsSet=\"" +
                        (on ? u"true" : u"false") + u"\">";
  item += Current(u"AutoCrop", automatic ? u"On" : u"Off") + Current(u"Straighten", automatic ? u"On" : u"Off");
  item += Current(u"Rotations", s.rotation);
  item += u"<Streams><List>";
  for (const ColourMode mode : {ColourMode::kColour, ColourMode::kGray, ColourMode::kBlackAndWhite}) {
    const bool chosen = mode == s.mode;
    item += u"<Item Name=\"Stream\" ID=\"" + std::u16string(StreamType(mode)) + index + u"\" IsSet=\"" +
            (chosen ? u"true" : u"false") + u"\">";
    // Line art has no JPEG form, so its stream carries no transfer switch; this scanner scans it
    // as its gray stream, which must then send lines for the front end to threshold.
    const bool jpeg = s.jpeg && s.mode != ColourMode::kBlackAndWhite;
    if (mode != ColourMode::kBlackAndWhite)
      item += u"<Format>" + Current(u"JPEGTransfer", jpeg ? u"On" : u"Off") + u"</Format>";
    if (chosen) {
      int width = 0, length = 0;
      PaperFrame(s.paper, &width, &length);
      item += u"<Frame><Top>0</Top><Left>0</Left><Width>" + Ascii(std::to_string(width)) + u"</Width><Length>" +
              Ascii(std::to_string(length)) + u"</Length></Frame>";
      item += Current(u"Resolutions", Ascii(std::to_string(s.dpi)));
      item += ToneRequest(s);
    }
    item += u"</Item>";
  }
  return item + u"</List></Streams></Item>";
}

}  // namespace

long PaperLines(PaperSize paper, int dpi) {
  if (paper == PaperSize::kAutomatic) return 0;
  int width = 0, length = 0;
  PaperFrame(paper, &width, &length);
  return (long{length} * dpi + 500) / 1000;
}

std::u16string FeederSettingsRequest(const ScanSettings& settings) {
  const bool detect = settings.doubleFeed != DoubleFeedCheck::kOff;
  const std::u16string sensors =
      u"<Sensors><List><Item Name=\"Sensor\" ID=\"Ultrasonic\">" + Current(u"IsEnabled", detect ? u"On" : u"Off") +
      (detect ? Current(u"Action", settings.doubleFeed == DoubleFeedCheck::kStop ? u"Stop" : u"StopAndContinue")
              : std::u16string()) +
      u"</Item></List></Sensors>";
  return u"<Scanner><DocumentSources><List><Item Name=\"DocumentSource\" ID=\"ADF\" IsSet=\"true\">" + sensors +
         u"<ImageSources><List>" +
         ImageSource(u"Front1", u"1", true, settings) + ImageSource(u"Back1", u"2", settings.duplex, settings) +
         u"</List></ImageSources></Item></List></DocumentSources></Scanner>";
}

}  // namespace frontend
