// Big-endian field access in engine records (the engine's byte order on the wire).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace enginesim {

using Bytes = std::vector<std::uint8_t>;

// Stores the low 16 bits and drops the rest: 0x12345 is written as 23 45. The caller provides two
// writable bytes.
inline void PutBe16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}
inline void PutBe32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}
inline std::uint16_t GetBe16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
inline std::uint32_t GetBe32(const std::uint8_t* p) {
  // Each byte is widened to unsigned before its shift; as a plain int, a first byte of 0x80 or
  // more would be shifted into the sign bit.
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
}
inline std::uint32_t GetBe24(const std::uint8_t* p) {
  return (static_cast<std::uint32_t>(p[0]) << 16) | (static_cast<std::uint32_t>(p[1]) << 8) | p[2];
}
// Fills exactly width bytes: "AB" in a field of 4 gives 41 42 00 00. Longer text is cut, and text
// that fills the field has no terminating zero.
inline void PutText(std::uint8_t* p, std::size_t width, const std::string& s) {
  for (std::size_t i = 0; i < width; ++i) p[i] = i < s.size() ? static_cast<std::uint8_t>(s[i]) : 0;
}
std::string Hex(const std::uint8_t* p, std::size_t n);
inline std::string Hex(const Bytes& b) { return Hex(b.data(), b.size()); }
// Parses "0a 1B ff" or "0a1bff"; false on anything else.
bool ParseHex(const std::string& text, Bytes& out);

}  // namespace enginesim
