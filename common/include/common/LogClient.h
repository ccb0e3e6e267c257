// The log-client methods that every logging class of the system carries: the binding to the process's
// log object, the object's feature and data feature (feature + ".Data"), records at the levels of
// LogEntryClass, the two flag words, and data files of its own under the diagnostics data folder.
//
// Callers test before they log: the level's bit in _getFeatureFlag() (or _getDataFlag() for the data
// methods and the data files), then a non-null GetLogObject(); only then are arguments formatted. The
// record methods test nothing themselves and never throw.
#pragma once

#include <cstdarg>
#include <string>

#include "common/LogEntryClass.h"
#include "platform/base.h"

class CLogInterface;
class CLogInterfacePtr;
class CFuncTrace;

class CLogClient {
 public:
  // `featureName` is the class's literal; it must outlive the object (a string literal).
  explicit CLogClient(platform::LPCWSTR featureName);

  virtual void SetLogObject2(CLogInterfacePtr* logPtr);
  virtual void _LogFmtError(platform::LPCWSTR format, ...);
  virtual void _LogFmtWarn(platform::LPCWSTR format, ...);
  virtual void _LogFmtInfo(platform::LPCWSTR format, ...);
  virtual void _LogDataFmtError(platform::LPCWSTR format, ...);
  virtual void _LogDataFmtWarn(platform::LPCWSTR format, ...);
  virtual void _LogDataFmtInfo(platform::LPCWSTR format, ...);
  virtual platform::DWORD _getFeatureFlag();
  virtual platform::DWORD _getDataFlag();
  virtual CLogInterface* GetLogObject();
  virtual const std::u16string& GetFeatureName();
  virtual const std::u16string& GetDataFeatureName();
  virtual void _LogLargeFile(platform::LPCWSTR dataName, platform::LPCWSTR dataText,
                             platform::LPCWSTR extension, LogEntryClass level);
  virtual void _LogDataFile(platform::LPCWSTR dataName, platform::LPCWSTR dataText,
                            LogEntryClass level);
  virtual void _LogDataFileXML(platform::LPCWSTR dataName, platform::LPCWSTR dataText,
                               LogEntryClass level);

  virtual ~CLogClient();

  CLogClient(const CLogClient&) = delete;
  CLogClient& operator=(const CLogClient&) = delete;

  // Records that make the callers' test first: the level's bit in the flag word and a log object;
  // only then are the arguments formatted.
  template <class... Args>
  void Error(platform::LPCWSTR format, Args... args) {
    if (On(_getFeatureFlag(), LEC_Error)) _LogFmtError(format, args...);
  }
  template <class... Args>
  void Warn(platform::LPCWSTR format, Args... args) {
    if (On(_getFeatureFlag(), LEC_Warning)) _LogFmtWarn(format, args...);
  }
  template <class... Args>
  void Info(platform::LPCWSTR format, Args... args) {
    if (On(_getFeatureFlag(), LEC_Info)) _LogFmtInfo(format, args...);
  }
  template <class... Args>
  void DataError(platform::LPCWSTR format, Args... args) {
    if (On(_getDataFlag(), LEC_Error)) _LogDataFmtError(format, args...);
  }
  template <class... Args>
  void DataWarn(platform::LPCWSTR format, Args... args) {
    if (On(_getDataFlag(), LEC_Warning)) _LogDataFmtWarn(format, args...);
  }
  template <class... Args>
  void DataInfo(platform::LPCWSTR format, Args... args) {
    if (On(_getDataFlag(), LEC_Info)) _LogDataFmtInfo(format, args...);
  }
  bool InfoOn() { return On(_getFeatureFlag(), LEC_Info); }
  bool DataInfoOn() { return On(_getDataFlag(), LEC_Info); }

 protected:
  // A class deriving from another logging class logs under its own literal.
  void SetFeatureLiteral(platform::LPCWSTR featureName) { m_pszFeatureLiteral = featureName; }

  // The flag words a trace reads: the bound words, or the default word while unbound.
  const platform::DWORD* FeatureFlagRef() const;
  const platform::DWORD* DataFlagRef() const;

  // The trace of a public method: a new CFuncTrace when the feature or the data flag word has bit 4
  // and a log object exists, else null. The caller's CFuncTraceHolder takes it.
  CFuncTrace* NewFuncTrace(platform::LPCWSTR functionName);

 private:
  bool On(platform::DWORD flags, LogEntryClass level) {
    return (flags & static_cast<platform::DWORD>(level)) != 0 && GetLogObject() != nullptr;
  }

 private:
  void LogRecordV(platform::DWORD level, bool dataFeature, platform::LPCWSTR format, va_list args);
  void SetUp(CLogInterface* log);

  platform::LPCWSTR m_pszFeatureLiteral;
  CLogInterfacePtr* m_pLogPtr;
  platform::DWORD m_dwDefaultFlag = 0;
  platform::DWORD* m_pFeatureFlag = nullptr;
  platform::DWORD* m_pDataFlag = nullptr;
  std::u16string m_strFeatureName;
  std::u16string m_strDataFeatureName;
  platform::LONG m_lDataFileCount = 0;
  std::u16string m_strDataFilePrefix;
  bool m_bPrefixBuilt = false;
  bool m_bSetUp = false;
};
