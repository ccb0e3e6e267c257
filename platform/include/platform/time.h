// Time: wall clock (UTC and local), tick count, Sleep, whole-second local time and its text.
//
// Local time follows the process's TZ. Tests may fix or offset the wall clock, start the tick count
// near its wrap and scale every time-out (platform/test/clock.h).
#pragma once

#include <ctime>

#include "platform/base.h"

namespace platform {

using errno_t = int;

struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;      // 1..12
  WORD wDayOfWeek;  // 0 Sunday .. 6 Saturday
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};

// 100-nanosecond intervals since 1601-01-01 00:00 UTC.
struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

// Date, time and milliseconds from one reading of the clock.
PLATFORM_API void GetLocalTime(SYSTEMTIME* time);
PLATFORM_API void GetSystemTime(SYSTEMTIME* time);
PLATFORM_API void GetSystemTimeAsFileTime(FILETIME* time);

// FALSE with ERROR_INVALID_PARAMETER for null pointers or fields out of range.
PLATFORM_API BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime);
PLATFORM_API BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, FILETIME* fileTime);

// Milliseconds, monotonic; the 32-bit count is the low half of the 64-bit one and wraps after
// 2^32 ms, so callers subtract unsigned.
PLATFORM_API DWORD GetTickCount();
PLATFORM_API ULONGLONG GetTickCount64();

// Blocks the thread without pumping messages; the time passes through ScaledMilliseconds. 0 yields,
// INFINITE never returns.
PLATFORM_API void Sleep(DWORD milliseconds);

// Seconds since 1970-01-01 UTC, from the same wall clock; also stored in *out when given.
PLATFORM_API LONGLONG _time64(LONGLONG* out);
// Local time in whole seconds. 0, or EINVAL (22) for null arguments, a time before 1970 or a
// failure (the operation "localtime" of the fault injection fails it); on failure every field of
// *out is -1.
PLATFORM_API errno_t _localtime64_s(std::tm* out, const LONGLONG* time);
// The same into a per-thread result; null on failure.
PLATFORM_API std::tm* _localtime64(const LONGLONG* time);

// Text of a broken-down time. Only %Y %m %d %H %M %S and %% are read; another specifier, a null
// argument or a result that does not fit (terminator included) answers 0 with buffer emptied.
// Returns the characters written, without the terminator.
PLATFORM_API size_t wcsftime(LPWSTR buffer, size_t maxSize, LPCWSTR format, const std::tm* time);

}  // namespace platform

namespace platform::detail {

// Every time-out and Sleep in the platform passes through here: ms times the test time scale
// (platform::test::SetTimeScale, initially PLATFORM_TIME_SCALE), rounded, at least 1 and below
// INFINITE. 0 and INFINITE are returned unchanged.
PLATFORM_API DWORD ScaledMilliseconds(DWORD milliseconds);

}  // namespace platform::detail
