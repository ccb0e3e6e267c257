// A log object that keeps every record, and a logging object bound to it with errors and
// information switched on: the settings model's failure texts are part of its behaviour.
#pragma once

#include <string>
#include <vector>

#include "common/LogClient.h"
#include "common/LogInterface.h"
#include "common/LogInterfacePtr.h"

class KeptRecordsLog : public CLogInterface {
 public:
  void Write(platform::DWORD level, platform::DWORD, platform::DWORD, platform::LPCWSTR,
             platform::LPCWSTR, platform::LPCWSTR text) override {
    records.push_back({level, text});
  }

  bool Has(platform::DWORD level, const std::u16string& text) const {
    for (const auto& r : records)
      if (r.level == level && r.text.find(text) != std::u16string::npos) return true;
    return false;
  }
  bool HasError(const std::u16string& text) const { return Has(1, text); }
  std::size_t ErrorCount() const {
    std::size_t n = 0;
    for (const auto& r : records) n += r.level == 1 ? 1 : 0;
    return n;
  }

  struct Record {
    platform::DWORD level;
    std::u16string text;
  };
  std::vector<Record> records;
};

// Binds a logging object to a private holder with the given flag word on its feature.
class LogBinding {
 public:
  LogBinding(CLogClient& client, platform::DWORD flags = 1 | 4) {
    holder_.Set(&log);
    client.SetLogObject2(&holder_);
    client.GetLogObject();
    CLogInterface::StoreFlagWord(log.GetFeatureFlag(client.GetFeatureName()), flags);
  }
  ~LogBinding() { holder_.Set(nullptr); }

  KeptRecordsLog log;

 private:
  CLogInterfacePtr holder_;
};

class TestSettingsLogClient : public CLogClient {
 public:
  TestSettingsLogClient() : CLogClient(u"settings test") {}
};
