// Sense data of a check condition, and its two wire forms.
#pragma once

#include <cstdint>
#include <string>

#include "enginesim/Be.h"

namespace enginesim {

struct Sense {
  std::uint8_t key = 0;  // low nibble the key; 0x20 = transfer length did not match
  std::uint8_t asc = 0;
  std::uint8_t ascq = 0;
  std::uint32_t info = 0;  // InfoBytes: on an image read, the bytes delivered in that transfer
  std::uint32_t a = 0, b = 0, c = 0;
  std::uint32_t asByte = 0;  // bytes per line of the current side

  bool IsNone() const { return key == 0 && asc == 0 && ascq == 0; }
  std::string Text() const;

  static Sense Of(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq) {
    Sense s;
    s.key = key;
    s.asc = asc;
    s.ascq = ascq;
    return s;
  }
};

// New set: the 44-byte reply of sense request 0xE3. errorCode 0x70 with a condition, 0 without.
Bytes EncodeNewSense(const Sense& s, bool condition);
// Old set: 22 or 32 bytes (the longer one carries A, B and C).
Bytes EncodeOldSense(const Sense& s, bool condition, std::size_t length);

// Conditions the engine reports (key, ASC, ASCQ).
namespace cond {
inline Sense InvalidCommand() { return Sense::Of(5, 0x20, 0); }
inline Sense InvalidField() { return Sense::Of(5, 0x24, 0); }
inline Sense InvalidParameter() { return Sense::Of(5, 0x26, 0); }
inline Sense BadLength() { return Sense::Of(5, 0x1A, 0); }
inline Sense SequenceError() { return Sense::Of(5, 0x2C, 0); }
inline Sense PaperOut() { return Sense::Of(2, 0x80, 0x03); }
inline Sense NotReady() { return Sense::Of(2, 0, 0); }
inline Sense Busy() { return Sense::Of(2, 0x80, 0x00); }
inline Sense CoverOpen() { return Sense::Of(2, 0x80, 0x02); }
inline Sense Locked() { return Sense::Of(2, 0x15, 0x04); }
inline Sense Jam() { return Sense::Of(3, 0x80, 0x01); }
inline Sense Misfeed() { return Sense::Of(3, 0x80, 0x1D); }
inline Sense Staple() { return Sense::Of(3, 0x80, 0x25); }
inline Sense DoubleFeed() { return Sense::Of(3, 0x80, 0x05); }
inline Sense StopPressed() { return Sense::Of(0x0B, 0, 0); }
inline Sense NvmWriteFailed() { return Sense::Of(4, 0x44, 0x03); }
inline Sense FirmwareRefused() { return Sense::Of(5, 0x80, 0x08); }
inline Sense UnitAttention() { return Sense::Of(6, 0x29, 0); }
}  // namespace cond

}  // namespace enginesim
