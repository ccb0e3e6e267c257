// The name of a screen written to the scanner's display (LLD_CC_WRITE_TO_LCD): "F<block>N<units>",
// the block being the function number whose screen it is. Shared by the driver, which places the
// data by it, and the service, which names its screens after the button application's profiles.
#pragma once

#include <cstdint>
#include <optional>

namespace display_screen {

// The display holds one screen per function number.
inline constexpr std::int64_t kFirstBlock = 1;
inline constexpr std::int64_t kLastBlock = 9;

struct Name {
  std::int64_t block = 0;
  std::int64_t units = 1;  // 1 when the name has no N part
};

namespace detail {
// A number as "%d" reads it (blanks, sign, digits), but one too long for 32 bits stays out of
// every range instead of wrapping into it. False without a digit.
inline bool ReadNumber(const char16_t*& p, std::int64_t* value) {
  constexpr std::int64_t kCap = std::int64_t{1} << 40;
  while (*p == u' ' || (*p >= u'\t' && *p <= u'\r')) ++p;
  const bool negative = *p == u'-';
  if (*p == u'-' || *p == u'+') ++p;
  if (*p < u'0' || *p > u'9') return false;
  std::int64_t v = 0;
  for (; *p >= u'0' && *p <= u'9'; ++p) v = v >= kCap ? kCap : v * 10 + (*p - u'0');
  *value = negative ? -v : v;
  return true;
}
}  // namespace detail

// Reads the name as "F%dN%d" does; none when not even the F number is there.
inline std::optional<Name> Parse(const char16_t* text) {
  if (text == nullptr || *text != u'F') return std::nullopt;
  const char16_t* p = text + 1;
  Name name;
  if (!detail::ReadNumber(p, &name.block)) return std::nullopt;
  if (*p == u'N') {
    ++p;
    detail::ReadNumber(p, &name.units);
  }
  return name;
}

inline bool IsDisplayBlock(std::int64_t block) { return block >= kFirstBlock && block <= kLastBlock; }

}  // namespace display_screen
