/*
 * Ties the lifetime of a client object's scanner to the calls running on it. The scanner is held
 * by shared pointer and also listed in the module, whose list lock guards the pointer, the call
 * count and the dead mark. Calls are bracketed by BeginCall and EndCall, and the last one to end
 * releases a scanner marked dead in between.
 */
#include "CHALScannnerT.h"

#include "CQSNHALTT35ServiceModule.h"

using namespace platform;

CHALScannnerT::~CHALScannnerT() { ReleaseScanner(); }

HRESULT CHALScannnerT::CreateScannerForComObject() {
  if (m_pModule == nullptr) return E_FAIL;
  auto scanner = std::make_shared<CQSNHALScanner>(this, m_pModule->SymbolicName(), m_pModule->LLDName(),
                                                  m_pModule->FirmwareUpdater(), false);
  EnterCriticalSection(m_pModule->ListLock());
  m_pScanner = scanner;
  LeaveCriticalSection(m_pModule->ListLock());
  m_pModule->AddScanner(std::move(scanner), this);
  return S_OK;
}

void CHALScannnerT::ReleaseScanner() {
  if (m_pModule == nullptr) return;
  std::shared_ptr<CQSNHALScanner> scanner;
  EnterCriticalSection(m_pModule->ListLock());
  scanner = std::move(m_pScanner);
  m_pScanner.reset();
  // Unlisted under the same lock that empties the member, so no other holder of the lock sees one
  // without the other.
  if (scanner) m_pModule->RemoveScanner(scanner.get());
  // The teardown runs when the last holder lets go: here, unless a session code is being
  // delivered to the scanner on the control thread right now.
  scanner.reset();
  LeaveCriticalSection(m_pModule->ListLock());
}

void CHALScannnerT::RegisterClient(CQSNHALScannerBase* scanner, DWORD processId) {
  if (m_pModule) m_pModule->RegisterClient(scanner, processId);
}

void CHALScannnerT::UnregisterClient(CQSNHALScannerBase* scanner) {
  if (m_pModule) m_pModule->UnregisterClient(scanner);
}

std::shared_ptr<CQSNHALScanner> CHALScannnerT::BeginCall() {
  if (m_pModule == nullptr) return {};
  EnterCriticalSection(m_pModule->ListLock());
  std::shared_ptr<CQSNHALScanner> scanner = m_pScanner;
  // Counted only when a scanner is handed out, so a null answer must not be followed by EndCall.
  if (scanner) ++m_lCalls;
  LeaveCriticalSection(m_pModule->ListLock());
  return scanner;
}

void CHALScannnerT::EndCall() {
  EnterCriticalSection(m_pModule->ListLock());
  if (m_lCalls > 0) --m_lCalls;
  if (m_lCalls == 0 && m_bDead) {
    m_bDead = false;
    // Enters the list lock a second time on this thread, which a critical section allows.
    ReleaseScanner();
  }
  LeaveCriticalSection(m_pModule->ListLock());
}
