// Big-endian fields of engine data, read and written by byte offset (no alignment assumed).
#pragma once

#include <cstddef>

#include "platform/base.h"

namespace corvex {

// Bytes 12 34 give 0x1234, whatever the host's own order.
inline platform::WORD GetBe16(const platform::BYTE* p) {
  return static_cast<platform::WORD>((p[0] << 8) | p[1]);
}
// Each shifted byte is widened first; a plain BYTE would promote to int, where 0x80 shifted by 24
// reaches the sign bit.
inline platform::DWORD GetBe32(const platform::BYTE* p) {
  return (platform::DWORD{p[0]} << 24) | (platform::DWORD{p[1]} << 16) | (platform::DWORD{p[2]} << 8) | p[3];
}
inline void PutBe16(platform::BYTE* p, platform::WORD v) {
  p[0] = static_cast<platform::BYTE>(v >> 8);
  p[1] = static_cast<platform::BYTE>(v);
}
inline void PutBe32(platform::BYTE* p, platform::DWORD v) {
  p[0] = static_cast<platform::BYTE>(v >> 24);
  p[1] = static_cast<platform::BYTE>(v >> 16);
  p[2] = static_cast<platform::BYTE>(v >> 8);
  p[3] = static_cast<platform::BYTE>(v);
}
inline platform::WORD GetLe16(const platform::BYTE* p) {
  return static_cast<platform::WORD>(p[0] | (p[1] << 8));
}
// Bytes 4C 1D 00 00 give 7500 (0x1D4C).
inline platform::DWORD GetLe32(const platform::BYTE* p) {
  return p[0] | (platform::DWORD{p[1]} << 8) | (platform::DWORD{p[2]} << 16) | (platform::DWORD{p[3]} << 24);
}
inline void PutLe16(platform::BYTE* p, platform::WORD v) {
  p[0] = static_cast<platform::BYTE>(v);
  p[1] = static_cast<platform::BYTE>(v >> 8);
}
inline void PutLe32(platform::BYTE* p, platform::DWORD v) {
  p[0] = static_cast<platform::BYTE>(v);
  p[1] = static_cast<platform::BYTE>(v >> 8);
  p[2] = static_cast<platform::BYTE>(v >> 16);
  p[3] = static_cast<platform::BYTE>(v >> 24);
}
// In place: reverse the two or four bytes at an offset.
inline void Swap16At(platform::BYTE* base, std::size_t offset) {
  platform::BYTE* p = base + offset;
  platform::BYTE t = p[0];
  p[0] = p[1];
  p[1] = t;
}
// Exchanges the outer pair, then the inner pair: 01 02 03 04 becomes 04 03 02 01. Doing it twice
// restores the bytes.
inline void Swap32At(platform::BYTE* base, std::size_t offset) {
  platform::BYTE* p = base + offset;
  platform::BYTE t = p[0];
  p[0] = p[3];
  p[3] = t;
  t = p[1];
  p[1] = p[2];
  p[2] = t;
}

// Points into the record itself, so writes through it change the record, and it is valid only as
// long as the record lives. Offsets used with it are those of the packed layout.
template <typename Record>
platform::BYTE* BytesOf(Record& r) {
  return reinterpret_cast<platform::BYTE*>(&r);
}
// Chosen for const records, which it keeps read-only.
template <typename Record>
const platform::BYTE* BytesOf(const Record& r) {
  return reinterpret_cast<const platform::BYTE*>(&r);
}

}  // namespace corvex
