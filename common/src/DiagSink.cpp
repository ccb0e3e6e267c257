/*
 * Runs a diagnostic sink on a thread of its own, between a start and a stop call. StartDiagSink
 * creates two events and the thread, then waits until the thread reports that its attempt to build
 * the sink is over. The thread publishes a configured sink in the process log pointer and sleeps
 * on the stop event. StopDiagSink sets that event, waits for the thread and clears the state. Both
 * calls share one SinkState and hold startStopLock while they change it.
 */
#include "common/DiagSink.h"

#include <atomic>
#include <mutex>
#include <string>

#include "DiagSinkState.h"
#include "common/LogInterfacePtr.h"
#include "common/MessageLoopWait.h"
#include "common/ZelDiagSink.h"
#include "platform/com.h"
#include "platform/message.h"
#include "platform/sync.h"
#include "platform/thread.h"

using namespace platform;

namespace {

constexpr DWORD kStopWaitMs = 10000;
constexpr DWORD kTerminatedExitCode = 0xBAADBAAD;

struct SinkState {
  // Around the whole of StartDiagSink and StopDiagSink, so that two starts never make two threads and
  // a stop never runs beside a start. Re-entrant: a message dispatched while starting may start again.
  std::recursive_mutex startStopLock;
  std::recursive_mutex globalSinkLock;
  // Atomic, like stopEvent, because SinkThreadRunning reads both without taking a lock.
  std::atomic<HANDLE> thread{nullptr};
  DWORD threadId = 0;
  std::atomic<HANDLE> stopEvent{nullptr};
  // Valid only while StartDiagSink is waiting for the thread; closed and nulled before it returns.
  HANDLE startedEvent = nullptr;
  // Both names are written before the thread is created, so the thread can read them without
  // startStopLock.
  std::u16string maker;
  std::u16string application;
};

SinkState& State() {
  static SinkState* state = new SinkState;  // lives for the process: its locks outlast every user
  return *state;
}

DWORD DiagSinkThread(LPVOID) {
  SinkState& state = State();
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 0;

  _ZelDiagSink* sink = nullptr;
  bool published = false;
  {
    std::lock_guard<std::recursive_mutex> global(state.globalSinkLock);
    try {
      sink = new _ZelDiagSink(state.maker.c_str(), state.application.c_str());
      if (sink->HasConfiguration()) {
        GetProcessLogObjectPtr()->Set(sink);
        published = true;
      }
    } catch (...) {
      // No sink; the process stays silent.
    }
  }
  // Must come before the wait below: the starter holds startStopLock until this event is set or
  // the thread ends, and StopDiagSink needs that lock to set the stop event.
  SetEvent(state.startedEvent);

  // Without a published sink there is nothing to wait for, so the thread cleans up and ends at
  // once. Its handle stays in the state until StopDiagSink.
  if (published) WaitWithMessageLoop(state.stopEvent, INFINITE);

  {
    std::lock_guard<std::recursive_mutex> global(state.globalSinkLock);
    if (sink != nullptr) {
      // Withdrawn before it is shut down and released, so that the log pointer does not lead to a
      // sink that is going away.
      GetProcessLogObjectPtr()->Replace(sink, nullptr);
      try {
        sink->Shutdown();
        sink->Release();
      } catch (...) {
      }
    }
  }
  CoUninitialize();
  return 0;
}

// Waits, dispatching the thread's messages, until the thread has set the started event or has ended
// (a thread that cannot enter its apartment never sets it).
void WaitStartedOrEnded(HANDLE started, HANDLE thread) {
  HANDLE handles[2] = {started, thread};
  for (;;) {
    DWORD result = MsgWaitForMultipleObjects(2, handles, FALSE, INFINITE, QS_ALLINPUT);
    // With two handles, results 0 and 1 name a handle, while WAIT_OBJECT_0 + 2 means that messages
    // are queued; these are dispatched and the wait begins again.
    if (result != WAIT_OBJECT_0 + 2) return;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
}

}  // namespace

namespace diagsink {

std::recursive_mutex& GlobalSinkLock() { return State().globalSinkLock; }

bool SinkThreadRunning() {
  return State().stopEvent.load() != nullptr && State().thread.load() != nullptr;
}

}  // namespace diagsink

void StartDiagSink(LPCWSTR maker, LPCWSTR application) {
  SinkState& state = State();
  std::lock_guard<std::recursive_mutex> guard(state.startStopLock);
  if (state.thread.load() != nullptr) return;

  HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (stop == nullptr || started == nullptr) {
    if (stop != nullptr) CloseHandle(stop);
    if (started != nullptr) CloseHandle(started);
    return;
  }
  state.stopEvent = stop;
  state.startedEvent = started;
  state.maker = maker != nullptr ? maker : u"";
  state.application = application != nullptr ? application : u"";

  DWORD threadId = 0;
  HANDLE thread = CreateThread(nullptr, 0, &DiagSinkThread, nullptr, 0, &threadId);
  if (thread != nullptr) {
    state.thread = thread;
    state.threadId = threadId;
    WaitStartedOrEnded(started, thread);
  } else {
    state.stopEvent = nullptr;
    CloseHandle(stop);
  }
  // The thread has set the event or ended by now, so it has no more use for the handle.
  state.startedEvent = nullptr;
  CloseHandle(started);
}

void StopDiagSink() {
  SinkState& state = State();
  std::lock_guard<std::recursive_mutex> guard(state.startStopLock);
  HANDLE stop = state.stopEvent.load();
  if (stop != nullptr) {
    HANDLE thread = state.thread.load();
    if (thread != nullptr) {
      SetEvent(stop);
      // WaitWithMessageLoop gives the thread 10000 ms to leave by itself; the exit code is then
      // checked, so that a thread that ended just after the timeout is not terminated.
      if (WaitWithMessageLoop(thread, kStopWaitMs) == WAIT_TIMEOUT) {
        DWORD code = 0;
        if (GetExitCodeThread(thread, &code) && code == STILL_ACTIVE)
          TerminateThread(thread, kTerminatedExitCode);
      }
      state.thread = nullptr;
      state.threadId = 0;
      CloseHandle(thread);
    }
    state.stopEvent = nullptr;
    CloseHandle(stop);
  }
  state.maker.clear();
  state.application.clear();
}
