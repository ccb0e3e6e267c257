/*
 * Converts decimal texts to whole millionths, so that range and step checks are exact integer
 * arithmetic, and converts adjusted values back to text. A text goes through the
 * locale-independent reader, is scaled and saturated, is then compared with minimum, maximum and
 * step, and is formatted with the precision the range itself needs.
 */
#include "RangeNumbers.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/FormatC.h"
#include "platform/text.h"

using platform::LONGLONG;
using platform::LPCWSTR;

namespace {

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool IsSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

constexpr LONGLONG kMillion = 1000000;

// Decimals that the fraction of a millionths value needs (0 to 6).
int DecimalsOf(LONGLONG millionths) {
  LONGLONG fraction = millionths % kMillion;
  if (fraction < 0) fraction = -fraction;
  if (fraction == 0) return 0;
  int decimals = 6;
  // Strips trailing zeros: 250000 loses four and leaves 25, so two decimals are needed. The loop
  // ends because a zero fraction has already returned.
  while (fraction % 10 == 0) {
    fraction /= 10;
    --decimals;
  }
  return decimals;
}

}  // namespace

double ParseDoubleC(LPCWSTR text) {
  if (text == nullptr) return 0.0;
  const char16_t* p = text;
  while (IsSpace(*p)) ++p;
  // Only the decimal form is read; "inf", "nan" and hexadecimal texts have no digits here.
  std::u16string number;
  if (*p == u'+' || *p == u'-') number += *p++;
  bool digits = false;
  while (IsDigit(*p)) {
    number += *p++;
    digits = true;
  }
  if (*p == u'.') {
    number += *p++;
    while (IsDigit(*p)) {
      number += *p++;
      digits = true;
    }
  }
  if (!digits) return 0.0;
  if (*p == u'e' || *p == u'E') {
    const char16_t* q = p + 1;
    if (*q == u'+' || *q == u'-') ++q;
    // The exponent is taken only when a digit follows the letter and optional sign, so "2e" and
    // "2e+" both read as 2.
    if (IsDigit(*q)) {
      while (p != q) number += *p++;
      while (IsDigit(*p)) number += *p++;
    }
  }
  return platform::wcstod(number.c_str(), nullptr);
}

LONGLONG ToMillionths(LPCWSTR text) {
  const double scaled = ParseDoubleC(text) * 1000000.0;
  if (std::isnan(scaled)) return 0;
  // 2^63 is exactly representable; everything from it on is out of range.
  constexpr double kLimit = 9223372036854775808.0;
  // Casting a double outside the 64-bit range is undefined, so both ends are handled before the
  // cast.
  if (scaled >= kLimit) return std::numeric_limits<LONGLONG>::max();
  if (scaled <= -kLimit) return std::numeric_limits<LONGLONG>::min();
  return static_cast<LONGLONG>(scaled);
}

bool IsAllowedRangeValue(LONGLONG v, LONGLONG minimum, LONGLONG maximum, LONGLONG step, LONGLONG& allowed) {
  if (v < minimum) {
    allowed = minimum;
    return false;
  }
  if (v > maximum) {
    allowed = maximum;
    return false;
  }
  // Within minimum..maximum the distance fits an unsigned 64-bit number.
  const auto distance = static_cast<unsigned long long>(v) - static_cast<unsigned long long>(minimum);
  const auto stride = static_cast<unsigned long long>(step);
  // The step must not be 0 here. With minimum 50, step 25 and v 110 the distance is 60 and the
  // rest 10, so the allowed value becomes 100.
  const unsigned long long rest = distance % stride;
  if (rest == 0) {
    allowed = v;
    return true;
  }
  allowed = static_cast<LONGLONG>(static_cast<unsigned long long>(minimum) + (distance - rest));
  return false;
}

std::u16string FormatRangeValue(LONGLONG value, LONGLONG step, LONGLONG minimum) {
  if (step % kMillion == 0 && minimum % kMillion == 0)
    return FormatStringC(u"%I64d", static_cast<LONGLONG>(value / kMillion));
  int decimals = std::max(DecimalsOf(step), DecimalsOf(minimum));
  if (decimals < 1) decimals = 1;
  // Builds the format at run time: two decimals give "%#.2f", and the value 1250000 with step
  // 250000 and minimum 0 prints as "1.25".
  const std::u16string format = FormatStringC(u"%%#.%df", decimals);
  return FormatStringC(format.c_str(), static_cast<double>(value) / 1000000.0);
}
