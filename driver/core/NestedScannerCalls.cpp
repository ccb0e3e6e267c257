/*
 * Keeps two chains per thread, one of driver calls and one of reservation waits. Constructors push
 * and destructors pop, so the objects must end in reverse order on their own thread.
 */
#include "NestedScannerCalls.h"

#include "platform/time.h"

using namespace platform;

namespace {

constexpr ULONGLONG kNoEnd = ~ULONGLONG{0};

thread_local const CScannerCallFrame* t_innermostCall = nullptr;
thread_local const CReservationWait* t_innermostWait = nullptr;

}  // namespace

CScannerCallFrame::CScannerCallFrame(const IScannerLLD* object) : m_pObject(object), m_pBelow(t_innermostCall) {
  t_innermostCall = this;
}

CScannerCallFrame::~CScannerCallFrame() { t_innermostCall = m_pBelow; }

bool CScannerCallFrame::ScannerHeldBelow(const IScannerLLD* self) {
  for (const CScannerCallFrame* frame = t_innermostCall; frame != nullptr; frame = frame->m_pBelow) {
    // Frames of the asking object are skipped.
    if (frame->m_pObject != self && frame->m_pObject != nullptr && frame->m_pObject->HoldsScanner()) return true;
  }
  return false;
}

CReservationWait::CReservationWait(DWORD timeoutMs)
    : m_dwTimeoutMs(timeoutMs), m_ullEnd(kNoEnd), m_pOuter(t_innermostWait) {
  const ULONGLONG now = GetTickCount64();
  if (timeoutMs != INFINITE) m_ullEnd = now + timeoutMs;
  // At tick 4000 a 3000 ms wait inside one ending at 5000 is cut to 1000 ms. kNoEnd exceeds any
  // real end, so an endless wait is cut too.
  if (m_pOuter != nullptr && m_pOuter->m_ullEnd < m_ullEnd) {
    m_ullEnd = m_pOuter->m_ullEnd;
    m_dwTimeoutMs = m_ullEnd > now ? static_cast<DWORD>(m_ullEnd - now) : 0;
  }
  t_innermostWait = this;
}

CReservationWait::~CReservationWait() { t_innermostWait = m_pOuter; }
