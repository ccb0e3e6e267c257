// The process-wide holder of the current log object. Every logging object keeps a link to it, so a log
// object published later is seen by objects made earlier.
#pragma once

#include <atomic>

class CLogInterface;

class CLogInterfacePtr {
 public:
  CLogInterfacePtr() = default;
  CLogInterfacePtr(const CLogInterfacePtr&) = delete;
  CLogInterfacePtr& operator=(const CLogInterfacePtr&) = delete;

  CLogInterface* Get() const { return m_pLog.load(std::memory_order_acquire); }
  void Set(CLogInterface* log) { m_pLog.store(log, std::memory_order_release); }
  // Replaces `expected` only; false when the holder held something else.
  bool Replace(CLogInterface* expected, CLogInterface* log) {
    return m_pLog.compare_exchange_strong(expected, log, std::memory_order_acq_rel);
  }

 private:
  std::atomic<CLogInterface*> m_pLog{nullptr};
};

// The holder of this deliverable's process.
CLogInterfacePtr* GetProcessLogObjectPtr();
