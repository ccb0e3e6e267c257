// The settings request of the read-path tests: the ADF's front (and back) stream, its transfer
// and resolution, a fixed or automatic size, double-feed detection.
#pragma once

#include <string>

namespace read_path_test {

// `stream` is "Color" or "Gray"; `autoSize` false: a fixed-size window (no crop and deskew);
// `ultrasonic`: double-feed detection on (its action stays "continue"); `frameLength`: a fixed
// window's length in thousandths of an inch, 8.5 in wide, read without length detection (0: the
// scanner's default frame, length detection as it was; below 0: the default frame with length
// detection on).
inline std::u16string SettingsRequest(const std::u16string& stream, bool duplex, bool jpeg, int dpi, bool autoSize,
                                      bool ultrasonic, int frameLength = 0) {
  auto side = [&](const char16_t* source, const char16_t* index, bool on) {
    std::u16string item = u"<Item Name=\"ImageSource\" ID=\"" + std::u16string(source) + u"\" IsSet=\"" +
                          (on ? u"true" : u"false") + u"\">";
    if (!autoSize)
      item += u"<AutoCrop><Enum><Value IsCurrent=\"true\">Off</Value></Enum></AutoCrop>"
              u"<Straighten><Enum><Value IsCurrent=\"true\">Off</Value></Enum></Straighten>";
    item += u"<Streams><List>";
    for (const char16_t* type : {u"Color", u"Gray"}) {
      const bool chosen = stream == type;
      item += u"<Item Name=\"Stream\" ID=\"" + std::u16string(type) + index + u"\" IsSet=\"" +
              (chosen ? u"true" : u"false") + u"\">";
      // The JPEG transfer holds for the whole document source, so every stream names it (in its
      // format, where the supported settings keep it).
      item += u"<Format><JPEGTransfer><Enum><Value IsCurrent=\"true\">" + std::u16string(jpeg ? u"On" : u"Off") +
              u"</Value></Enum></JPEGTransfer></Format>";
      if (chosen && frameLength > 0 && !autoSize) {
        const std::string l = std::to_string(frameLength);
        item += u"<Frame><Top>0</Top><Left>0</Left><Width>8500</Width><Length>" + std::u16string(l.begin(), l.end()) +
                u"</Length></Frame>";
      }
      if (chosen) {
        const std::string d = std::to_string(dpi);
        item += u"<Resolutions><Enum><Value IsCurrent=\"true\">" + std::u16string(d.begin(), d.end()) +
                u"</Value></Enum></Resolutions>";
      }
      item += u"</Item>";
    }
    return item + u"</List></Streams></Item>";
  };
  return u"<Scanner><DocumentSources><List><Item Name=\"DocumentSource\" ID=\"ADF\" IsSet=\"true\">" +
         std::u16string(ultrasonic ? u"<Sensors><List><Item Name=\"Sensor\" ID=\"Ultrasonic\"><IsEnabled><Enum><Value "
                                     u"IsCurrent=\"true\">On</Value></Enum></IsEnabled></Item></List></Sensors>"
                                   : u"") +
         (frameLength == 0 ? std::u16string()
                           : u"<LengthDetection><Enum><Value IsCurrent=\"true\">" +
                                 std::u16string(!autoSize && frameLength > 0 ? u"Off" : u"On") +
                                 u"</Value></Enum></LengthDetection>") +
         u"<ImageSources><List>" + side(u"Front1", u"1", true) + side(u"Back1", u"2", duplex) +
         u"</List></ImageSources></Item></List></DocumentSources></Scanner>";
}

}  // namespace read_path_test
