// GUIDs: class and interface identifiers, their registry text form and literals in code.
#pragma once

#include <compare>
#include <string_view>

#include "platform/base.h"

namespace platform {

// 16 bytes in the Windows layout: Data1 to Data3 in host order, Data4 as bytes.
struct GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];

  friend constexpr bool operator==(const GUID&, const GUID&) = default;
  friend constexpr auto operator<=>(const GUID&, const GUID&) = default;
};
static_assert(sizeof(GUID) == 16);

using CLSID = GUID;
using IID = GUID;
using LPGUID = GUID*;
using LPCLSID = CLSID*;
using LPIID = IID*;
using REFGUID = const GUID&;
using REFCLSID = const CLSID&;
using REFIID = const IID&;
using OLECHAR = WCHAR;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;

inline constexpr GUID GUID_NULL{};
inline constexpr IID IID_NULL{};
inline constexpr CLSID CLSID_NULL{};

constexpr bool IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }
constexpr bool IsEqualIID(REFIID a, REFIID b) { return a == b; }
constexpr bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return a == b; }

namespace detail {

constexpr int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Parses exactly "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" (36 characters, hex in either case).
template <class Char>
constexpr bool ParseGuidBody(std::basic_string_view<Char> s, GUID* out) {
  if (s.size() != 36) return false;
  unsigned long long parts[5] = {};
  constexpr int lengths[5] = {8, 4, 4, 4, 12};
  std::size_t pos = 0;
  for (int p = 0; p < 5; ++p) {
    if (p > 0) {
      if (s[pos] != '-') return false;
      ++pos;
    }
    for (int i = 0; i < lengths[p]; ++i, ++pos) {
      int d = HexDigit(static_cast<char16_t>(s[pos]));
      if (d < 0) return false;
      parts[p] = parts[p] * 16 + static_cast<unsigned>(d);
    }
  }
  out->Data1 = static_cast<DWORD>(parts[0]);
  out->Data2 = static_cast<WORD>(parts[1]);
  out->Data3 = static_cast<WORD>(parts[2]);
  out->Data4[0] = static_cast<BYTE>(parts[3] >> 8);
  out->Data4[1] = static_cast<BYTE>(parts[3]);
  for (int i = 0; i < 6; ++i) out->Data4[2 + i] = static_cast<BYTE>(parts[4] >> (8 * (5 - i)));
  return true;
}

}  // namespace detail

// A GUID literal checked at compile time: MakeGuid("{45B835A2-13B9-4254-BD73-7B7607B19E19}"), braces
// optional. A malformed text does not compile.
consteval GUID MakeGuid(std::string_view text) {
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
  GUID g{};
  if (!detail::ParseGuidBody(text, &g)) throw "malformed GUID literal";
  return g;
}

// The registry form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" only, hex in either case; anything else
// (a program id, missing braces, extra text, a null text) gives CO_E_CLASSSTRING; a null output gives
// E_INVALIDARG.
PLATFORM_API HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID clsid);
// Same form; a malformed text gives E_INVALIDARG.
PLATFORM_API HRESULT IIDFromString(LPCOLESTR text, LPIID iid);
// Writes the braced upper-case form with its terminating zero; answers the characters written
// including the zero (39), or 0 when the buffer is too small or null.
PLATFORM_API int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int cchMax);

}  // namespace platform
