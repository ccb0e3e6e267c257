// Number parsing of wide text in the "C" locale: _wtoi family, wcstol/wcstoul, wcstod.
#include <cerrno>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <string>

#include "platform/text.h"

namespace platform {
namespace {

bool IsSpace(WCHAR c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

int DigitValue(WCHAR c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'z') return c - u'a' + 10;
  if (c >= u'A' && c <= u'Z') return c - u'A' + 10;
  return 99;
}

// Decimal with sign, clamped to [lo, hi].
LONGLONG ParseDecimalClamped(LPCWSTR text, LONGLONG lo, LONGLONG hi) {
  if (!text) return 0;
  while (IsSpace(*text)) ++text;
  bool negative = false;
  if (*text == u'+' || *text == u'-') negative = *text++ == u'-';
  // Magnitude limit: hi for positive numbers, -lo for negative ones (held unsigned).
  const ULONGLONG limit = negative ? static_cast<ULONGLONG>(-(lo + 1)) + 1 : static_cast<ULONGLONG>(hi);
  ULONGLONG value = 0;
  bool overflow = false;
  for (; *text >= u'0' && *text <= u'9'; ++text) {
    const unsigned d = *text - u'0';
    if (overflow || value > (limit - d) / 10) {
      overflow = true;
      continue;
    }
    value = value * 10 + d;
  }
  if (overflow) return negative ? lo : hi;
  return negative ? static_cast<LONGLONG>(0 - value) : static_cast<LONGLONG>(value);
}

// The C rules of strtoul on 64 bits, with the limit of the result type; `magnitudeLimit` is the
// largest magnitude a negative number may have before it counts as overflow.
struct Parsed {
  ULONGLONG magnitude = 0;
  bool negative = false;
  bool overflow = false;
  LPCWSTR end = nullptr;
};

Parsed ParseInteger(LPCWSTR text, int base, ULONGLONG positiveLimit, ULONGLONG negativeLimit) {
  Parsed p;
  p.end = text;
  if (!text || base == 1 || base < 0 || base > 36) return p;
  LPCWSTR s = text;
  while (IsSpace(*s)) ++s;
  if (*s == u'+' || *s == u'-') p.negative = *s++ == u'-';
  if ((base == 0 || base == 16) && s[0] == u'0' && (s[1] == u'x' || s[1] == u'X') &&
      DigitValue(s[2]) < 16) {
    s += 2;
    base = 16;
  } else if (base == 0) {
    base = s[0] == u'0' ? 8 : 10;
  }
  const ULONGLONG limit = p.negative ? negativeLimit : positiveLimit;
  LPCWSTR start = s;
  for (int d; (d = DigitValue(*s)) < base; ++s) {
    if (p.overflow || p.magnitude > (limit - d) / base) {
      p.overflow = true;
      continue;
    }
    p.magnitude = p.magnitude * base + d;
  }
  if (s != start) p.end = s;
  return p;
}

locale_t CLocale() {
  static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c;
}

}  // namespace

int _wtoi(LPCWSTR text) { return static_cast<int>(ParseDecimalClamped(text, INT_MIN, INT_MAX)); }

LONG _wtol(LPCWSTR text) { return static_cast<LONG>(ParseDecimalClamped(text, INT32_MIN, INT32_MAX)); }

LONGLONG _wtoi64(LPCWSTR text) { return ParseDecimalClamped(text, INT64_MIN, INT64_MAX); }

LONG wcstol(LPCWSTR text, WCHAR** end, int base) {
  Parsed p = ParseInteger(text, base, INT32_MAX, static_cast<ULONGLONG>(INT32_MAX) + 1);
  if (end) *end = const_cast<WCHAR*>(p.end);
  if (p.overflow) return p.negative ? INT32_MIN : INT32_MAX;
  return p.negative ? static_cast<LONG>(0 - p.magnitude) : static_cast<LONG>(p.magnitude);
}

ULONG wcstoul(LPCWSTR text, WCHAR** end, int base) {
  Parsed p = ParseInteger(text, base, UINT32_MAX, UINT32_MAX);
  if (end) *end = const_cast<WCHAR*>(p.end);
  if (p.overflow) return UINT32_MAX;
  const ULONG v = static_cast<ULONG>(p.magnitude);
  return p.negative ? static_cast<ULONG>(0u - v) : v;
}

double wcstod(LPCWSTR text, WCHAR** end) {
  if (end) *end = const_cast<WCHAR*>(text);
  if (!text) return 0.0;
  // The characters a number can hold are ASCII: copy the longest such run and let the "C"
  // locale's strtod find where the number ends.
  LPCWSTR s = text;
  while (IsSpace(*s)) ++s;
  std::string narrow;
  for (LPCWSTR p = s; *p && *p < 0x80; ++p) {
    const char c = static_cast<char>(*p);
    if (IsSpace(*p)) break;
    narrow.push_back(c);
  }
  if (narrow.empty()) return 0.0;
  // Hexadecimal forms are not part of the contract: stop before an "x" after a leading zero.
  {
    size_t i = (narrow[0] == '+' || narrow[0] == '-') ? 1 : 0;
    if (narrow.size() > i + 1 && narrow[i] == '0' && (narrow[i + 1] == 'x' || narrow[i + 1] == 'X')) {
      narrow.resize(i + 1);
    }
  }
  char* stop = nullptr;
  const double value = strtod_l(narrow.c_str(), &stop, CLocale());
  const size_t used = static_cast<size_t>(stop - narrow.c_str());
  if (used == 0) return 0.0;
  if (end) *end = const_cast<WCHAR*>(s + used);
  return value;
}

}  // namespace platform
