// Records of the settings model, written under the calling object's feature: level 1 only with
// bit 1 of its flag word and a log object, level 4 only with bit 4.
#pragma once

#include <string>

#include "common/LogClient.h"

inline void SettingsError(CLogClient& log, const std::u16string& text) {
  log.Error(u"%s", text.c_str());
}

inline void SettingsInfo(CLogClient& log, const std::u16string& text) {
  log.Info(u"%s", text.c_str());
}
