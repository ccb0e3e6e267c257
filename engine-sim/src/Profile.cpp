/*
 * Builds the simulated device's identity data from a Profile: its interface path, two inquiry
 * layouts and the default NVM contents. Each block starts zeroed and gets its fields at fixed
 * offsets; in the inquiries the profile's patches come last, so they override the fields.
 */
#include "enginesim/Profile.h"

#include <cstdio>

namespace enginesim {

std::string Profile::InterfacePath() const {
  char b[160];
  std::snprintf(b, sizeof b, "\\\\?\\usb#vid_%04x&pid_%04x#%s#{6bdd1fc6-810f-11d0-bec7-08002be2092f}",
                vendorId, productId, serial.c_str());
  return b;
}

Bytes BuildNewInquiry(const Profile& p) {
  // The allocation is one byte, so at most 255 bytes go out whatever F3 says.
  std::size_t n = p.inquiryLength == 0 ? 1 : (p.inquiryLength > 255 ? 255 : p.inquiryLength);
  // Built at full size so that every fixed offset exists even for a short inquiryLength; the cut
  // to n comes at the end. A length of 300 is still reported as 300 in bytes 3 and 4, while 255
  // bytes are returned.
  Bytes r(256, 0);
  PutBe16(&r[3], static_cast<std::uint32_t>(p.inquiryLength));
  r[5] = 6;
  // These three values are the offsets of the vendor, product and revision texts written below, so
  // they must move together.
  PutBe16(&r[8], 128);
  PutBe16(&r[10], 136);
  PutBe16(&r[12], 152);
  PutBe16(&r[25], 3648);
  PutBe16(&r[28], 5100);
  r[48] = 0;
  PutBe16(&r[49], 5100);
  PutBe16(&r[54], 1);
  PutBe16(&r[58], 600);
  PutBe16(&r[60], 600);
  PutBe16(&r[62], 600);
  for (int i = 70; i <= 75; ++i) r[i] = 8;
  r[76] = 5;
  r[88] = p.b88;
  r[89] = p.b89;
  r[90] = p.b90;
  r[91] = p.b91;
  r[96] = p.b96;
  r[97] = p.b97;
  PutBe32(&r[98], p.hardwareIp);
  for (int i = 103; i <= 111; ++i) r[i] = 0x80;
  r[120] = p.b120;
  r[121] = p.b121;
  PutText(&r[128], 8, p.vendorText);
  PutText(&r[136], 16, p.productText);
  PutText(&r[152], 4, p.revisionText);
  for (auto [off, v] : p.inquiryPatch)
    if (off < r.size()) r[off] = v;
  r.resize(n);
  return r;
}

Bytes BuildOldInquiry(const Profile& p) {
  Bytes r(159, 0);
  r[0] = 6;
  // Counts the bytes after this one: 159 - 5 = 154.
  r[4] = static_cast<std::uint8_t>(r.size() - 5);
  PutText(&r[8], 8, p.vendorText);
  PutText(&r[16], 16, p.productText);
  PutText(&r[32], 4, p.revisionText);
  r[37] = 6;
  r[38] = 6;
  for (int off : {40, 42, 44, 46}) PutBe16(&r[off], 600);
  r[50] = p.oldAbilityEx1;
  r[51] = 0x04;
  r[52] = 0x10;
  for (int i = 54; i <= 59; ++i) r[i] = 8;
  r[60] = 3;
  r[61] = 8;
  r[62] = 1;
  PutBe16(&r[85], kFeederWidth300);
  PutBe16(&r[87], 5100);
  PutBe16(&r[89], 600);
  r[92] = 5;
  r[95] = p.oldAbilityEx6;
  // The same patch list serves both layouts: offset 200 changes the new inquiry but is dropped
  // here.
  for (auto [off, v] : p.inquiryPatch)
    if (off < r.size()) r[off] = v;
  return r;
}

Bytes DefaultNvm(const Profile& p) {
  Bytes r(167, 0);
  PutBe16(&r[28], 1);   // born month
  PutBe16(&r[30], 15);  // born day
  PutBe16(&r[32], 2024);
  // The field covers bytes 46 to 69, right up to the next value at 70.
  PutText(&r[46], 24, p.serial);
  PutBe16(&r[70], 15);
  PutBe16(&r[122], 240);
  PutBe16(&r[148], 240);
  return r;
}

}  // namespace enginesim
