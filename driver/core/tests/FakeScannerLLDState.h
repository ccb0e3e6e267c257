// The shared state of the scripted driver object that the export-layer tests put behind the
// exports (the test library exports it as FakeLLD_State).
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "platform/base.h"

struct FakeScannerLLDState {
  std::atomic<platform::DWORD> openResult{0};     // what OpenScanner answers
  std::atomic<platform::DWORD> dispatchResult{0}; // what DoControlCode and Read answer
  std::atomic<int> created{0}, opened{0}, closed{0}, destroyed{0}, dispatched{0}, reads{0};
  std::atomic<platform::DWORD> lastWord{0};
  std::atomic<int> holdMs{0};            // every dispatch stays this long inside the object
  std::atomic<int> callsOnDestroyed{0};  // dispatches that reached an object already destroyed
  // While set, a dispatch of `blockWord` waits until released (at most 10 s).
  std::mutex lock;
  std::condition_variable changed;
  platform::DWORD blockWord = 0;
  bool inBlockedCall = false;
  bool released = false;
};

using FakeLLDStateProc = FakeScannerLLDState* (*)();
