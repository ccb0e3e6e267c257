/*
 * Turns GUIDs into braced text and back. Both parsers go through ParseBraced, which wants exactly
 * 38 characters with braces at the ends and passes the 36 between them to detail::ParseGuidBody.
 * On bad text both store the null GUID, but they return different error codes.
 */
#include "platform/guid.h"

#include <string_view>

namespace platform {
namespace {

// The braced registry form only.
bool ParseBraced(LPCOLESTR text, GUID* out) {
  if (!text) return false;
  std::u16string_view s(text);
  if (s.size() != 38 || s.front() != u'{' || s.back() != u'}') return false;
  return detail::ParseGuidBody(s.substr(1, 36), out);
}

}  // namespace

HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID clsid) {
  if (!clsid) return E_INVALIDARG;
  GUID g{};
  if (!ParseBraced(text, &g)) {
    *clsid = CLSID_NULL;
    return CO_E_CLASSSTRING;
  }
  *clsid = g;
  return S_OK;
}

HRESULT IIDFromString(LPCOLESTR text, LPIID iid) {
  if (!iid) return E_INVALIDARG;
  GUID g{};
  if (!ParseBraced(text, &g)) {
    *iid = IID_NULL;
    return E_INVALIDARG;
  }
  *iid = g;
  return S_OK;
}

int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int cchMax) {
  constexpr int kChars = 39;
  // Room is needed for 38 characters and the terminator. A smaller buffer is left untouched and
  // gives 0; success returns 39, terminator included.
  if (!buffer || cchMax < kChars) return 0;
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  int pos = 0;
  auto put = [&](unsigned long long value, int digits) {
    for (int i = digits - 1; i >= 0; --i) buffer[pos++] = kHex[(value >> (4 * i)) & 0xF];
  };
  buffer[pos++] = u'{';
  put(guid.Data1, 8);
  buffer[pos++] = u'-';
  put(guid.Data2, 4);
  buffer[pos++] = u'-';
  put(guid.Data3, 4);
  buffer[pos++] = u'-';
  put(guid.Data4[0], 2);
  put(guid.Data4[1], 2);
  buffer[pos++] = u'-';
  for (int i = 2; i < 8; ++i) put(guid.Data4[i], 2);
  buffer[pos++] = u'}';
  buffer[pos++] = 0;
  return pos;
}

}  // namespace platform
