// Test hooks for the clock: a fixed or offset wall clock, a tick count placed near its wrap, and a
// time scale that shortens every time-out and Sleep of the process.
#pragma once

#include "platform/base.h"
#include "platform/time.h"

namespace platform::test {

// The wall clock (UTC and local together) stands still at the given time until reset. The local
// form is converted to UTC by the process's TZ.
PLATFORM_API void SetFixedSystemTime(const SYSTEMTIME& utc);
PLATFORM_API void SetFixedLocalTime(const SYSTEMTIME& local);
// The wall clock runs, shifted by the given milliseconds (negative: into the past).
PLATFORM_API void SetClockOffset(LONGLONG milliseconds);
// The real wall clock again.
PLATFORM_API void ResetWallClock();

// GetTickCount64 answers `ticks` now and counts on from there (GetTickCount its low half), e.g.
// 0xFFFFFFFF - 500 to cross the 32-bit wrap half a second later.
PLATFORM_API void SetTickCount(ULONGLONG ticks);

// Every time-out and Sleep is multiplied by `scale` (0.1: ten times shorter) and the tick count
// runs 1/scale times faster, so elapsed-tick arithmetic matches the waits. The start value comes
// from the environment variable PLATFORM_TIME_SCALE (1 when unset or not a positive number).
// Values that are not positive are ignored. The tick count stays continuous across a change.
PLATFORM_API void SetTimeScale(double scale);
PLATFORM_API double GetTimeScale();

// Real wall clock, tick count from the system's monotonic clock, time scale from the environment.
PLATFORM_API void ResetClock();

}  // namespace platform::test
