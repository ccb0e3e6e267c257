/*
 * Gives a class its own feature name in the log, with the flag words, record methods and data
 * files that go with it. Nothing is looked up in the constructor: GetLogObject runs SetUp the
 * first time it finds a log object, and that fills the names, flag addresses and file prefix.
 * Records then pass through LogRecordV, and large texts are written to a file that a record names.
 * Exceptions in the logging methods are caught and at most reported to the debugger.
 */
#include "common/LogClient.h"

#include "LogFormat.h"
#include "common/FuncTrace.h"
#include "common/LogDataFile.h"
#include "common/LogInterface.h"
#include "common/LogInterfacePtr.h"
#include "platform/debug.h"
#include "platform/thread.h"

using namespace platform;

namespace {

void ReportUnhandled(LPCWSTR text) {
  try {
    OutputDebugStringW(text);
  } catch (...) {
  }
}

}  // namespace

CLogClient::CLogClient(LPCWSTR featureName)
    : m_pszFeatureLiteral(featureName != nullptr ? featureName : u""),
      m_pLogPtr(GetProcessLogObjectPtr()) {}

CLogClient::~CLogClient() { m_pLogPtr = nullptr; }

// Clearing m_bSetUp makes the next GetLogObject look up names and flags again, through the new
// holder. Until then the earlier flag addresses stay in use.
void CLogClient::SetLogObject2(CLogInterfacePtr* logPtr) {
  m_pLogPtr = logPtr;
  m_bSetUp = false;
}

// The address of each flag word is kept, not its value, so later flag changes are seen without
// another lookup. The data feature is the name plus ".Data": "Foo" also gets "Foo.Data".
void CLogClient::SetUp(CLogInterface* log) {
  m_strFeatureName = m_pszFeatureLiteral;
  m_pFeatureFlag = log->GetFeatureFlag(m_strFeatureName);
  m_strDataFeatureName = m_strFeatureName + u".Data";
  m_pDataFlag = log->GetFeatureFlag(m_strDataFeatureName);
  std::u16string folder;
  if (CLogDataFile::GetFolder(&folder)) {
    std::u16string prefix;
    if (CLogDataFile::BuildPrefix(folder, &prefix)) {
      // The prefix holds the time of this set-up, so the files of one client share it and differ
      // by their counter.
      m_strDataFilePrefix = std::move(prefix);
      m_bPrefixBuilt = true;
    }
  }
  // Set last: if something above throws, the next GetLogObject tries the whole set-up again.
  m_bSetUp = true;
}

CLogInterface* CLogClient::GetLogObject() {
  try {
    CLogInterface* log = m_pLogPtr != nullptr ? m_pLogPtr->Get() : nullptr;
    if (!m_bSetUp && log != nullptr) SetUp(log);
    return log;
  } catch (...) {
    ReportUnhandled(u"Unhandled exception in GetLogObject\n");
    return nullptr;
  }
}

DWORD CLogClient::_getFeatureFlag() {
  if (m_pFeatureFlag != nullptr) return CLogInterface::ReadFlagWord(m_pFeatureFlag);
  // GetLogObject is called here for its side effect: it may run SetUp, which fills m_pFeatureFlag,
  // hence the second test of that pointer. A zero word found this way gives the default flag.
  if (m_pLogPtr != nullptr && m_pLogPtr->Get() != nullptr && GetLogObject() != nullptr &&
      m_pFeatureFlag != nullptr) {
    DWORD value = CLogInterface::ReadFlagWord(m_pFeatureFlag);
    if (value != 0) return value;
  }
  return m_dwDefaultFlag;
}

// Does not start the set-up itself; until SetUp has run it answers with the default flag.
DWORD CLogClient::_getDataFlag() {
  return m_pDataFlag != nullptr ? CLogInterface::ReadFlagWord(m_pDataFlag) : m_dwDefaultFlag;
}

const std::u16string& CLogClient::GetFeatureName() { return m_strFeatureName; }

const std::u16string& CLogClient::GetDataFeatureName() { return m_strDataFeatureName; }

// Gives out an address rather than a value so that a trace follows later changes. The fallback
// points into this client, which must then outlive the trace.
const DWORD* CLogClient::FeatureFlagRef() const {
  return m_pFeatureFlag != nullptr ? m_pFeatureFlag : &m_dwDefaultFlag;
}

const DWORD* CLogClient::DataFlagRef() const {
  return m_pDataFlag != nullptr ? m_pDataFlag : &m_dwDefaultFlag;
}

// Returns null when neither flag word has LEC_Info, or when there is no log object, so callers
// must accept null. The caller owns the trace, which refers to this client's names and must be
// deleted before the client.
CFuncTrace* CLogClient::NewFuncTrace(LPCWSTR functionName) {
  try {
    if (((_getFeatureFlag() | _getDataFlag()) & LEC_Info) == 0) return nullptr;
    CLogInterface* log = GetLogObject();
    if (log == nullptr) return nullptr;
    return new CFuncTrace(functionName, log, GetFeatureName(), FeatureFlagRef(),
                          GetDataFeatureName(), DataFlagRef());
  } catch (...) {
    return nullptr;
  }
}

void CLogClient::LogRecordV(DWORD level, bool dataFeature, LPCWSTR format, va_list args) {
  std::u16string text;
  if (!logfmt::FormatV(format, args, &text)) return;
  CLogInterface* log = GetLogObject();
  if (log == nullptr) return;
  std::u16string time = CLogInterface::GetTimeText();
  // Read after GetLogObject, because the names are empty until SetUp has run.
  const std::u16string& name = dataFeature ? GetDataFeatureName() : GetFeatureName();
  log->Write(level, GetCurrentProcessId(), GetCurrentThreadId(), time.c_str(), name.c_str(),
             text.c_str());
}

// The handler sits inside the method, so va_end is reached even after an exception, and #method
// puts the method's own name into the report.
#define TT35_LOG_RECORD(method, level, dataFeature)         \
  void CLogClient::method(LPCWSTR format, ...) {            \
    va_list args;                                           \
    va_start(args, format);                                 \
    try {                                                   \
      LogRecordV(level, dataFeature, format, args);         \
    } catch (...) {                                         \
      ReportUnhandled(u"Unhandled exception in " #method "\n"); \
    }                                                       \
    va_end(args);                                           \
  }

TT35_LOG_RECORD(_LogFmtError, LEC_Error, false)
TT35_LOG_RECORD(_LogFmtWarn, LEC_Warning, false)
TT35_LOG_RECORD(_LogFmtInfo, LEC_Info, false)
TT35_LOG_RECORD(_LogDataFmtError, LEC_Error, true)
TT35_LOG_RECORD(_LogDataFmtWarn, LEC_Warning, true)
TT35_LOG_RECORD(_LogDataFmtInfo, LEC_Info, true)

#undef TT35_LOG_RECORD

void CLogClient::_LogLargeFile(LPCWSTR dataName, LPCWSTR dataText, LPCWSTR extension,
                               LogEntryClass level) {
  try {
    // The prefix comes from SetUp, so a call made before the set-up returns without a file or a
    // record.
    if (dataName == nullptr || dataText == nullptr || extension == nullptr || !m_bPrefixBuilt)
      return;
    std::u16string fileName;
    if (dataText[0] != u'\0') {
      // Taken only for a text that is not empty, so an empty one uses up no file number.
      LONG number = m_lDataFileCount++;
      fileName = CLogDataFile::BuildName(m_strDataFilePrefix, number, m_strFeatureName, dataName,
                                         extension);
      CLogDataFile::Write(fileName, dataText);
    } else if ((_getFeatureFlag() & LEC_Info) != 0 && GetLogObject() != nullptr) {
      _LogFmtInfo(u"<NULLSTRING>");
    }
    // Runs for an empty text too, with an empty file name. A level other than these three writes
    // no record.
    switch (level) {
      case LEC_Error:
        _LogDataFmtError(u"LARGE FILE %s", fileName.c_str());
        break;
      case LEC_Warning:
        _LogDataFmtWarn(u"LARGE FILE %s", fileName.c_str());
        break;
      case LEC_Info:
        _LogDataFmtInfo(u"LARGE FILE %s", fileName.c_str());
        break;
      default:
        break;
    }
  } catch (...) {
    ReportUnhandled(u"Unhandled exception in _LogLargeFile\n");
  }
}

void CLogClient::_LogDataFile(LPCWSTR dataName, LPCWSTR dataText, LogEntryClass level) {
  _LogLargeFile(dataName, dataText, u"txt", level);
}

void CLogClient::_LogDataFileXML(LPCWSTR dataName, LPCWSTR dataText, LogEntryClass level) {
  _LogLargeFile(dataName, dataText, u"xml", level);
}
