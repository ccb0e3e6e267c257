/*
 * Keeps the open driver objects in a list with a count of holds on each, and lets callers wait for
 * holds to drop. Lock takes a hold and Unlock drops it, then advances a release counter; Close
 * waits on that counter until at most one hold is left and destroys the object. Where both locks
 * are held at once, the list section is entered first and the release mutex second, and new code
 * must keep that order.
 */
#include "CDeviceRegistry.h"

#include <algorithm>
#include <chrono>

#include "CLLDApiLog.h"
#include "common/FuncTraceHolder.h"

using namespace platform;

CDeviceRegistry::CDeviceRegistry() { InitializeCriticalSection(&m_csList); }

CDeviceRegistry::~CDeviceRegistry() {
  // CloseAll also deletes the critical section, so it must not run a second time after an explicit
  // call.
  if (!m_bDeleted) CloseAll();
}

// The caller must be inside m_csList and may use the iterator only while it stays there. The
// handle is compared and not dereferenced, so a stale one is simply not found.
std::list<CDeviceRegistry::Entry>::iterator CDeviceRegistry::FindLocked(const void* object) {
  for (auto it = m_lstEntries.begin(); it != m_lstEntries.end(); ++it)
    if (static_cast<const void*>(it->object) == object) return it;
  return m_lstEntries.end();
}

LLDError CDeviceRegistry::Lock(void* handle, IScannerLLD** object, bool force, bool waitForForced) {
  *object = nullptr;
  LLDError result = LLDERR_INVALID_HANDLE;
  CFuncTraceHolder trace(LLDApiLog().Trace(u"LockScannerClass"));
  if (trace) trace->SetReturnDword(&result, u"pvDevHandle = 0x%X, pLLD = 0x%X",
                                   static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(handle)),
                                   0u);
  if (handle == nullptr) {
    LLDApiLog().Error(u"LockScannerClass failed because pvDevHandle or  g_lst_Devices is empty= NULL");
    return result;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kForcedWaitMs);
  for (;;) {
    EnterCriticalSection(&m_csList);
    auto it = FindLocked(handle);
    if (it == m_lstEntries.end()) {
      LeaveCriticalSection(&m_csList);
      return result;
    }
    // If an ordinary call holds the object and a forced one joins, holders is 2 and forced 1, and
    // a waiting read is refused at once. After the ordinary call ends both are 1, and the read
    // waits.
    if (it->holders == 0 || force) {
      ++it->holders;
      if (force) ++it->forced;
      *object = it->object;
      LeaveCriticalSection(&m_csList);
      return result = LLDERR_OK;
    }
    // Only forced calls hold it: they end soon, and their end drops their holds.
    if (!waitForForced || it->holders != it->forced || std::chrono::steady_clock::now() >= deadline) {
      LeaveCriticalSection(&m_csList);
      LLDApiLog().Error(u"LockScannerClass failed because device is used by other program");
      return result = LLDERR_IN_USE;
    }
    // The counter is read before the list section is left. A hold can drop only inside that
    // section, so its count comes after this reading and the wait below cannot miss it.
    std::unique_lock<std::mutex> wait(m_mtxRelease);
    const std::uint64_t seen = m_nReleases;
    LeaveCriticalSection(&m_csList);
    // Each round searches the list again, since the object may have been closed during the wait.
    m_cvRelease.wait_until(wait, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(100)),
                           [&] { return m_nReleases != seen; });
  }
}

LLDError CDeviceRegistry::Unlock(IScannerLLD* object, bool forced) {
  LLDError result = LLDERR_OK;
  CFuncTraceHolder trace(LLDApiLog().Trace(u"UnlockScannerClass"));
  if (trace) trace->SetReturnDword(&result, u"pLLD = 0x%X",
                                   static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(object)));
  {
    CriticalSectionLock guard(m_csList);
    auto it = FindLocked(object);
    if (it == m_lstEntries.end()) {
      result = LLDERR_INVALID_HANDLE;
    } else if (it->holders > 0) {
      --it->holders;
      if (forced && it->forced > 0) --it->forced;
    }
  }
  if (result != LLDERR_OK) {
    LLDApiLog().Error(u"UnlockScannerClass failed because pLLD is not in the g_lst_Devices");
    return result;
  }
  {
    // Counting under the mutex keeps the change from slipping in between a waiter's check and its
    // sleep.
    std::lock_guard<std::mutex> guard(m_mtxRelease);
    ++m_nReleases;
  }
  m_cvRelease.notify_all();
  return result;
}

void CDeviceRegistry::Add(IScannerLLD* object) {
  CriticalSectionLock guard(m_csList);
  m_lstEntries.push_back(Entry{object, 0, 0});
}

LLDError CDeviceRegistry::Close(IScannerLLD** object) {
  for (;;) {
    EnterCriticalSection(&m_csList);
    auto it = FindLocked(*object);
    if (it == m_lstEntries.end()) {
      LeaveCriticalSection(&m_csList);
      return LLDERR_INVALID_HANDLE;
    }
    if (it->holders <= 1) {
      // Only the closing call holds it: close and destroy under the list lock.
      IScannerLLD* doomed = it->object;
      // The section stays held until the entry is erased, so no Lock can hand out the object once
      // it is being destroyed.
      doomed->CloseScanner();
      delete doomed;
      m_lstEntries.erase(it);
      LeaveCriticalSection(&m_csList);
      *object = nullptr;
      return LLDERR_OK;
    }
    std::unique_lock<std::mutex> wait(m_mtxRelease);
    std::uint64_t seen = m_nReleases;
    LeaveCriticalSection(&m_csList);
    // Another call (a forced one) still uses the object; its end drops its hold.
    m_cvRelease.wait_for(wait, std::chrono::milliseconds(100), [&] { return m_nReleases != seen; });
  }
}

// Holds are ignored here, and the list section is gone afterwards, so no other method may be
// called after this one.
void CDeviceRegistry::CloseAll() {
  EnterCriticalSection(&m_csList);
  for (Entry& e : m_lstEntries) e.object->CloseScanner();
  m_lstEntries.clear();
  LeaveCriticalSection(&m_csList);
  DeleteCriticalSection(&m_csList);
  m_bDeleted = true;
}

std::size_t CDeviceRegistry::Count() {
  CriticalSectionLock guard(m_csList);
  return m_lstEntries.size();
}
