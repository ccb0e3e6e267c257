// Whole-second time (_time64, _localtime64_s) and its text (wcsftime) on the process's wall clock.
#include <ctime>

#include "platform/faults.h"
#include "platform/time.h"

namespace platform {

namespace detail {
ULONGLONG WallClockFileTime();  // clock.cpp
}

namespace {

constexpr ULONGLONG kUnixEpochAsFileTime = 116444736000000000ULL;
constexpr errno_t kEinval = 22;
// The run-time library's limit: 3000-12-31 23:59:59 UTC.
constexpr LONGLONG kMaxTime64 = 32535215999LL;

// With -1 in the fields wcsftime refuses %m, %d, %H, %M and %S, but %Y still prints 1899, so
// callers must look at the error code.
void FillInvalid(std::tm* out) {
  out->tm_sec = out->tm_min = out->tm_hour = out->tm_mday = out->tm_mon = out->tm_year = -1;
  out->tm_wday = out->tm_yday = out->tm_isdst = -1;
}

// Appends `value` with at least `digits` digits; false when it does not fit.
bool PutNumber(LPWSTR buffer, size_t maxSize, size_t* at, int value, int digits) {
  // Ten digits and a sign are the most an int needs, so 16 places are enough for the widths of 1
  // and 2 used here.
  WCHAR text[16];
  int n = 0;
  bool negative = value < 0;
  // Negating as unsigned also works for the lowest int, whose positive value does not fit in an
  // int.
  unsigned v = negative ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
  do {
    text[n++] = static_cast<WCHAR>(u'0' + v % 10);
    v /= 10;
  } while (v);
  while (n < digits) text[n++] = u'0';
  if (negative) text[n++] = u'-';
  // Using >= leaves a place for the terminator: "2024" fits in a buffer of 5 but not of 4. The
  // check comes before the copy, so a number is written whole or not at all.
  if (*at + static_cast<size_t>(n) >= maxSize) return false;
  while (n) buffer[(*at)++] = text[--n];
  return true;
}

}  // namespace

LONGLONG _time64(LONGLONG* out) {
  const ULONGLONG units = detail::WallClockFileTime();
  const LONGLONG t = (static_cast<LONGLONG>(units) - static_cast<LONGLONG>(kUnixEpochAsFileTime)) /
                     10000000LL;
  if (out) *out = t;
  return t;
}

// A null out is refused before anything is written; the other failures fill it with -1. ShouldFail
// stands last in the condition, so it is asked only about times that passed the range checks.
errno_t _localtime64_s(std::tm* out, const LONGLONG* time) {
  if (!out) return kEinval;
  DWORD error = 0;
  if (!time || *time < 0 || *time > kMaxTime64 || detail::ShouldFail("localtime", u"", &error)) {
    FillInvalid(out);
    return kEinval;
  }
  const std::time_t t = static_cast<std::time_t>(*time);
  tzset();
  if (!localtime_r(&t, out)) {
    FillInvalid(out);
    return kEinval;
  }
  return 0;
}

std::tm* _localtime64(const LONGLONG* time) {
  // The result is shared by the calls of one thread: the next successful or failed call there
  // overwrites it.
  thread_local std::tm result;
  return _localtime64_s(&result, time) == 0 ? &result : nullptr;
}

// Returns the length without the terminator. A failure empties the buffer and returns 0, as an
// empty format also does. "%Y-%m" for March 2024 gives "2024-03", length 7, and needs maxSize 8.
size_t wcsftime(LPWSTR buffer, size_t maxSize, LPCWSTR format, const std::tm* time) {
  if (!buffer || maxSize == 0) return 0;
  if (!format || !time) {
    buffer[0] = 0;
    return 0;
  }
  size_t at = 0;
  for (LPCWSTR f = format; *f; ++f) {
    bool ok = true;
    if (*f != u'%') {
      if (at + 1 >= maxSize) ok = false;
      else buffer[at++] = *f;
    } else {
      ++f;
      switch (*f) {
        case u'Y':
          // These bounds allow the years 0 to 9999, so the text has at most four digits and no
          // padding is added to short years.
          ok = time->tm_year >= -1900 && time->tm_year <= 8099 &&
               PutNumber(buffer, maxSize, &at, time->tm_year + 1900, 1);
          break;
        case u'm':
          ok = time->tm_mon >= 0 && time->tm_mon <= 11 &&
               PutNumber(buffer, maxSize, &at, time->tm_mon + 1, 2);
          break;
        case u'd':
          ok = time->tm_mday >= 1 && time->tm_mday <= 31 &&
               PutNumber(buffer, maxSize, &at, time->tm_mday, 2);
          break;
        case u'H':
          ok = time->tm_hour >= 0 && time->tm_hour <= 23 &&
               PutNumber(buffer, maxSize, &at, time->tm_hour, 2);
          break;
        case u'M':
          ok = time->tm_min >= 0 && time->tm_min <= 59 &&
               PutNumber(buffer, maxSize, &at, time->tm_min, 2);
          break;
        case u'S':
          // 60 is allowed for a leap second.
          ok = time->tm_sec >= 0 && time->tm_sec <= 60 &&
               PutNumber(buffer, maxSize, &at, time->tm_sec, 2);
          break;
        case u'%':
          if (at + 1 >= maxSize) ok = false;
          else buffer[at++] = u'%';
          break;
        default:
          ok = false;  // outside the contract, or a lone '%' at the end
          break;
      }
      // After a lone '%' at the end f stands on the terminator. Returning here keeps the loop's
      // ++f from stepping past the end of the format.
      if (!*f) {
        buffer[0] = 0;
        return 0;
      }
    }
    if (!ok) {
      buffer[0] = 0;
      return 0;
    }
  }
  buffer[at] = 0;
  return at;
}

}  // namespace platform
