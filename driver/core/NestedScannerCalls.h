// What a reservation of the scanner needs to know of the calls further down its own thread's stack.
// A process that serves several clients on one thread (the service's apartment) runs a client's call
// nested inside another's pumping wait, and the call below cannot go on before the nested one ends:
// - a call below that holds the scanner cannot give it up meanwhile, so a nested reservation that
//   waited for it would only hold that call up: it answers at once;
// - a reservation wait below cannot end before the nested one, so the nested wait ends no later
//   than the wait it runs in, and each keeps its own time-out.
#pragma once

#include "IScannerLLD.h"
#include "platform/base.h"

// A call of a driver object in progress on this thread, for the length of the scope.
class CScannerCallFrame {
 public:
  explicit CScannerCallFrame(const IScannerLLD* object);
  ~CScannerCallFrame();
  CScannerCallFrame(const CScannerCallFrame&) = delete;
  CScannerCallFrame& operator=(const CScannerCallFrame&) = delete;

  // Whether a call of another object further down this thread's stack holds its scanner now.
  static bool ScannerHeldBelow(const IScannerLLD* self);

 private:
  const IScannerLLD* m_pObject;
  const CScannerCallFrame* m_pBelow;
};

// A reservation wait in progress on this thread: its time-out cut to the end of the reservation
// wait it runs nested in, if any.
class CReservationWait {
 public:
  explicit CReservationWait(platform::DWORD timeoutMs);
  ~CReservationWait();
  CReservationWait(const CReservationWait&) = delete;
  CReservationWait& operator=(const CReservationWait&) = delete;

  platform::DWORD TimeoutMs() const { return m_dwTimeoutMs; }

 private:
  platform::DWORD m_dwTimeoutMs;
  platform::ULONGLONG m_ullEnd;  // tick count; ~0 for a wait without end
  const CReservationWait* m_pOuter;
};
