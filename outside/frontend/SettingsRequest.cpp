#include "SettingsRequest.h"

namespace frontend {
namespace {

std::u16string Ascii(const std::string& text) { return std::u16string(text.begin(), text.end()); }

std::u16string ImageSource(const char16_t* id, const char16_t* index, bool on, int dpi, bool jpeg) {
  std::u16string item = u"<Item Name=\"ImageSource\" ID=\"" + std::u16string(id) + u"\" IsSet=\"" +
                        (on ? u"true" : u"false") + u"\"><Streams><List>";
  for (const char16_t* type : {u"Color", u"Gray"}) {
    const bool chosen = std::u16string(type) == u"Color";
    item += u"<Item Name=\"Stream\" ID=\"" + std::u16string(type) + index + u"\" IsSet=\"" +
            (chosen ? u"true" : u"false") + u"\">";
    item += u"<Format><JPEGTransfer><Enum><Value IsCurrent=\"true\">" + std::u16string(jpeg ? u"On" : u"Off") +
            u"</Value></Enum></JPEGTransfer></Format>";
    if (chosen)
      item += u"<Resolutions><Enum><Value IsCurrent=\"true\">" + Ascii(std::to_string(dpi)) +
              u"</Value></Enum></Resolutions>";
    item += u"</Item>";
  }
  return item + u"</List></Streams></Item>";
}

}  // namespace

std::u16string FeederSettingsRequest(int dpi, bool duplex, bool jpeg) {
  return u"<Scanner><DocumentSources><List><Item Name=\"DocumentSource\" ID=\"ADF\" IsSet=\"true\"><ImageSources>"
         u"<List>" +
         ImageSource(u"Front1", u"1", true, dpi, jpeg) + ImageSource(u"Back1", u"2", duplex, dpi, jpeg) +
         u"</List></ImageSources></Item></List></DocumentSources></Scanner>";
}

}  // namespace frontend
