// The scanner-holding part of a client object: owns its client scanner, is the scanner's parent,
// and counts the object's calls in progress so that a sweep never destroys a scanner mid-call.
#pragma once

#include <memory>

#include "CQSNHALScanner.h"
#include "IHALScannerParent.h"

class CQSNHALTT35ServiceModule;

class CHALScannnerT : public IHALScannerParent {
 public:
  explicit CHALScannnerT(CQSNHALTT35ServiceModule* module) : m_pModule(module) {}
  ~CHALScannnerT() override;
  CHALScannnerT(const CHALScannnerT&) = delete;
  CHALScannnerT& operator=(const CHALScannnerT&) = delete;

  // FinalConstruct: creates the client scanner and lists it.
  platform::HRESULT CreateScannerForComObject();

  void ReleaseScanner() override;
  void SweepDeadClients() override {}
  void RegisterClient(CQSNHALScannerBase* scanner, platform::DWORD processId) override;
  void UnregisterClient(CQSNHALScannerBase* scanner) override;

  // A call of the object begins: the scanner to use, or null once it was released (the object
  // then answers E_FAIL). Every non-null answer is paired with EndCall.
  std::shared_ptr<CQSNHALScanner> BeginCall();
  // The call ends: a scanner that a sweep found dead meanwhile is released now.
  void EndCall();

  // Client calls in progress on this thread. All of them arrive on the apartment thread, so a call
  // that starts while another is in progress runs nested inside one of that call's waits.
  static int& CallsOnThisThread() {
    thread_local int calls = 0;
    return calls;
  }

  // Under the module's list lock: whether a call of the object runs now, and the sweep's mark.
  bool IsInCall() const { return m_lCalls > 0; }
  void MarkDead() { m_bDead = true; }
  CQSNHALScanner* Scanner() const { return m_pScanner.get(); }

 protected:
  CQSNHALTT35ServiceModule* m_pModule;

 private:
  std::shared_ptr<CQSNHALScanner> m_pScanner;  // under the module's list lock
  long m_lCalls = 0;                           // under the module's list lock
  bool m_bDead = false;                        // under the module's list lock
};
