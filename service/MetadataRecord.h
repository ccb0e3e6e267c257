// The record the service writes at offset 0 of a client's metadata buffer at the end of a Read: five
// 64-bit little-endian fields (text offset 40, text length in bytes with its terminating zero, data
// offset, data length, side kind), the Operation text in UTF-16 with its zero, then the image stream.
#pragma once

#include <string>
#include <string_view>

#include "platform/base.h"

namespace metadatarecord {

constexpr platform::ULONGLONG kTextOffset = 40;

// Side kinds: what the first Result of the Operation document says.
constexpr platform::ULONGLONG kSimplexFront = 0;
constexpr platform::ULONGLONG kSimplexBack = 1;
constexpr platform::ULONGLONG kDuplexOrUnknown = 2;

struct Layout {
  platform::ULONGLONG textLength = 0;  // 2 x characters + 2
  platform::ULONGLONG dataOffset = 0;  // 40 + text length
  platform::ULONGLONG dataLength = 0;
  platform::ULONGLONG total = 0;       // the bytes the record occupies
};

Layout LayoutFor(size_t textCharacters, platform::ULONGLONG dataLength);

// "Simplex" gives 0, and 1 when the side is "Back"; anything else (a missing mode included) 2.
platform::ULONGLONG SideKind(const std::u16string* scanMode, const std::u16string* side);

// Writes the whole record into `destination`, which holds at least LayoutFor(...).total bytes.
void Write(platform::BYTE* destination, std::u16string_view text, const platform::BYTE* data,
           platform::ULONGLONG dataLength, platform::ULONGLONG sideKind);

}  // namespace metadatarecord
