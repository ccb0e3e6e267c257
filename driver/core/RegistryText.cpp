#include "RegistryText.h"

#include <vector>

using namespace platform;

bool QueryRegistryText(HKEY key, LPCWSTR name, DWORD maxBytes, std::u16string* text) {
  std::vector<char16_t> buffer(maxBytes / sizeof(char16_t) + 1, u'\0');
  DWORD type = 0;
  DWORD size = maxBytes;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) != ERROR_SUCCESS)
    return false;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
  // The buffer holds one more zero than the limit allows, so the text always ends.
  std::size_t units = size / sizeof(char16_t);
  std::size_t length = 0;
  while (length < units && buffer[length] != u'\0') ++length;
  text->assign(buffer.data(), length);
  return true;
}
