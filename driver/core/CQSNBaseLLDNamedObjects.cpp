// The scanner semaphore and the "WakeupTransaction" event of a driver object.
#include "CQSNBaseLLD.h"
#include "NamedObjectSecurity.h"
#include "NestedScannerCalls.h"
#include "common/MessageLoopWait.h"
#include "common/SharedObjectOwner.h"
#include "platform/named.h"
#include "platform/sync.h"

using namespace platform;

LLDError CQSNBaseLLD::OpenNamedEvent(const std::u16string& stem) {
  std::u16string friendly = m_strFriendlyName;
  std::size_t hash = friendly.find(u'#');
  if (hash != std::u16string::npos) friendly.erase(hash, 1);
  const std::u16string name = stem + friendly;

  if (m_hWakeupEvent != nullptr) {
    CloseHandle(m_hWakeupEvent);
    m_hWakeupEvent = nullptr;
  }
  HANDLE event = OpenEventW(EVENT_ALL_ACCESS, FALSE, name.c_str());
  if (event == nullptr) {
    DWORD error = platform::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      CNamedObjectSecurity security;
      event = CreateEventW(security.Attributes(), FALSE, FALSE, name.c_str());
      if (event == nullptr && platform::GetLastError() == ERROR_ACCESS_DENIED)
        event = OpenEventW(EVENT_ALL_ACCESS, FALSE, name.c_str());
    }
  }
  event = common::TakeSharedObject(event, u"wake-up event", name, kDriverEventSource);
  m_hWakeupEvent = event;
  if (event == nullptr) {
    Error(u"OpenNamedEvent failed to create named event - %s", name.c_str());
    return LLDERR_NO_MEMORY;
  }
  return LLDERR_OK;
}

LLDError CQSNBaseLLD::SignalNamedEvent() {
  if (m_hWakeupEvent == nullptr) return LLDERR_NO_MEMORY;
  return SetEvent(m_hWakeupEvent) ? LLDError{LLDERR_OK} : LLDError{1};
}

LLDError CQSNBaseLLD::CreateScannerSemaphore(const std::u16string& prefix) {
  // The USB instance segment: from "pid_" on, after the first "#", up to the next "#".
  std::u16string segment;
  std::size_t pid = m_strDevicePath.find(u"pid_");
  std::size_t first = pid == std::u16string::npos ? pid : m_strDevicePath.find(u'#', pid);
  std::size_t next = first == std::u16string::npos ? first : m_strDevicePath.find(u'#', first + 1);
  if (first != std::u16string::npos)
    segment = m_strDevicePath.substr(first + 1, next == std::u16string::npos ? std::u16string::npos : next - first - 1);
  const std::u16string name = prefix + segment;
  if (first == std::u16string::npos || segment.empty()) {
    // A path without an instance segment names no scanner: create nothing.
    Error(u"OpenScanner failed to create named semaphore - %s", name.c_str());
    return LLDERR_NO_MEMORY;
  }
  m_strSerialNumber = segment;

  CloseScannerSemaphore();
  HANDLE semaphore = OpenSemaphoreW(SEMAPHORE_ALL_ACCESS, FALSE, name.c_str());
  if (semaphore == nullptr) {
    DWORD error = platform::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      CNamedObjectSecurity security;
      semaphore = CreateSemaphoreW(security.Attributes(), 1, 1, name.c_str());
      if (semaphore == nullptr && platform::GetLastError() == ERROR_ACCESS_DENIED)
        semaphore = OpenSemaphoreW(SEMAPHORE_ALL_ACCESS, FALSE, name.c_str());
    }
  }
  // A semaphore another account made first would let that account hold the scanner for ever.
  semaphore = common::TakeSharedObject(semaphore, u"scanner semaphore", name, kDriverEventSource);
  if (semaphore == nullptr) {
    Error(u"OpenScanner failed to create named semaphore - %s", name.c_str());
    return LLDERR_NO_MEMORY;
  }
  m_hScannerSemaphore = semaphore;
  return LLDERR_OK;
}

LLDError CQSNBaseLLD::ReserveScannerSemaphore(DWORD timeoutMs) {
  if (m_hScannerSemaphore == nullptr) {
    LLDError created = CreateScannerSemaphore(m_strNamedObjectPrefix);
    if (created != LLDERR_OK) return created;
  }
  // A call further down this thread's stack that holds a scanner cannot give it up before this call
  // ends: only a test, no wait. A zero wait only tests too: dispatching messages here would run other
  // calls nested in this one.
  const CReservationWait nested(CScannerCallFrame::ScannerHeldBelow(this) ? 0 : timeoutMs);
  DWORD wait = nested.TimeoutMs() == 0 ? WaitForSingleObject(m_hScannerSemaphore, 0)
                                       : WaitWithMessageLoop(m_hScannerSemaphore, nested.TimeoutMs());
  if (wait == WAIT_OBJECT_0) {
    m_bScannerReserved = true;
    return LLDERR_OK;
  }
  DWORD error = platform::GetLastError();
  CloseScannerSemaphore();
  if (wait == WAIT_TIMEOUT) {
    Error(u"OpenScanner failed to reserve the semaphore because is in use");
    return LLDERR_IN_USE;
  }
  Error(u"OpenScanner failed to reserve semaphore. GetLastError()=0x%X", error);
  return LLDERR_NO_MEMORY;
}

void CQSNBaseLLD::ReleaseScannerSemaphore() {
  if (m_hScannerSemaphore != nullptr) ReleaseSemaphore(m_hScannerSemaphore, 1, nullptr);
  m_bScannerReserved = false;
}

void CQSNBaseLLD::CloseScannerSemaphore() {
  m_bScannerReserved = false;
  if (m_hScannerSemaphore != nullptr) {
    CloseHandle(m_hScannerSemaphore);
    m_hScannerSemaphore = nullptr;
  }
}
