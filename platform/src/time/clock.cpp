// The process's clocks as tests may shape them: the wall clock (real, fixed or offset), the tick
// count (from the monotonic clock, placeable near its wrap) and the time scale of every wait.
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "platform/test/clock.h"
#include "platform/time.h"

namespace platform {

// Shared with time.cpp: the wall clock in 100-ns units since 1601-01-01 UTC.
namespace detail {
ULONGLONG WallClockFileTime();
}

namespace {

// Both this file and time.cpp need 1970-01-01 in 100-ns units since 1601: 134774 days of
// 864000000000 units each give this number.
constexpr ULONGLONG kUnixEpochAsFileTime = 116444736000000000ULL;

using Steady = std::chrono::steady_clock;

enum class WallMode { Real, Fixed, Offset };

// Takes the value only when the whole text is a finite number above zero. "0.5" gives 0.5, while
// "2x" gives 1.0 because strtod stops at the x and *end is not the terminator.
double ScaleFromEnvironment() {
  const char* text = std::getenv("PLATFORM_TIME_SCALE");
  if (!text || !*text) return 1.0;
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  if (end == text || *end != '\0' || !std::isfinite(v) || v <= 0.0) return 1.0;
  return v;
}

LONGLONG SteadyNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now().time_since_epoch())
      .count();
}

// One lock guards all the fields. The methods ending in Locked expect the caller to hold it; the
// constructor may call ResetLocked without it because no other thread can see the object yet.
struct ClockState {
  std::mutex lock;
  WallMode wallMode = WallMode::Real;
  ULONGLONG fixedFileTime = 0;
  LONGLONG offset100ns = 0;
  double scale = 1.0;
  // Ticks: tickAnchor milliseconds at steadyAnchor, advancing 1/scale ms per real ms.
  LONGLONG steadyAnchorNs = 0;
  ULONGLONG tickAnchorMs = 0;

  ClockState() { ResetLocked(); }

  void ResetLocked() {
    wallMode = WallMode::Real;
    fixedFileTime = 0;
    offset100ns = 0;
    scale = ScaleFromEnvironment();
    steadyAnchorNs = SteadyNanoseconds();
    tickAnchorMs = static_cast<ULONGLONG>(steadyAnchorNs / 1000000);
  }

  // Real time since the anchor is divided by the scale. With tickAnchorMs 1000, scale 0.5 and 10
  // ms elapsed the result is 1000 + 10 / 0.5 = 1020.
  ULONGLONG TicksLocked(LONGLONG nowNs) const {
    const LONGLONG elapsed = nowNs - steadyAnchorNs;
    // Callers read the time before they take the lock, so another thread may have moved the anchor
    // past nowNs. Without this check a negative span would turn into a huge unsigned count.
    if (elapsed <= 0) return tickAnchorMs;
    if (scale == 1.0) return tickAnchorMs + static_cast<ULONGLONG>(elapsed / 1000000);
    return tickAnchorMs + static_cast<ULONGLONG>(static_cast<double>(elapsed) / 1e6 / scale);
  }

  void RebaseTicksLocked(ULONGLONG ticks) {
    steadyAnchorNs = SteadyNanoseconds();
    tickAnchorMs = ticks;
  }
};

ClockState& State() {
  static ClockState* state = new ClockState;  // never destroyed: read from threads at exit
  return *state;
}

ULONGLONG RealFileTime() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const LONGLONG units = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100;
  return kUnixEpochAsFileTime + static_cast<ULONGLONG>(units);
}

// Local wall-clock fields (whole seconds since 1970 as local time) to UTC seconds, by TZ.
bool LocalToUnixSeconds(const SYSTEMTIME& local, LONGLONG* seconds) {
  std::tm tm{};
  tm.tm_year = local.wYear - 1900;
  tm.tm_mon = local.wMonth - 1;
  tm.tm_mday = local.wDay;
  tm.tm_hour = local.wHour;
  tm.tm_min = local.wMinute;
  tm.tm_sec = local.wSecond;
  // -1 lets mktime work out from the zone rules whether daylight saving time applies on that date.
  tm.tm_isdst = -1;
  tzset();
  const std::time_t t = std::mktime(&tm);
  // mktime returns -1 on failure, but -1 is also the second before 1970 began, so a December 1969
  // result is let through.
  if (t == static_cast<std::time_t>(-1) && !(tm.tm_year == 69 && tm.tm_mon == 11)) return false;
  *seconds = static_cast<LONGLONG>(t);
  return true;
}

}  // namespace

namespace detail {

ULONGLONG WallClockFileTime() {
  ClockState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  switch (s.wallMode) {
    case WallMode::Fixed: return s.fixedFileTime;
    // A negative offset wraps when cast to unsigned, and the addition wraps back modulo 2^64, so
    // the sum is still the real time minus the offset's size.
    case WallMode::Offset: return RealFileTime() + static_cast<ULONGLONG>(s.offset100ns);
    case WallMode::Real: break;
  }
  return RealFileTime();
}

// Scaling keeps the kind of wait: 0 stays a poll, INFINITE stays endless, and other values end up
// between 1 and INFINITE - 1. At scale 0.1 a wait of 100 becomes 10, and a wait of 1 rounds to 0
// and is raised to 1.
DWORD ScaledMilliseconds(DWORD milliseconds) {
  if (milliseconds == 0 || milliseconds == INFINITE) return milliseconds;
  ClockState& s = State();
  double scale;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    scale = s.scale;
  }
  if (scale == 1.0) return milliseconds;
  const double scaled = std::round(static_cast<double>(milliseconds) * scale);
  if (scaled < 1.0) return 1;
  if (scaled >= static_cast<double>(INFINITE)) return INFINITE - 1;
  return static_cast<DWORD>(scaled);
}

}  // namespace detail

ULONGLONG GetTickCount64() {
  ClockState& s = State();
  const LONGLONG now = SteadyNanoseconds();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.TicksLocked(now);
}

// Keeps the low 32 bits, so the count wraps to 0 after 4294967295. A test reaches that point
// quickly by calling SetTickCount with a value just below it.
DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

namespace test {

// A date that SystemTimeToFileTime refuses leaves the clock as it was.
void SetFixedSystemTime(const SYSTEMTIME& utc) {
  FILETIME ft;
  if (!SystemTimeToFileTime(&utc, &ft)) return;
  ClockState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  s.wallMode = WallMode::Fixed;
  s.fixedFileTime = (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

void SetFixedLocalTime(const SYSTEMTIME& local) {
  LONGLONG seconds = 0;
  if (!LocalToUnixSeconds(local, &seconds)) return;
  // A second is 10000000 units and a millisecond 10000. The sum is negative for dates before 1970,
  // and the unsigned addition below still lands on the right file time.
  const LONGLONG units = seconds * 10000000LL + static_cast<LONGLONG>(local.wMilliseconds) * 10000LL;
  ClockState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  s.wallMode = WallMode::Fixed;
  s.fixedFileTime = kUnixEpochAsFileTime + static_cast<ULONGLONG>(units);
}

void SetClockOffset(LONGLONG milliseconds) {
  ClockState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  s.wallMode = WallMode::Offset;
  s.offset100ns = milliseconds * 10000LL;
}

// fixedFileTime may keep its old value, since it is read only in Fixed mode and the setters of
// that mode write it. Tick count and time scale are not touched; ResetClock restores those too.
void ResetWallClock() {
  ClockState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  s.wallMode = WallMode::Real;
  s.offset100ns = 0;
}

void SetTickCount(ULONGLONG ticks) {
  ClockState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  s.RebaseTicksLocked(ticks);
}

void SetTimeScale(double scale) {
  if (!std::isfinite(scale) || scale <= 0.0) return;
  ClockState& s = State();
  const LONGLONG now = SteadyNanoseconds();
  std::lock_guard<std::mutex> guard(s.lock);
  // The ticks so far must be worked out with the old scale and anchor before either is replaced,
  // or the count would jump. After 1000 ms at scale 1 the anchor becomes 1000, and 10 ms at scale
  // 0.5 then adds 20.
  s.tickAnchorMs = s.TicksLocked(now);
  s.steadyAnchorNs = now;
  s.scale = scale;
}

double GetTimeScale() {
  ClockState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.scale;
}

void ResetClock() {
  ClockState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  // Reads PLATFORM_TIME_SCALE again, so the scale returns to the environment's value, which need
  // not be 1.0.
  s.ResetLocked();
}

}  // namespace test
}  // namespace platform
