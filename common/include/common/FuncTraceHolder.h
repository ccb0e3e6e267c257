// Owns the trace of one traced method for the length of the call; destroying it writes the exit
// records. Empty (and silent) when the call is not traced.
#pragma once

#include "common/FuncTrace.h"

class CFuncTraceHolder {
 public:
  explicit CFuncTraceHolder(CFuncTrace* trace = nullptr) : m_pTrace(trace) {}
  virtual ~CFuncTraceHolder();

  CFuncTraceHolder(const CFuncTraceHolder&) = delete;
  CFuncTraceHolder& operator=(const CFuncTraceHolder&) = delete;

  // Takes the trace (deleting one held before).
  void Reset(CFuncTrace* trace = nullptr);
  CFuncTrace* Get() const { return m_pTrace; }
  CFuncTrace* operator->() const { return m_pTrace; }
  explicit operator bool() const { return m_pTrace != nullptr; }

 private:
  CFuncTrace* m_pTrace;
};
