// Shared pieces of the XML store tests: a log object that keeps the records it is given, and text
// helpers for both store flavours.
#pragma once

#include <string>
#include <vector>

#include "common/LogInterface.h"
#include "common/LogInterfacePtr.h"
#include "common/MSXML6StoreBSTR.h"
#include "common/MSXML6StoreSTL.h"

namespace xmltest {

class RecordingLog : public CLogInterface {
 public:
  struct Record {
    platform::DWORD level;
    std::u16string feature;
    std::u16string text;
  };

  void Write(platform::DWORD level, platform::DWORD, platform::DWORD, platform::LPCWSTR,
             platform::LPCWSTR feature, platform::LPCWSTR text) override {
    records.push_back({level, feature, text});
  }

  std::vector<Record> records;
};

// Binds a store to a recording log with the error bit of the store's feature switched on.
class LogBinding {
 public:
  explicit LogBinding(CLogClient& store, const char16_t* feature) {
    m_ptr.Set(&log);
    store.SetLogObject2(&m_ptr);
    CLogInterface::StoreFlagWord(log.GetFeatureFlag(feature), 1);
  }
  ~LogBinding() { m_ptr.Set(nullptr); }

  RecordingLog log;

 private:
  CLogInterfacePtr m_ptr;
};

inline std::u16string Text(const std::u16string& s) { return s; }
inline std::u16string Text(const platform::BStr& s) { return s.Str(); }

// Feature literal of each flavour.
template <class Store>
const char16_t* FeatureOf();
template <>
inline const char16_t* FeatureOf<MSXML6StoreSTL>() { return u"MSXML6StoreSTL"; }
template <>
inline const char16_t* FeatureOf<MSXML6StoreBSTR>() { return u"MSXML6StoreBSTR"; }

}  // namespace xmltest
