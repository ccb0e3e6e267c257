#include "common/MessageLoopWait.h"

#include "platform/message.h"
#include "platform/time.h"

using namespace platform;

DWORD WaitWithMessageLoop(HANDLE handle, DWORD timeoutMs) {
  constexpr DWORD kAfterBurstMs = 50;
  const DWORD start = GetTickCount();
  DWORD remaining = timeoutMs;
  for (;;) {
    DWORD result = MsgWaitForMultipleObjects(1, &handle, FALSE, remaining, QS_ALLINPUT);
    if (result != WAIT_OBJECT_0 + 1) return result;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (timeoutMs == 0 || timeoutMs == INFINITE) continue;
    // The time counts from the start of the wait; once it is used up, each burst earns 50 ms more.
    DWORD elapsed = GetTickCount() - start;
    remaining = elapsed >= timeoutMs ? kAfterBurstMs : timeoutMs - elapsed;
  }
}
