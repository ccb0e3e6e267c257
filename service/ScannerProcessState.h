// State shared by every scanner object of the service process: the connect lock that serialises
// driver opens, the read-session flag with its owner, and the times of the periodic-event check.
// It lives as long as the process, so no scanner object can outlive it.
#pragma once

#include <mutex>

#include "platform/sync.h"

struct ScannerProcessState {
  platform::CRITICAL_SECTION connectLock;
  platform::CRITICAL_SECTION readSessionLock;
  bool readSessionActive = false;      // under readSessionLock
  platform::DWORD readSessionOwner = 0;  // under readSessionLock; never reset
  std::mutex periodicLock;             // guards the three fields below
  bool periodicStarted = false;        // the periodic-event times below are set
  platform::ULONGLONG periodicFirst = 0;
  platform::ULONGLONG periodicLast = 0;

  ScannerProcessState();
  ScannerProcessState(const ScannerProcessState&) = delete;
  ScannerProcessState& operator=(const ScannerProcessState&) = delete;
};

ScannerProcessState& TheScannerProcessState();

// Clears the read-session flag when `processId` owns it.
void EndReadSessionOf(platform::DWORD processId);
// Starts a read session owned by `processId`.
void BeginReadSession(platform::DWORD processId);
// True while a read session is active.
bool IsReadSessionActive();
