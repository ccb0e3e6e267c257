/*
 * Converts between the store's UTF-16 and libxml2's UTF-8, mostly by handing over to the
 * platform's conversions, and adds small helpers for decimal numbers and white space.
 */
#include "XmlText.h"

#include <cstdint>

#include "platform/text.h"

namespace xmlstore {
namespace {

bool AllowedInXml(char16_t c) {
  if (c < 0x20) return c == 0x09 || c == 0x0A || c == 0x0D;
  // Surrogate halves pass here, since the conversion to UTF-8 deals with pairs and strays.
  return c != 0xFFFE && c != 0xFFFF;
}

}  // namespace

std::string ToUtf8(std::u16string_view text) { return platform::ToUtf8(text); }

std::string ToXmlUtf8(std::u16string_view text) {
  std::u16string clean(text);
  for (char16_t& c : clean)
    if (!AllowedInXml(c)) c = 0xFFFD;
  return platform::ToUtf8(clean);
}

std::u16string FromUtf8(std::string_view text) { return platform::FromUtf8(text); }

platform::LONG ReadDecimal(const char16_t* text) { return text != nullptr ? platform::_wtol(text) : 0; }

std::u16string FormatDecimal(platform::LONG value) {
  std::u16string out;
  // The wider type lets -2147483648 be negated. Digits are put in front one at a time, so 305
  // grows as 5, 05, 305, and the do loop makes 0 give one digit.
  std::int64_t v = value;
  const bool negative = v < 0;
  if (negative) v = -v;
  do {
    out.insert(out.begin(), static_cast<char16_t>(u'0' + v % 10));
    v /= 10;
  } while (v != 0);
  if (negative) out.insert(out.begin(), u'-');
  return out;
}

std::string_view TrimXmlSpace(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace xmlstore
