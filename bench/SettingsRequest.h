// The bench's settings requests: the feeder, both sides in one colour mode (`stream`: "Color" or
// "Gray") at `dpi`, the letter frame as it is (no overscan, no automatic size, no straightening), JPEG
// transfer or raster.
#pragma once

#include <string>

#include "tt35sdk/SettingsRequest.h"

inline std::u16string SettingsRequest(int dpi, bool jpeg, const std::u16string& stream = u"Color") {
  settingsrequest::Feeder request;
  request.autoSize = false;
  request.chosen = stream;
  request.jpegTransfer = jpeg;
  request.frame = settingsrequest::Frame{};
  request.dpi = dpi;
  return settingsrequest::Text(request);
}

// What a front end switching modes sends in turn with SettingsRequest(dpi, jpeg): the other colour
// mode at another resolution, so every request changes the settings.
inline std::u16string AlternateSettingsRequest(int dpi, bool jpeg) {
  return SettingsRequest(dpi == 200 ? 300 : 200, jpeg, u"Gray");
}
