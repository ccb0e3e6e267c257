// The bench's settings requests: the feeder, both sides in one colour mode (`stream`: "Color" or
// "Gray") at `dpi`, the letter frame as it is (no overscan, no automatic size, no straightening), JPEG
// transfer or raster.
#pragma once

#include <string>

inline std::u16string SettingsRequest(int dpi, bool jpeg, const std::u16string& stream = u"Color") {
  const std::string d = std::to_string(dpi);
  auto side = [&](const char16_t* id, const char16_t* index) {
    std::u16string item = u"<Item Name=\"ImageSource\" ID=\"" + std::u16string(id) + u"\" IsSet=\"true\">";
    for (const char16_t* off : {u"AutoCrop", u"Straighten"})
      item += u"<" + std::u16string(off) + u"><Enum><Value IsCurrent=\"true\">Off</Value></Enum></" + off + u">";
    item += u"<Streams><List>";
    for (const char16_t* type : {u"Color", u"Gray"}) {
      const bool chosen = stream == type;
      item += u"<Item Name=\"Stream\" ID=\"" + std::u16string(type) + index + u"\" IsSet=\"" +
              (chosen ? u"true" : u"false") + u"\">";
      item += u"<Format><JPEGTransfer><Enum><Value IsCurrent=\"true\">" + std::u16string(jpeg ? u"On" : u"Off") +
              u"</Value></Enum></JPEGTransfer></Format>";
      if (chosen) {
        item += u"<Frame><Top>0</Top><Left>0</Left><Width>8500</Width><Length>11000</Length></Frame>";
        item += u"<Resolutions><Enum><Value IsCurrent=\"true\">" + std::u16string(d.begin(), d.end()) +
                u"</Value></Enum></Resolutions>";
      }
      item += u"</Item>";
    }
    return item + u"</List></Streams></Item>";
  };
  return u"<Scanner><DocumentSources><List><Item Name=\"DocumentSource\" ID=\"ADF\" IsSet=\"true\"><ImageSources>"
         u"<List>" +
         side(u"Front1", u"1") + side(u"Back1", u"2") + u"</List></ImageSources></Item></List></DocumentSources></Scanner>";
}

// What a front end switching modes sends in turn with SettingsRequest(dpi, jpeg): the other colour
// mode at another resolution, so every request changes the settings.
inline std::u16string AlternateSettingsRequest(int dpi, bool jpeg) {
  return SettingsRequest(dpi == 200 ? 300 : 200, jpeg, u"Gray");
}
