// What one simulated scanner is: identity, variant, capability bytes and the records it starts
// with. Tests change fields before the engine starts (or through the control socket).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "enginesim/Be.h"

namespace enginesim {

// The widest sheet the feeder takes, in 1/300 inch (the inquiry's ADF width); sheets run centred
// on it, as do the host's windows.
constexpr std::uint16_t kFeederWidth300 = 3648;

enum class Variant { kNewSet, kOldFamily };

struct DisplayString {
  std::uint16_t id = 0;
  std::string text;
};

struct Profile {
  Variant variant = Variant::kNewSet;
  std::uint16_t vendorId = 0x1E7A;
  std::uint16_t productId = 0x0351;
  std::string serial = "TT35A00001";  // also the interface path's instance segment
  std::string vendorText = "ZENDREL";
  std::string productText = "TT35";
  std::string revisionText = "1.07";
  std::string make = "Zendrel";      // Exif of engine-framed JPEG
  std::string model = "TT35 Duplex";

  // New-form inquiry marks (byte offsets of the reply).
  std::uint8_t b88 = 0x08, b89 = 0x40, b90 = 0x02, b91 = 0x01, b96 = 0x10, b97 = 0x01;
  std::uint32_t hardwareIp = 1;  // B98-B101
  std::uint8_t b120 = 0, b121 = 0;
  // Raw overrides of the new-form (or old-form) inquiry reply, applied last: record faults.
  std::map<std::size_t, std::uint8_t> inquiryPatch;
  std::size_t inquiryLength = 160;  // F3

  std::uint16_t calibrationSteps = 3;
  std::vector<DisplayString> ownStrings = {{1, "Ready"}, {2, "Scanning"}, {3, "Paper jam"}};
  // NVM served with the 4-byte header form (byte 2 != 2, total in byte 3).
  bool nvmShortHeader = false;

  // Old family: old-form inquiry bytes 50 (AbilityEx1), 95 (AbilityEx6).
  std::uint8_t oldAbilityEx1 = 0x00;
  std::uint8_t oldAbilityEx6 = 0x02;

  std::string InterfacePath() const;
};

Bytes BuildNewInquiry(const Profile& p);  // the full reply (F3 bytes)
Bytes BuildOldInquiry(const Profile& p);  // the CorvexInq layout, 159 bytes
Bytes DefaultNvm(const Profile& p);        // 167 bytes, wire (big-endian) form

}  // namespace enginesim
