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

  // A level-1 record, written only when the feature flag word has bit 1 and a log object exists.
  template <class... Args>
  void Error(platform::LPCWSTR format, Args... args) {
    if ((_getFeatureFlag() & LEC_Error) != 0 && GetLogObject() != nullptr) _LogFmtError(format, args...);
  }
  // A level-4 record under the same rule with bit 4.
  template <class... Args>
  void Info(platform::LPCWSTR format, Args... args) {
    if ((_getFeatureFlag() & LEC_Info) != 0 && GetLogObject() != nullptr) _LogFmtInfo(format, args...);
  }
  // A level-4 record under the data feature, when the data flag word has bit 4.
  template <class... Args>
  void DataInfo(platform::LPCWSTR format, Args... args) {
    if ((_getDataFlag() & LEC_Info) != 0 && GetLogObject() != nullptr) _LogDataFmtInfo(format, args...);
  }
  bool DataInfoOn() { return (_getDataFlag() & LEC_Info) != 0 && GetLogObject() != nullptr; }
  bool InfoOn() { return (_getFeatureFlag() & LEC_Info) != 0 && GetLogObject() != nullptr; }

  // The trace of one traced operation, or null when it is not traced.
  CFuncTrace* Trace(platform::LPCWSTR functionName) { return NewFuncTrace(functionName); }
};
