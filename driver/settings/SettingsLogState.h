// The log-client state of one level of the settings model: each level logs and traces under its own
// feature name, whichever class the object finally is.
#pragma once

#include "common/FuncTrace.h"
#include "common/LogClient.h"
#include "common/LogEntryClass.h"
#include "platform/base.h"

class CSettingsLogState : public CLogClient {
 public:
  explicit CSettingsLogState(platform::LPCWSTR featureName) : CLogClient(featureName) {}


  // The trace of one traced operation, or null when it is not traced.
  CFuncTrace* Trace(platform::LPCWSTR functionName) { return NewFuncTrace(functionName); }
};
