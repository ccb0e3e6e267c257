// The data of the diagnostics configuration: per maker and application an emitter path and an ordered
// table of case-sensitive feature names to 32-bit flag words. The file format is described in
// outside/diagconfig/README.md.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base.h"

namespace diagconfig {

struct ApplicationData {
  std::u16string maker;
  std::u16string application;
  std::u16string emitterPath;
  std::vector<std::pair<std::u16string, platform::ULONG>> features;  // in file order

  // The feature's flag word; 0 when the feature is not configured.
  platform::ULONG FlagOf(std::u16string_view feature) const;
};

struct ConfigData {
  std::vector<ApplicationData> applications;

  // Maker and application are compared exactly; null when not configured.
  const ApplicationData* Find(std::u16string_view maker, std::u16string_view application) const;
};

// Parses the UTF-8 text of a configuration file. Lines that do not parse are skipped, so any text
// gives a result.
ConfigData ParseConfig(std::string_view text);

}  // namespace diagconfig
