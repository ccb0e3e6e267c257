/*
 * Reads one text value with a single query into a buffer the caller sizes. A failed open or query
 * and an unaccepted type all end in an empty optional, so callers cannot tell them apart; a stored
 * empty text comes back as an empty string.
 */
#include "BoundedRegistryText.h"

#include <algorithm>
#include <vector>

using namespace platform;

std::optional<std::u16string> ReadBoundedRegistryText(HKEY root, const std::u16string& subKey, REGSAM view,
                                                      const char16_t* name, DWORD maxBytes, bool expandAllowed) {
  RegKey key;
  if (key.Open(root, subKey, KEY_QUERY_VALUE | view) != ERROR_SUCCESS) return std::nullopt;
  // The extra unit covers an odd limit: for 7 bytes, 7 / 2 + 1 gives 4 units, or 8 bytes.
  std::vector<char16_t> buffer(maxBytes / sizeof(char16_t) + 1, u'\0');
  DWORD type = REG_NONE;
  DWORD bytes = maxBytes;
  if (RegQueryValueExW(key.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &bytes) !=
      ERROR_SUCCESS)
    return std::nullopt;
  if (type != REG_SZ && !(expandAllowed && type == REG_EXPAND_SZ)) return std::nullopt;
  // The stored bytes need not end with a zero; the text ends at the first one within them.
  size_t chars = std::min<size_t>(bytes, maxBytes) / sizeof(char16_t);
  size_t length = 0;
  while (length < chars && buffer[length] != u'\0') ++length;
  return std::u16string(buffer.data(), length);
}
