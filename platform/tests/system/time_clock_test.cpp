// Wall clock, local time by TZ, whole-second time and its text, tick wrap and the time scale.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "platform/faults.h"
#include "platform/test/clock.h"
#include "platform/time.h"

namespace platform {
namespace {

// Central European zone, given as a rule so no zone database is needed: UTC+2 in April.
constexpr const char* kZone = "CET-1CEST,M3.5.0,M10.5.0/3";

// Pins the time zone for each test, so the expected local hours do not depend on the machine, and
// puts the process back as it was afterwards.
class ClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied into a string because the setenv below may invalidate the pointer that getenv
    // returned.
    if (const char* tz = std::getenv("TZ")) savedTz_ = tz;
    setenv("TZ", kZone, 1);
    // Makes the C library read TZ again; changing the variable alone need not affect later local
    // time calls.
    tzset();
  }
  void TearDown() override {
    test::ResetClock();
    test::ClearFaults();
    // An empty optional means TZ was not set at all, so it is removed again rather than set to
    // empty text.
    if (savedTz_) setenv("TZ", savedTz_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

  // Leaves wDayOfWeek at 0. Tests that expect 3 for a Wednesday therefore show that the clock
  // works out the weekday itself.
  static SYSTEMTIME Time(WORD y, WORD mo, WORD d, WORD h, WORD mi, WORD s, WORD ms) {
    SYSTEMTIME t{};
    t.wYear = y;
    t.wMonth = mo;
    t.wDay = d;
    t.wHour = h;
    t.wMinute = mi;
    t.wSecond = s;
    t.wMilliseconds = ms;
    return t;
  }

  std::optional<std::string> savedTz_;
};

TEST_F(ClockTest, FixedLocalTimeGivesLocalAndUtcTogether) {
  // April is summer time in the test zone, two hours ahead of UTC, so 08:07:06 local must read as
  // 06:07:06 UTC.
  test::SetFixedLocalTime(Time(2023, 4, 5, 8, 7, 6, 42));
  SYSTEMTIME local{}, utc{};
  GetLocalTime(&local);
  GetSystemTime(&utc);
  EXPECT_EQ(local.wYear, 2023);
  EXPECT_EQ(local.wHour, 8);
  EXPECT_EQ(local.wMilliseconds, 42);
  EXPECT_EQ(local.wDayOfWeek, 3);  // Wednesday
  EXPECT_EQ(utc.wHour, 6);
  EXPECT_EQ(utc.wMinute, 7);
  EXPECT_EQ(utc.wSecond, 6);
  EXPECT_EQ(utc.wMilliseconds, 42);

  FILETIME ft{};
  GetSystemTimeAsFileTime(&ft);
  // A FILETIME is a 64-bit count of 100 ns units split into two halves. The high half is widened
  // first, since shifting a 32-bit value by 32 is undefined.
  const ULONGLONG units = (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  // The added part is the milliseconds: 42 * 10000 units = 420000.
  EXPECT_EQ(units, 133251484260000000ULL + 420000ULL);  // 2023-04-05 06:07:06.042 UTC

  const LONGLONG now = _time64(nullptr);
  // Whole seconds since 1970: 13325148426 s since 1601 less 11644473600 s, with the 42 ms dropped.
  EXPECT_EQ(now, 1680674826);
  std::tm tm{};
  ASSERT_EQ(_localtime64_s(&tm, &now), 0);
  WCHAR text[40];
  EXPECT_EQ(wcsftime(text, 40, u"%Y-%m-%d %H:%M:%S", &tm), 19u);
  EXPECT_EQ(std::u16string_view(text), u"2023-04-05 08:07:06");
}

TEST_F(ClockTest, FixedUtcAndTheFileTimeConversions) {
  const SYSTEMTIME utc = Time(2023, 4, 5, 6, 7, 8, 999);
  test::SetFixedSystemTime(utc);
  FILETIME ft{};
  GetSystemTimeAsFileTime(&ft);
  SYSTEMTIME back{};
  ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
  EXPECT_EQ(back.wYear, 2023);
  EXPECT_EQ(back.wMonth, 4);
  EXPECT_EQ(back.wDay, 5);
  EXPECT_EQ(back.wSecond, 8);
  EXPECT_EQ(back.wMilliseconds, 999);
  EXPECT_EQ(back.wDayOfWeek, 3);

  // Anchors for the conversion: the start of the FILETIME count, the Unix epoch 11644473600 s
  // later, and the last second of a leap day in a century year.
  const struct {
    SYSTEMTIME time;
    ULONGLONG units;
  } known[] = {
      {Time(1601, 1, 1, 0, 0, 0, 0), 0},
      {Time(1970, 1, 1, 0, 0, 0, 0), 116444736000000000ULL},
      {Time(2000, 2, 29, 23, 59, 59, 0), 125963423990000000ULL},
  };
  for (const auto& k : known) {
    FILETIME f{};
    ASSERT_TRUE(SystemTimeToFileTime(&k.time, &f));
    EXPECT_EQ((static_cast<ULONGLONG>(f.dwHighDateTime) << 32) | f.dwLowDateTime, k.units);
  }
  // One bad field in each: February 29 outside a leap year, a year before the count starts, month
  // 13 and hour 24.
  for (const SYSTEMTIME& bad : {Time(2023, 2, 29, 0, 0, 0, 0), Time(1600, 12, 31, 0, 0, 0, 0),
                                Time(2023, 13, 1, 0, 0, 0, 0), Time(2023, 1, 1, 24, 0, 0, 0)}) {
    FILETIME f{};
    // Clears the error of the previous round, which has the same code, so each row proves that its
    // own call set it.
    SetLastError(0);
    EXPECT_FALSE(SystemTimeToFileTime(&bad, &f));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
}

TEST_F(ClockTest, OffsetClockRuns) {
  FILETIME real{}, shifted{};
  GetSystemTimeAsFileTime(&real);
  // The offset is in milliseconds; this is one day back.
  test::SetClockOffset(-86400000LL);
  GetSystemTimeAsFileTime(&shifted);
  const auto value = [](const FILETIME& f) {
    return static_cast<LONGLONG>((static_cast<ULONGLONG>(f.dwHighDateTime) << 32) | f.dwLowDateTime);
  };
  const LONGLONG difference = value(real) - value(shifted);
  // The shifted clock keeps running, so the time between the two reads makes the difference
  // slightly less than a day, never more. The 50000000 units are the 5 s of tolerance.
  EXPECT_GT(difference, 86400LL * 10000000 - 50000000);  // within 5 s of a day
  EXPECT_LE(difference, 86400LL * 10000000);
  test::ResetWallClock();
  FILETIME again{};
  GetSystemTimeAsFileTime(&again);
  EXPECT_GE(value(again), value(real));
}

TEST_F(ClockTest, LocalTimeFailureIsInjectable) {
  test::InjectFault({"localtime", u"", 0, 0, 1});
  const LONGLONG now = _time64(nullptr);
  std::tm tm{};
  // 22 is EINVAL. The failed call also overwrites the zeroed fields with -1, so stale values
  // cannot pass for a time.
  EXPECT_EQ(_localtime64_s(&tm, &now), 22);
  EXPECT_EQ(tm.tm_year, -1);
  EXPECT_EQ(tm.tm_hour, -1);
  EXPECT_NE(_localtime64(&now), nullptr);  // the rule failed one call only
  // Times before 1970 are refused, even by a single second.
  const LONGLONG before1970 = -1;
  EXPECT_EQ(_localtime64(&before1970), nullptr);
  EXPECT_EQ(_localtime64_s(&tm, nullptr), 22);
}

TEST_F(ClockTest, TimeTextRefusesWhatItCannotHold) {
  std::tm tm{};
  // tm counts years from 1900 and months from 0, so 123, 3 and 5 mean 2023-04-05.
  tm.tm_year = 123;
  tm.tm_mon = 3;
  tm.tm_mday = 5;
  WCHAR text[40] = u"x";
  EXPECT_EQ(wcsftime(text, 19, u"%Y-%m-%d %H:%M:%S", &tm), 0u);  // needs 20 with the terminator
  // The buffer started as "x", so a zero here shows that the refused call emptied it.
  EXPECT_EQ(text[0], 0);
  EXPECT_EQ(wcsftime(text, 20, u"%Y-%m-%d %H:%M:%S", &tm), 19u);
  EXPECT_EQ(std::u16string_view(text), u"2023-04-05 00:00:00");
  EXPECT_EQ(wcsftime(text, 40, u"%A", &tm), 0u);  // outside the contract
  EXPECT_EQ(wcsftime(text, 40, u"100%", &tm), 0u);
  // A doubled percent sign gives one character, so the result is 4; the single one at the end of
  // the format above is refused.
  EXPECT_EQ(wcsftime(text, 40, u"100%%", &tm), 4u);
  // Months run from 0 to 11, so 12 is out of range and the whole call fails.
  tm.tm_mon = 12;
  EXPECT_EQ(wcsftime(text, 40, u"%m", &tm), 0u);
}

TEST_F(ClockTest, TickCountWrapsAndSubtractsUnsigned) {
  // Starts 21 ticks before the 32-bit count returns to 0. After 60 ticks the low half reads 39,
  // and 39 minus the start value, taken unsigned, is 60 again.
  test::SetTickCount(0xFFFFFFFFull - 20);
  const DWORD start = GetTickCount();
  Sleep(60);
  const DWORD end = GetTickCount();
  EXPECT_LT(end, start);  // wrapped
  const DWORD elapsed = end - start;
  EXPECT_GE(elapsed, 60u);
  EXPECT_LT(elapsed, 5000u);
  EXPECT_GT(GetTickCount64(), 0xFFFFFFFFull);
  // Casting to DWORD drops the carry of the 64-bit count, so both values can be compared after the
  // wrap.
  EXPECT_EQ(static_cast<DWORD>(GetTickCount64()) - end < 5000u, true);
}

TEST_F(ClockTest, TimeScaleShortensWaitsAndSpeedsTicks) {
  test::SetTimeScale(0.1);
  // 0 and INFINITE keep their meaning and are not scaled. Short waits do not vanish: 15 ms becomes
  // 2 and 4 ms becomes 1, though a tenth of 4 is below one.
  const struct {
    DWORD in, out;
  } cases[] = {{0, 0}, {INFINITE, INFINITE}, {1000, 100}, {15, 2}, {4, 1}, {1, 1}};
  for (const auto& c : cases) EXPECT_EQ(detail::ScaledMilliseconds(c.in), c.out) << c.in;

  const DWORD ticksBefore = GetTickCount();
  const auto realBefore = std::chrono::steady_clock::now();
  Sleep(1000);
  const auto real = std::chrono::steady_clock::now() - realBefore;
  const DWORD ticks = GetTickCount() - ticksBefore;
  // Real time is measured with the steady clock, which the scale does not touch: the wait takes
  // about 100 ms while the tick count advances by the full 1000.
  EXPECT_LT(real, std::chrono::milliseconds(900));
  EXPECT_GE(ticks, 1000u);  // the ticks saw the whole second

  // The tick count stays continuous when the scale changes.
  const ULONGLONG atChange = GetTickCount64();
  test::SetTimeScale(10.0);
  const ULONGLONG after = GetTickCount64();
  EXPECT_GE(after, atChange);
  EXPECT_LT(after - atChange, 1000u);
  // Ten times this value does not fit a DWORD. The result stops one below INFINITE, so a long but
  // finite wait does not turn into an endless one.
  EXPECT_EQ(detail::ScaledMilliseconds(0xFFFFFFF0u), INFINITE - 1);
  test::SetTimeScale(-1.0);  // ignored
  EXPECT_EQ(test::GetTimeScale(), 10.0);
}

TEST_F(ClockTest, TimeScaleStartsFromTheEnvironment) {
  const char* saved = std::getenv("PLATFORM_TIME_SCALE");
  // Copied before the loop overwrites the variable, for the same reason as the saved TZ.
  const std::optional<std::string> keep = saved ? std::optional<std::string>(saved) : std::nullopt;
  const struct {
    const char* value;
    double scale;
  } cases[] = {{"0.25", 0.25}, {"abc", 1.0}, {"0", 1.0}, {"-2", 1.0}, {"", 1.0}};
  for (const auto& c : cases) {
    setenv("PLATFORM_TIME_SCALE", c.value, 1);
    // The scale is taken from the environment on reset, so this must follow setenv. Text that is
    // no number, zero and negative values give 1.0.
    test::ResetClock();
    EXPECT_EQ(test::GetTimeScale(), c.scale) << c.value;
  }
  if (keep) setenv("PLATFORM_TIME_SCALE", keep->c_str(), 1);
  else unsetenv("PLATFORM_TIME_SCALE");
  // Puts the restored variable into effect; without it the scale of the last row would remain.
  test::ResetClock();
}

}  // namespace
}  // namespace platform
