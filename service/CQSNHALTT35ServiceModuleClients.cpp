// The scanner list, the client registry, the dead-client sweep, session codes for every scanner
// and the button-polling decision.
#include <algorithm>

#include "CHALScannnerT.h"
#include "CQSNHALTT35ServiceModule.h"
#include "common/FuncTrace.h"
#include "common/FuncTraceHolder.h"
#include "platform/message.h"
#include "platform/process.h"
#include "platform/system.h"

using namespace platform;

// Must run before RegisterClient, which ignores a scanner that is not in this list. The list
// shares ownership of the scanner but holds owner as a raw pointer that SweepDeadClients
// dereferences, so the owner must outlive its entry.
void CQSNHALTT35ServiceModule::AddScanner(std::shared_ptr<CQSNHALScanner> scanner, CHALScannnerT* owner) {
  EnterCriticalSection(&m_csList);
  m_lstScanners.push_back({std::move(scanner), owner});
  LeaveCriticalSection(&m_csList);
}

void CQSNHALTT35ServiceModule::RemoveScanner(CQSNHALScannerBase* scanner) {
  EnterCriticalSection(&m_csList);
  auto it = std::find_if(m_lstScanners.begin(), m_lstScanners.end(),
                         [&](const ClientEntry& e) { return e.scanner.get() == scanner; });
  if (it != m_lstScanners.end()) m_lstScanners.erase(it);
  // Done while the list lock is still held, so RegisterClient cannot find the scanner listed and
  // then register it after its removal. The erase may have dropped the last reference, but
  // UnregisterClient only compares the address. Lock order is list first, then registry.
  UnregisterClient(scanner);
  LeaveCriticalSection(&m_csList);
}

// The copied entries keep the scanners alive after the lock is released, but not their owners.
std::vector<CQSNHALTT35ServiceModule::ClientEntry> CQSNHALTT35ServiceModule::ClientScanners() {
  EnterCriticalSection(&m_csList);
  std::vector<ClientEntry> copy = m_lstScanners;
  LeaveCriticalSection(&m_csList);
  return copy;
}

bool CQSNHALTT35ServiceModule::IsRegistered(CQSNHALScannerBase* scanner) {
  EnterCriticalSection(&m_csRegistry);
  bool found = std::any_of(m_lstRegistry.begin(), m_lstRegistry.end(),
                           [&](const Registration& r) { return r.scanner == scanner; });
  LeaveCriticalSection(&m_csRegistry);
  return found;
}

void CQSNHALTT35ServiceModule::SweepDeadClients() {
  // If another thread holds the list, this sweep is skipped rather than waited for.
  if (!TryEnterCriticalSection(&m_csList)) return;
  bool restart = true;
  while (restart) {
    restart = false;
    for (size_t i = 0; i < m_lstScanners.size(); ++i) {
      ClientEntry entry = m_lstScanners[i];
      const DWORD pid = entry.scanner->GetClientProcessId();
      if (pid == 0) continue;
      // A process that cannot be opened counts as dead. For an opened one, a zero wait that times
      // out means it is still running.
      bool dead = true;
      if (HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid)) {
        dead = WaitForSingleObject(process, 0) != WAIT_TIMEOUT;
        CloseHandle(process);
      }
      if (!dead) continue;

      EnterCriticalSection(&m_csRegistry);
      // UnregisterClient erases from the vector being walked, so the search starts again after
      // each hit until no registration carries this pid. It also re-enters the registry lock this
      // thread already holds.
      for (bool again = true; again;) {
        again = false;
        for (const Registration& r : m_lstRegistry) {
          if (r.processId == pid) {
            UnregisterClient(r.scanner);
            again = true;
            break;
          }
        }
      }
      LeaveCriticalSection(&m_csRegistry);

      // A scanner whose call is still running is released when that call returns.
      if (entry.owner->IsInCall()) {
        entry.owner->MarkDead();
        continue;
      }
      entry.owner->ReleaseScanner();
      // Releasing may change the list and make the index stale, so the scan starts over. This ends
      // only because a released scanner leaves the list; one that stayed would be picked again.
      restart = true;
      break;
    }
  }
  LeaveCriticalSection(&m_csList);
}

void CQSNHALTT35ServiceModule::RegisterClient(CQSNHALScannerBase* scanner, DWORD processId) {
  SweepDeadClients();
  // The sweep may have released the scanner that asks: a released scanner is not registered.
  EnterCriticalSection(&m_csList);
  const bool listed = std::any_of(m_lstScanners.begin(), m_lstScanners.end(),
                                  [&](const ClientEntry& e) { return e.scanner.get() == scanner; });
  if (!listed) {
    LeaveCriticalSection(&m_csList);
    return;
  }
  EnterCriticalSection(&m_csRegistry);
  const bool known = std::any_of(m_lstRegistry.begin(), m_lstRegistry.end(),
                                 [&](const Registration& r) { return r.scanner == scanner; });
  if (!known) {
    // The session stored is the console session at this moment, not one looked up from processId.
    // It therefore matches the console now, and polling can be turned off without a recount.
    // Registering a known scanner again keeps its first entry.
    m_lstRegistry.push_back({scanner, processId, WTSGetActiveConsoleSessionId()});
    if (auto poll = PollScanner()) poll->EnableButtonPolling(false);
  }
  LeaveCriticalSection(&m_csRegistry);
  LeaveCriticalSection(&m_csList);
}

void CQSNHALTT35ServiceModule::UnregisterClient(CQSNHALScannerBase* scanner) {
  EnterCriticalSection(&m_csRegistry);
  auto it = std::find_if(m_lstRegistry.begin(), m_lstRegistry.end(),
                         [&](const Registration& r) { return r.scanner == scanner; });
  if (it != m_lstRegistry.end()) m_lstRegistry.erase(it);
  UpdateButtonPolling();
  LeaveCriticalSection(&m_csRegistry);
}

// Polling runs only while no registration belongs to the current console session. With
// registrations from sessions 1 and 1 and console 2, nothing matches and polling is enabled; one
// more from session 2 disables it. An empty registry also enables it.
void CQSNHALTT35ServiceModule::UpdateButtonPolling() {
  auto poll = PollScanner();
  if (!poll) return;
  EnterCriticalSection(&m_csRegistry);
  const DWORD console = WTSGetActiveConsoleSessionId();
  const bool blocked = std::any_of(m_lstRegistry.begin(), m_lstRegistry.end(),
                                   [&](const Registration& r) { return r.sessionId == console; });
  poll->EnableButtonPolling(!blocked);
  LeaveCriticalSection(&m_csRegistry);
}

void CQSNHALTT35ServiceModule::NotifyAllLLDs(DWORD code) {
  CFuncTraceHolder trace(NewFuncTrace(u"CQSNHALScannerServiceModule::NotifyAllLLDs"));
  if (trace) trace->LogParams(u"dwEventType = 0x%X", code);
  {
    // Held across both steps so the session change and the polling decision that follows are not
    // interleaved with other work under m_pollOps. It is released before the clients are told.
    std::lock_guard<std::recursive_mutex> ops(m_pollOps);
    if (auto poll = PollScanner()) {
      poll->SessionStateChanged(code);
      if (code == 1) UpdateButtonPolling();
    }
  }
  // Delivered outside the list lock: a scanner's own lock may be held by a call that pumps
  // messages and runs a nested call needing the list lock. The copies keep the scanners alive.
  for (const ClientEntry& entry : ClientScanners()) entry.scanner->SessionStateChanged(code);
}

// Only the poll scanner receives device events; without one the event is dropped.
void CQSNHALTT35ServiceModule::ForwardDeviceEvent(DWORD eventType, const std::u16string& deviceName, REFCLSID) {
  std::lock_guard<std::recursive_mutex> ops(m_pollOps);
  if (auto poll = PollScanner()) poll->DeviceEvent(eventType, deviceName.c_str());
}

// The returned copy keeps the scanner alive, so callers use it without holding m_pollLock.
std::shared_ptr<CQSNHALScanner> CQSNHALTT35ServiceModule::PollScanner() {
  std::lock_guard<std::mutex> guard(m_pollLock);
  return m_pPollScanner;
}

