// The settings request a client sends with control code 8 (QSNHAL_CC_SET_CURRENT) for a scan of the
// feeder: the ADF document source, its sensors and length detection, then the front and back image
// sources, each with its streams, the chosen stream carrying the frame, the resolution and the tone.
// One builder for every client, so that all of them send the document the settings model reads.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace settingsrequest {

// A frame in thousandths of an inch from the top left corner.
struct Frame {
  int top = 0;
  int left = 0;
  int width = 8500;
  int length = 11000;
};

struct Feeder {
  // The ultrasonic double-feed sensor: not named, or switched off or on; with it on, the action
  // ("Stop", "StopAndContinue"), when named.
  enum class Ultrasonic { kUnnamed, kOff, kOn };
  Ultrasonic ultrasonic = Ultrasonic::kUnnamed;
  std::u16string ultrasonicAction;
  std::optional<bool> lengthDetection;  // not named when empty
  bool backSide = true;                 // the back image source is set too
  // Automatic size: crop and straighten, both named with one value, or neither.
  std::optional<bool> autoSize;
  std::optional<std::u16string> rotation;  // "0", "90", "180", "270" or "Auto"; not named when empty
  // The streams every side lists, in order, and the chosen one. A line-art stream ("Mono") has no
  // JPEG form, so it names no transfer; every other stream names `jpegTransfer`.
  std::vector<std::u16string> streams = {u"Color", u"Gray"};
  std::u16string chosen = u"Color";
  bool jpegTransfer = true;
  std::optional<Frame> frame;  // the scanner's current frame when empty
  int dpi = 150;
  // Tone of the chosen stream (all channels); each not named when empty.
  std::u16string brightness, contrast, gamma;
};

namespace detail {

inline std::u16string Number(long value) {
  const std::string text = std::to_string(value);
  return std::u16string(text.begin(), text.end());
}

inline std::u16string Current(const char16_t* element, const std::u16string& value) {
  return u"<" + std::u16string(element) + u"><Enum><Value IsCurrent=\"true\">" + value + u"</Value></Enum></" +
         element + u">";
}

inline std::u16string OnOff(bool on) { return on ? u"On" : u"Off"; }

inline std::u16string Tone(const Feeder& f) {
  if (f.brightness.empty() && f.contrast.empty() && f.gamma.empty()) return u"";
  auto range = [](const char16_t* element, const std::u16string& value) {
    return value.empty() ? std::u16string()
                         : u"<" + std::u16string(element) + u" DependsOnValue=\"Main\"><Range><Value>" + value +
                               u"</Value></Range></" + element + u">";
  };
  return u"<ImageQuality>" + range(u"Brightness", f.brightness) + range(u"Contrast", f.contrast) +
         range(u"GammaCorrection", f.gamma) + u"</ImageQuality>";
}

inline std::u16string Side(const Feeder& f, const char16_t* id, const char16_t* index, bool on) {
  std::u16string item = u"<Item Name=\"ImageSource\" ID=\"" + std::u16string(id) + u"\" IsSet=\"" +
                        (on ? u"true" : u"false") + u"\">";
  if (f.autoSize) item += Current(u"AutoCrop", OnOff(*f.autoSize)) + Current(u"Straighten", OnOff(*f.autoSize));
  if (f.rotation) item += Current(u"Rotations", *f.rotation);
  item += u"<Streams><List>";
  for (const std::u16string& type : f.streams) {
    const bool chosen = type == f.chosen;
    item += u"<Item Name=\"Stream\" ID=\"" + type + index + u"\" IsSet=\"" + (chosen ? u"true" : u"false") + u"\">";
    if (type != u"Mono") item += u"<Format>" + Current(u"JPEGTransfer", OnOff(f.jpegTransfer)) + u"</Format>";
    if (chosen) {
      if (f.frame)
        item += u"<Frame><Top>" + Number(f.frame->top) + u"</Top><Left>" + Number(f.frame->left) + u"</Left><Width>" +
                Number(f.frame->width) + u"</Width><Length>" + Number(f.frame->length) + u"</Length></Frame>";
      item += Current(u"Resolutions", Number(f.dpi));
      item += Tone(f);
    }
    item += u"</Item>";
  }
  return item + u"</List></Streams></Item>";
}

}  // namespace detail

inline std::u16string Text(const Feeder& f) {
  using detail::Current;
  using detail::OnOff;
  std::u16string sensors;
  if (f.ultrasonic != Feeder::Ultrasonic::kUnnamed) {
    const bool on = f.ultrasonic == Feeder::Ultrasonic::kOn;
    sensors = u"<Sensors><List><Item Name=\"Sensor\" ID=\"Ultrasonic\">" + Current(u"IsEnabled", OnOff(on)) +
              (on && !f.ultrasonicAction.empty() ? Current(u"Action", f.ultrasonicAction) : std::u16string()) +
              u"</Item></List></Sensors>";
  }
  const std::u16string length = f.lengthDetection ? Current(u"LengthDetection", OnOff(*f.lengthDetection)) : u"";
  return u"<Scanner><DocumentSources><List><Item Name=\"DocumentSource\" ID=\"ADF\" IsSet=\"true\">" + sensors +
         length + u"<ImageSources><List>" + detail::Side(f, u"Front1", u"1", true) +
         detail::Side(f, u"Back1", u"2", f.backSide) + u"</List></ImageSources></Item></List></DocumentSources></Scanner>";
}

}  // namespace settingsrequest
