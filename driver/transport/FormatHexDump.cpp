/*
 * Writes the leading bytes as comma-separated hex, so 18 and 10 become "0x12,0x0A"; a null pointer
 * gives an empty text whatever the count.
 */
#include "FormatHexDump.h"

#include <algorithm>

std::u16string FormatHexDump(CLogInterface* /*log*/, const platform::BYTE* bytes, platform::DWORD count) {
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  std::u16string text;
  if (bytes == nullptr) return text;
  const platform::DWORD shown = std::min<platform::DWORD>(count, 10);
  for (platform::DWORD i = 0; i < shown; ++i) {
    text += u"0x";
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0F];
    if (i + 1 < shown) text += u',';
  }
  if (count > 10) text += u" (...)";
  return text;
}
