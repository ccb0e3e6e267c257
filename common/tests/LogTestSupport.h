// Test fixtures of the logging tests: a log object that records what it is given, and a logging
// class whose literal the test chooses.
#pragma once

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/FuncTraceHolder.h"
#include "common/LogClient.h"
#include "common/LogInterface.h"
#include "common/LogInterfacePtr.h"

struct LoggedRecord {
  platform::DWORD level;
  platform::DWORD processId;
  platform::DWORD threadId;
  std::u16string time;
  std::u16string feature;
  std::u16string text;
};

class RecordingLog : public CLogInterface {
 public:
  void Write(platform::DWORD level, platform::DWORD processId, platform::DWORD threadId,
             platform::LPCWSTR timeText, platform::LPCWSTR featureName,
             platform::LPCWSTR text) override {
    if (throwOnWrite) throw std::runtime_error("log object failed");
    std::lock_guard<std::mutex> guard(lock);
    records.push_back({level, processId, threadId, timeText, featureName, text});
  }

  std::vector<LoggedRecord> Records() {
    std::lock_guard<std::mutex> guard(lock);
    return records;
  }

  // Sets the feature's flag word in the process-wide map.
  void SetFlag(const std::u16string& feature, platform::DWORD value) {
    StoreFlagWord(GetFeatureFlag(feature), value);
  }

  bool throwOnWrite = false;

 private:
  std::mutex lock;
  std::vector<LoggedRecord> records;
};

// Publishes a log object in a holder for the scope (the process's holder unless told otherwise).
class ScopedPublish {
 public:
  explicit ScopedPublish(CLogInterface* log, CLogInterfacePtr* holder = GetProcessLogObjectPtr())
      : holder_(holder) {
    holder_->Set(log);
  }
  ~ScopedPublish() { holder_->Set(nullptr); }

 private:
  CLogInterfacePtr* holder_;
};

// A logging class as the system's classes are, with the trace pattern of a public method.
class TestLogClient : public CLogClient {
 public:
  explicit TestLogClient(platform::LPCWSTR feature) : CLogClient(feature) {}

  using CLogClient::DataFlagRef;
  using CLogClient::FeatureFlagRef;

  // A traced public method: input parameters and result under the data feature, a warning record.
  platform::HRESULT Open(platform::LONG mode, platform::HRESULT result) {
    platform::HRESULT hr = platform::S_OK;
    CFuncTraceHolder trace(NewFuncTrace(u"TestLogClient::Open"));
    if (trace && (_getDataFlag() & LEC_Info) != 0 && GetLogObject() != nullptr)
      trace->SetReturnHR(&hr, u"mode = %d", mode);
    if ((_getFeatureFlag() & LEC_Warning) != 0 && GetLogObject() != nullptr)
      _LogFmtWarn(u"Open mode %d\tof\nthe scanner", mode);
    hr = result;
    return hr;
  }
};
