// Windows time calls on the process's wall clock: SYSTEMTIME and FILETIME, local time by TZ, Sleep.
#include <chrono>
#include <ctime>
#include <thread>

#include "platform/time.h"
#include "platform/thread.h"

namespace platform {

namespace detail {
ULONGLONG WallClockFileTime();  // clock.cpp
}

namespace {

constexpr ULONGLONG kUnixEpochAsFileTime = 116444736000000000ULL;
constexpr ULONGLONG kUnitsPerSecond = 10000000ULL;
constexpr ULONGLONG kUnitsPerDay = kUnitsPerSecond * 86400ULL;
// 1601-01-01 counted in days from 1970-01-01.
constexpr LONGLONG kDays1601To1970 = 134774;

// Days since 1970-01-01 of a proleptic Gregorian date, and back (Hinnant's civil algorithms).
LONGLONG DaysFromCivil(LONGLONG y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day at the end of the year; January and
  // February therefore belong to the year before.
  y -= m <= 2;
  const LONGLONG era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // For 1970-01-01 the year is 1969, so era is 4 and yoe 369. January is month 10 from March, so
  // doy is (153 * 10 + 2) / 5 + 0 = 306 and doe is 135080; 4 * 146097 + 135080 - 719468 = 0.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<LONGLONG>(doe) - 719468;
}

void CivilFromDays(LONGLONG z, LONGLONG* y, unsigned* m, unsigned* d) {
  z += 719468;
  // Integer division rounds toward zero, so negative day numbers are first moved down by 146096 to
  // get the floor. This keeps doe between 0 and 146096.
  const LONGLONG era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // mp counts months from March as 0. Day 306 of such a year gives (5 * 306 + 2) / 153 = 10, which
  // is mapped to January of the next calendar year.
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<LONGLONG>(yoe) + era * 400 + (*m <= 2);
}

// month must be 1 to 12, as it indexes the table unchecked. By the century rule February has 28
// days in 1900 and 29 in 2000.
unsigned DaysInMonth(unsigned year, unsigned month) {
  static const unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && (year % 4 == 0 && (year % 100 != 0 || year % 400 == 0))) return 29;
  return kDays[month - 1];
}

// Splits off the days, then takes hours, minutes, seconds and milliseconds from what remains.
// Units below a millisecond are dropped.
void SplitFileTime(ULONGLONG units, SYSTEMTIME* st) {
  const LONGLONG days = static_cast<LONGLONG>(units / kUnitsPerDay);
  ULONGLONG rest = units % kUnitsPerDay;
  LONGLONG y;
  unsigned m, d;
  CivilFromDays(days - kDays1601To1970, &y, &m, &d);
  st->wYear = static_cast<WORD>(y);
  st->wMonth = static_cast<WORD>(m);
  st->wDay = static_cast<WORD>(d);
  st->wDayOfWeek = static_cast<WORD>((days + 1) % 7);  // 1601-01-01 was a Monday
  st->wHour = static_cast<WORD>(rest / (kUnitsPerSecond * 3600));
  rest %= kUnitsPerSecond * 3600;
  st->wMinute = static_cast<WORD>(rest / (kUnitsPerSecond * 60));
  rest %= kUnitsPerSecond * 60;
  st->wSecond = static_cast<WORD>(rest / kUnitsPerSecond);
  rest %= kUnitsPerSecond;
  st->wMilliseconds = static_cast<WORD>(rest / 10000);
}

}  // namespace

void GetSystemTime(SYSTEMTIME* time) {
  if (!time) return;
  SplitFileTime(detail::WallClockFileTime(), time);
}

void GetSystemTimeAsFileTime(FILETIME* time) {
  if (!time) return;
  const ULONGLONG units = detail::WallClockFileTime();
  time->dwLowDateTime = static_cast<DWORD>(units);
  time->dwHighDateTime = static_cast<DWORD>(units >> 32);
}

void GetLocalTime(SYSTEMTIME* time) {
  if (!time) return;
  const ULONGLONG units = detail::WallClockFileTime();
  // For a time before 1970 the unsigned subtraction wraps, and the cast to signed turns it into
  // the negative distance.
  const LONGLONG sinceUnix = static_cast<LONGLONG>(units - kUnixEpochAsFileTime);
  LONGLONG seconds = sinceUnix / static_cast<LONGLONG>(kUnitsPerSecond);
  LONGLONG fraction = sinceUnix % static_cast<LONGLONG>(kUnitsPerSecond);
  // Division rounds toward zero, but the fraction must count forward from a whole second. One unit
  // before 1970 gives seconds 0 and fraction -1, corrected to -1 and 9999999, which is 999 ms.
  if (fraction < 0) {
    fraction += kUnitsPerSecond;
    --seconds;
  }
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  // localtime_r need not read TZ by itself, so tzset makes a changed zone take effect.
  tzset();
  if (!localtime_r(&t, &tm)) {
    SplitFileTime(units, time);  // no zone information: UTC is the best answer
    return;
  }
  time->wYear = static_cast<WORD>(tm.tm_year + 1900);
  time->wMonth = static_cast<WORD>(tm.tm_mon + 1);
  time->wDay = static_cast<WORD>(tm.tm_mday);
  time->wDayOfWeek = static_cast<WORD>(tm.tm_wday);
  time->wHour = static_cast<WORD>(tm.tm_hour);
  time->wMinute = static_cast<WORD>(tm.tm_min);
  time->wSecond = static_cast<WORD>(tm.tm_sec);
  time->wMilliseconds = static_cast<WORD>(fraction / 10000);
}

// A value with the top bit set is refused, because SplitFileTime does its day arithmetic in signed
// numbers. On failure systemTime is not written.
BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime) {
  if (!fileTime || !systemTime || (fileTime->dwHighDateTime & 0x80000000u)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  SplitFileTime((static_cast<ULONGLONG>(fileTime->dwHighDateTime) << 32) | fileTime->dwLowDateTime,
                systemTime);
  return TRUE;
}

// wDayOfWeek is not read, so a wrong weekday does no harm. The month is checked before DaysInMonth
// uses it as an index, and the limit of year 30827 keeps the result below 2^63, where
// FileTimeToSystemTime can take it back.
BOOL SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* fileTime) {
  if (!st || !fileTime || st->wYear < 1601 || st->wYear > 30827 || st->wMonth < 1 ||
      st->wMonth > 12 || st->wDay < 1 || st->wDay > DaysInMonth(st->wYear, st->wMonth) ||
      st->wHour > 23 || st->wMinute > 59 || st->wSecond > 59 || st->wMilliseconds > 999) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // 1601-01-02 01:00 is day 1 plus one hour: 864000000000 + 36000000000 = 900000000000 units.
  const LONGLONG days = DaysFromCivil(st->wYear, st->wMonth, st->wDay) + kDays1601To1970;
  const ULONGLONG units = static_cast<ULONGLONG>(days) * kUnitsPerDay +
                          ((st->wHour * 60ULL + st->wMinute) * 60ULL + st->wSecond) * kUnitsPerSecond +
                          st->wMilliseconds * 10000ULL;
  fileTime->dwLowDateTime = static_cast<DWORD>(units);
  fileTime->dwHighDateTime = static_cast<DWORD>(units >> 32);
  return TRUE;
}

void Sleep(DWORD milliseconds) {
  // A thread terminated or made unresponsive by a test stops here, before and after its sleep.
  detail::EnterPlatformWait();
  if (milliseconds == 0) {
    std::this_thread::yield();
    return;
  }
  if (milliseconds == INFINITE) {
    // INFINITE is a marker, not a length: taken as milliseconds it would end after about 49.7
    // days, hence the endless loop.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  }
  // Only this finite wait is scaled, so a test's time scale shortens or stretches it together with
  // the tick count.
  std::this_thread::sleep_for(std::chrono::milliseconds(detail::ScaledMilliseconds(milliseconds)));
  detail::EnterPlatformWait();
}

}  // namespace platform
