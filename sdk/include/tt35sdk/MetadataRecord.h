// The record the service writes at offset 0 of a client's metadata buffer at the end of a Read: five
// 64-bit little-endian fields (text offset 40, text length in bytes with its terminating zero, data
// offset, data length, side kind), the Operation text in UTF-16 with its zero, then the image stream.
// The writer and the reader are side by side, so both ends keep to one layout.
#pragma once

#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base.h"

namespace metadatarecord {

using platform::BYTE;
using platform::ULONGLONG;

constexpr ULONGLONG kTextOffset = 40;  // the five fields before the text

// Side kinds: what the first Result of the Operation document says.
constexpr ULONGLONG kSimplexFront = 0;
constexpr ULONGLONG kSimplexBack = 1;
constexpr ULONGLONG kDuplexOrUnknown = 2;

struct Layout {
  ULONGLONG textLength = 0;  // 2 x characters + 2
  ULONGLONG dataOffset = 0;  // 40 + text length
  ULONGLONG dataLength = 0;
  ULONGLONG total = 0;  // the bytes the record occupies
};

inline Layout LayoutFor(std::size_t textCharacters, ULONGLONG dataLength) {
  Layout layout;
  layout.textLength = 2 * static_cast<ULONGLONG>(textCharacters) + 2;
  layout.dataOffset = kTextOffset + layout.textLength;
  layout.dataLength = dataLength;
  layout.total = layout.dataOffset + dataLength;
  return layout;
}

// "Simplex" gives 0, and 1 when the side is "Back"; anything else (a missing mode included) 2.
inline ULONGLONG SideKind(const std::u16string* scanMode, const std::u16string* side) {
  if (scanMode == nullptr || *scanMode != u"Simplex") return kDuplexOrUnknown;
  return (side != nullptr && *side == u"Back") ? kSimplexBack : kSimplexFront;
}

namespace detail {
inline void PutU64(BYTE* at, ULONGLONG value) {
  for (int i = 0; i < 8; ++i) at[i] = static_cast<BYTE>(value >> (8 * i));
}
inline ULONGLONG GetU64(const BYTE* at) {
  ULONGLONG value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | at[i];
  return value;
}
}  // namespace detail

// Writes the whole record into `destination`, which holds at least LayoutFor(...).total bytes.
inline void Write(BYTE* destination, std::u16string_view text, const BYTE* data, ULONGLONG dataLength,
                  ULONGLONG sideKind) {
  const Layout layout = LayoutFor(text.size(), dataLength);
  detail::PutU64(destination + 0, kTextOffset);
  detail::PutU64(destination + 8, layout.textLength);
  detail::PutU64(destination + 16, layout.dataOffset);
  detail::PutU64(destination + 24, layout.dataLength);
  detail::PutU64(destination + 32, sideKind);
  BYTE* at = destination + kTextOffset;
  for (char16_t c : text) {
    *at++ = static_cast<BYTE>(c);
    *at++ = static_cast<BYTE>(c >> 8);
  }
  at[0] = 0;
  at[1] = 0;
  if (dataLength > 0 && data != nullptr) std::memcpy(destination + layout.dataOffset, data, dataLength);
}

struct Record {
  std::u16string text;  // the Operation text, without its zero
  ULONGLONG dataOffset = 0;
  ULONGLONG dataLength = 0;
  ULONGLONG sideKind = 0;
};

// Reads a record from the `size` bytes at `record`. Only one that holds together is read: the text
// where the writer puts it, an even length with room for its zero, the stream right behind the text,
// and all of it within the bytes there; anything else (a cleared or foreign buffer) gives nothing.
inline std::optional<Record> Parse(const BYTE* record, ULONGLONG size) {
  if (record == nullptr || size < kTextOffset) return std::nullopt;
  const ULONGLONG offset = detail::GetU64(record), length = detail::GetU64(record + 8),
                  dataOffset = detail::GetU64(record + 16), dataLength = detail::GetU64(record + 24);
  // Compared against what is left, so that no sum of outside numbers can wrap.
  if (offset != kTextOffset || length < 2 || length % 2 != 0 || length > size - kTextOffset ||
      dataOffset != kTextOffset + length || dataLength > size - dataOffset)
    return std::nullopt;
  Record parsed;
  parsed.text.resize(static_cast<std::size_t>(length / 2 - 1));
  std::memcpy(parsed.text.data(), record + offset, parsed.text.size() * 2);
  parsed.dataOffset = dataOffset;
  parsed.dataLength = dataLength;
  parsed.sideKind = detail::GetU64(record + 32);
  return parsed;
}

}  // namespace metadatarecord
