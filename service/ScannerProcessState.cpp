/*
 * Creates the process-wide state on first use and keeps the read-session flag and its owner under
 * readSessionLock. BeginReadSession sets both, EndReadSessionOf clears the flag only for the
 * matching owner, and IsReadSessionActive reports the flag.
 */
#include "ScannerProcessState.h"

#include "common/ScopedCriticalSection.h"

using namespace platform;

ScannerProcessState::ScannerProcessState() {
  InitializeCriticalSection(&connectLock);
  InitializeCriticalSection(&readSessionLock);
}

ScannerProcessState& TheScannerProcessState() {
  // Never destroyed: scanner objects of static owners may still use it during exit.
  static ScannerProcessState* state = new ScannerProcessState();
  return *state;
}

void EndReadSessionOf(DWORD processId) {
  ScannerProcessState& s = TheScannerProcessState();
  EnterCriticalSection(&s.readSessionLock);
  ScopedCriticalSection hold(&s.readSessionLock);
  // After BeginReadSession(8), EndReadSessionOf(5) changes nothing, so a newer owner's session
  // survives the end of an earlier one.
  if (s.readSessionOwner == processId) s.readSessionActive = false;
}

void BeginReadSession(DWORD processId) {
  ScannerProcessState& s = TheScannerProcessState();
  EnterCriticalSection(&s.readSessionLock);
  ScopedCriticalSection hold(&s.readSessionLock);
  s.readSessionActive = true;
  s.readSessionOwner = processId;
}

bool IsReadSessionActive() {
  ScannerProcessState& s = TheScannerProcessState();
  EnterCriticalSection(&s.readSessionLock);
  ScopedCriticalSection hold(&s.readSessionLock);
  return s.readSessionActive;
}
