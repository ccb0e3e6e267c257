/*
 * Owns one CFuncTrace and deletes it when replaced or destroyed, which writes its closing records.
 */
#include "common/FuncTraceHolder.h"

CFuncTraceHolder::~CFuncTraceHolder() { Reset(); }

void CFuncTraceHolder::Reset(CFuncTrace* trace) {
  CFuncTrace* old = m_pTrace;
  m_pTrace = trace;
  delete old;
}
