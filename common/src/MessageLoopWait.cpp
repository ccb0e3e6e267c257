#include "common/MessageLoopWait.h"

#include "platform/message.h"
#include "platform/sync.h"
#include "platform/time.h"

using namespace platform;

DWORD WaitWithMessageLoop(HANDLE handle, DWORD timeoutMs) {
  constexpr DWORD kAfterBurstMs = 50;
  const DWORD start = GetTickCount();
  const bool bounded = timeoutMs != INFINITE;
  // Ticks from the start at which the wait ends; the one extension after a burst moves it once.
  DWORD limit = timeoutMs == 0 ? kAfterBurstMs : timeoutMs;
  bool extended = timeoutMs == 0;
  DWORD remaining = timeoutMs;
  for (;;) {
    DWORD result = MsgWaitForMultipleObjects(1, &handle, FALSE, remaining, QS_ALLINPUT);
    if (result != WAIT_OBJECT_0 + 1) return result;
    // A queue that never runs dry must not hold the wait past its end: what is left stays queued.
    MSG msg;
    while ((!bounded || GetTickCount() - start < limit) && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (!bounded) continue;
    const DWORD elapsed = GetTickCount() - start;
    if (timeoutMs == 0 || (elapsed >= limit && extended)) return WaitForSingleObject(handle, 0);
    if (elapsed < limit) {
      remaining = limit - elapsed;
      continue;
    }
    // The time is used up: the handle gets one more short chance after the burst, once only, so
    // a thread that keeps receiving messages still ends its wait.
    extended = true;
    limit = elapsed + kAfterBurstMs;
    remaining = kAfterBurstMs;
  }
}
