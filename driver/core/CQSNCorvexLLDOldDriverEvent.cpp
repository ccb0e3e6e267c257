// The access event shared with older drivers of the same engine family: one holder per scanner
// among this system and those drivers.
#include "CQSNCorvexLLD.h"
#include "CorvexProcessState.h"
#include "NamedObjectSecurity.h"
#include "common/MessageLoopWait.h"
#include "common/SharedObjectOwner.h"
#include "platform/named.h"
#include "platform/sync.h"

using namespace platform;

bool CQSNCorvexLLD::LoadOldLLDSyncObject() {
  if (m_hOldLLDEvent != nullptr) return true;
  const std::u16string name = m_strOldLLDStem + PathLettersAndDigits();
  CNamedObjectSecurity security;
  m_hOldLLDEvent = CreateEventW(security.Attributes(), FALSE, TRUE, name.c_str());
  // The holder sets the event again when it lets go, so the fallback asks for both rights.
  if (m_hOldLLDEvent == nullptr && platform::GetLastError() == ERROR_ACCESS_DENIED)
    m_hOldLLDEvent = OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, name.c_str());
  m_hOldLLDEvent = common::TakeSharedObject(m_hOldLLDEvent, u"older drivers' access event", name, kDriverEventSource);
  return m_hOldLLDEvent != nullptr;
}

bool CQSNCorvexLLD::LockOldLLDSyncObject(DWORD timeoutMs) {
  if (m_hOldLLDEvent == nullptr) return false;
  // A zero wait only tests, as the scanner semaphore's does.
  const DWORD wait =
      timeoutMs == 0 ? WaitForSingleObject(m_hOldLLDEvent, 0) : WaitWithMessageLoop(m_hOldLLDEvent, timeoutMs);
  if (wait != WAIT_OBJECT_0) return false;
  ProcessCorvexState().oldDriverEventHeld = true;
  return true;
}

bool CQSNCorvexLLD::UnlockOldLLDSyncObject() {
  CorvexProcessState& state = ProcessCorvexState();
  if (m_hOldLLDEvent == nullptr || !state.oldDriverEventHeld) return false;
  state.oldDriverEventHeld = false;
  if (!SetEvent(m_hOldLLDEvent))
    Error(u"UnlockOldLLDSyncObject failed to set the event, error %d", platform::GetLastError());
  return true;
}

bool CQSNCorvexLLD::UnLoadOldLLDSyncObject() {
  if (m_hOldLLDEvent != nullptr) CloseHandle(m_hOldLLDEvent);
  m_hOldLLDEvent = nullptr;
  return true;
}
