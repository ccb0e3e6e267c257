// The export layer's log channel ("TT35 LLD API"), tied to no driver object.
#pragma once

#include "common/LogClient.h"

class CLLDApiLog : public CLogClient {
 public:
  CLLDApiLog() : CLogClient(u"TT35 LLD API") {}

  // A trace of one call (null when tracing is off); the caller's CFuncTraceHolder takes it.
  CFuncTrace* Trace(platform::LPCWSTR functionName) { return NewFuncTrace(functionName); }
};

// The library's one channel.
CLLDApiLog& LLDApiLog();
