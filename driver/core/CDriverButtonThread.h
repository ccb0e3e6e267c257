// The one button thread per scanner across all processes: it waits for the scanner's interrupt
// reports and keeps the process's button table. It runs in the process, and for the device, of the
// driver object that took the scanner's button-thread event at open.
//
// The thread owns a copy of the device path and a duplicate of the button-thread event and logs
// through a channel of the process, so it never touches the driver object that started it: that
// object may close while other objects of the process keep the thread running.
#pragma once

#include <atomic>
#include <string>

#include "platform/base.h"
#include "tt35sdk/LLDError.h"

// Status of the thread.
enum : LLDError {
  BUTTON_THREAD_RUNNING = 0,
  BUTTON_THREAD_WAIT_FAILED = 1,
};

class CDriverButtonThread {
 public:
  // The process's one thread state.
  static CDriverButtonThread& Process();

  // The start steps at the end of a successful open. `objectEvent` is the opener's button-thread
  // event; nothing starts unless the engine supports buttons and a zero wait takes that event.
  void Start(platform::HANDLE objectEvent, const std::u16string& devicePath, platform::DWORD startWaitMs);
  // The stop steps; answers 0x8002 when the thread had to be terminated. `callerEvent` is set at the
  // end, handing the right to run the thread back.
  LLDError Stop(platform::HANDLE callerEvent, platform::DWORD stopWaitMs);

  bool RunsHere() const { return m_bRunsHere; }
  LLDError Status() const { return m_dwStatus.load(); }

 private:
  struct Arguments {
    std::u16string devicePath;
    platform::HANDLE objectEvent;  // a duplicate the thread closes at its end
    platform::HANDLE startEvent;
    platform::HANDLE endEvent;
  };
  static platform::DWORD ButtonsThreadProc(platform::LPVOID parameter);
  void ButtonsThread(Arguments& arguments);
  void CloseAll();

  bool m_bRunsHere = false;
  platform::HANDLE m_hThread = nullptr;
  platform::HANDLE m_hThreadStartEvent = nullptr;
  platform::HANDLE m_hThreadEndEvent = nullptr;
  std::atomic<LLDError> m_dwStatus{0};
};
