/*
 * Renders sense data as log text and packs it into two byte layouts, one of fixed size and one
 * whose size follows the length asked for. Bytes that no field fills stay zero.
 */
#include "enginesim/Sense.h"

#include <cstdio>

namespace enginesim {

std::string Sense::Text() const {
  char buf[96];
  std::snprintf(buf, sizeof buf, "key %02x %02x/%02x info %u A %u B %u C %u ASByte %u", key, asc, ascq,
                info, a, this->b, c, asByte);
  return buf;
}

Bytes EncodeNewSense(const Sense& s, bool condition) {
  Bytes r(44, 0);
  r[4] = condition ? 0x70 : 0;
  r[5] = s.key;
  r[7] = s.asc;
  r[8] = s.ascq;
  PutBe32(&r[9], s.info);
  PutBe32(&r[19], s.a);
  PutBe32(&r[23], s.b);
  PutBe32(&r[27], s.c);
  PutBe32(&r[33], s.asByte);
  return r;
}

// A length below 32 yields 22 bytes, without the A, B and C counters.
Bytes EncodeOldSense(const Sense& s, bool condition, std::size_t length) {
  Bytes r(length >= 32 ? 32 : 22, 0);
  r[0] = condition ? 0x70 : 0;
  r[2] = s.key;
  PutBe32(&r[3], s.info);
  r[12] = s.asc;
  r[13] = s.ascq;
  PutBe32(&r[18], s.asByte);
  if (r.size() >= 32) {
    // A and B have three bytes here: 0x012345 is stored as 01 23 45, and higher bits are dropped.
    r[22] = static_cast<std::uint8_t>(s.a >> 16);
    PutBe16(&r[23], s.a & 0xFFFF);
    r[25] = static_cast<std::uint8_t>(s.b >> 16);
    PutBe16(&r[26], s.b & 0xFFFF);
    PutBe32(&r[28], s.c);
  }
  return r;
}

}  // namespace enginesim
