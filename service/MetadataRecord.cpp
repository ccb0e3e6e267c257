/*
 * Writes a record into one byte block: five 64-bit header fields, a zero-terminated text, then the
 * data. LayoutFor computes offsets and total, and Write uses the same arithmetic, so a caller can
 * size the block beforehand. Numbers and text go out low byte first on any host.
 */
#include "MetadataRecord.h"

#include <cstring>

using platform::BYTE;
using platform::ULONGLONG;

namespace metadatarecord {
namespace {

void PutU64(BYTE* at, ULONGLONG value) {
  for (int i = 0; i < 8; ++i) at[i] = static_cast<BYTE>(value >> (8 * i));
}

void PutText(BYTE* at, std::u16string_view text) {
  size_t i = 0;
  for (char16_t c : text) {
    at[i++] = static_cast<BYTE>(c);
    at[i++] = static_cast<BYTE>(c >> 8);
  }
  at[i++] = 0;
  at[i] = 0;
}

}  // namespace

Layout LayoutFor(size_t textCharacters, ULONGLONG dataLength) {
  Layout layout;
  // Two bytes a character plus the terminator: 3 characters take 8 bytes, so the data starts at
  // kTextOffset + 8.
  layout.textLength = 2 * static_cast<ULONGLONG>(textCharacters) + 2;
  layout.dataOffset = kTextOffset + layout.textLength;
  layout.dataLength = dataLength;
  layout.total = layout.dataOffset + dataLength;
  return layout;
}

ULONGLONG SideKind(const std::u16string* scanMode, const std::u16string* side) {
  if (scanMode == nullptr || *scanMode != u"Simplex") return kDuplexOrUnknown;
  // In simplex mode a missing side counts as the front.
  return (side != nullptr && *side == u"Back") ? kSimplexBack : kSimplexFront;
}

// The destination must have room for the layout's total; no size is passed in to check against.
void Write(BYTE* destination, std::u16string_view text, const BYTE* data, ULONGLONG dataLength, ULONGLONG sideKind) {
  const Layout layout = LayoutFor(text.size(), dataLength);
  PutU64(destination + 0, kTextOffset);
  PutU64(destination + 8, layout.textLength);
  PutU64(destination + 16, layout.dataOffset);
  PutU64(destination + 24, layout.dataLength);
  PutU64(destination + 32, sideKind);
  PutText(destination + kTextOffset, text);
  if (dataLength > 0 && data != nullptr) std::memcpy(destination + layout.dataOffset, data, dataLength);
}

}  // namespace metadatarecord
