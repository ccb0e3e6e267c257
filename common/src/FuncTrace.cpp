/*
 * Writes the log records of one function call, from this object's construction to its destruction.
 * The constructor records the entry if the feature's flag word has LEC_Info, while parameter and
 * output records depend on the data flag word. The SetReturn methods and AddOutParams store only
 * pointers to the caller's variables; the destructor reads through them, so the records show final
 * values. Those variables, the two feature names and the flag words must therefore outlive the
 * object. Exceptions raised while a record is written are caught, so tracing does not change the
 * course of the traced function.
 */
#include "common/FuncTrace.h"

#include <cstdint>

#include "LogFormat.h"
#include "common/LogEntryClass.h"
#include "common/LogInterface.h"
#include "platform/thread.h"

using namespace platform;

CFuncTrace::CFuncTrace(LPCWSTR functionName, CLogInterface* log, const std::u16string& featureName,
                       const DWORD* featureFlag, const std::u16string& dataFeatureName,
                       const DWORD* dataFlag)
    : m_pLog(log),
      m_pFeatureName(&featureName),
      m_pDataFeatureName(&dataFeatureName),
      m_pFeatureFlag(featureFlag),
      m_pszFunctionName(functionName != nullptr ? functionName : u""),
      m_pDataFlag(dataFlag) {
  if (FeatureFlagHasTrace()) {
    try {
      Record(LEC_Info, false, m_pszFunctionName + std::u16string(u" Entered."));
    } catch (...) {
      // A trace never disturbs the traced call.
    }
  }
}

// Output parameters come first, so that the exit record closes the call in the log.
CFuncTrace::~CFuncTrace() {
  LogOutParams();
  LogExit();
}

// Reads the word afresh each time, so a flag changed while the function runs counts for its later
// records.
bool CFuncTrace::FeatureFlagHasTrace() const {
  return m_pFeatureFlag != nullptr && (CLogInterface::ReadFlagWord(m_pFeatureFlag) & LEC_Info) != 0;
}

bool CFuncTrace::DataFlagHasTrace() const {
  return m_pDataFlag != nullptr && (CLogInterface::ReadFlagWord(m_pDataFlag) & LEC_Info) != 0;
}

// The one way to the log object for all records here. dataFeature picks the name the record is
// filed under; without a log object the record is dropped.
void CFuncTrace::Record(DWORD level, bool dataFeature, const std::u16string& text) const {
  if (m_pLog == nullptr) return;
  const std::u16string& name = dataFeature ? *m_pDataFeatureName : *m_pFeatureName;
  std::u16string time = CLogInterface::GetTimeText();
  m_pLog->Write(level, GetCurrentProcessId(), GetCurrentThreadId(), time.c_str(), name.c_str(),
                text.c_str());
}

void CFuncTrace::LogParams(LPCWSTR format, ...) {
  va_list args;
  va_start(args, format);
  LogParamsV(format, args);
  va_end(args);
}

void CFuncTrace::LogParamsV(LPCWSTR format, va_list args) {
  // Tested before formatting, so a switched-off data feature costs no text building.
  if (!DataFlagHasTrace()) return;
  try {
    std::u16string params;
    if (!logfmt::FormatV(format, args, &params)) return;
    Record(LEC_Info, true, m_pszFunctionName + (u": " + params));
  } catch (...) {
    // The parameter record is lost; the call goes on.
  }
}

// Shared body of the SetReturn methods. It keeps the address of the result, not its value, because
// the value may still change before the destructor reads it. A non-null format also writes a
// parameter record at once. It has to be a macro because va_start must run in the function that
// has the variable arguments.
#define TT35_REGISTER_RESULT(member)  \
  member = result;                    \
  if (format != nullptr) {            \
    va_list args;                     \
    va_start(args, format);           \
    LogParamsV(format, args);         \
    va_end(args);                     \
  }

void CFuncTrace::SetReturnHR(const HRESULT* result, LPCWSTR format, ...) {
  TT35_REGISTER_RESULT(m_pResultHR)
}
void CFuncTrace::SetReturnBool(const bool* result, LPCWSTR format, ...) {
  TT35_REGISTER_RESULT(m_pResultBool)
}
void CFuncTrace::SetReturnInt(const int* result, LPCWSTR format, ...) {
  TT35_REGISTER_RESULT(m_pResultInt)
}
void CFuncTrace::SetReturnString(const std::u16string* result, LPCWSTR format, ...) {
  TT35_REGISTER_RESULT(m_pResultString)
}
void CFuncTrace::SetReturnHandle(const HANDLE* result, LPCWSTR format, ...) {
  TT35_REGISTER_RESULT(m_pResultHandle)
}
void CFuncTrace::SetReturnDword(const DWORD* result, LPCWSTR format, ...) {
  TT35_REGISTER_RESULT(m_pResultDword)
}
void CFuncTrace::SetReturnWord(const WORD* result, LPCWSTR format, ...) {
  TT35_REGISTER_RESULT(m_pResultWord)
}
void CFuncTrace::SetReturnFloat(const float* result, LPCWSTR format, ...) {
  TT35_REGISTER_RESULT(m_pResultFloat)
}

#undef TT35_REGISTER_RESULT

// Takes triples of format, address and type, and ends at a null format. For example (f1, &a,
// FTP_DWORD, f2, &b, FTP_WORD, nullptr) stores entries 0 and 1. A null address also ends the list,
// so the triples after it are not read.
void CFuncTrace::AddOutParams(LPCWSTR format, const void* value, DWORD type, ...) {
  if (format == nullptr || value == nullptr) return;
  va_list args;
  va_start(args, type);
  LONG number = 0;
  for (;;) {
    // Only the address is kept; the variable is read when the destructor formats the entry. The
    // number keeps the entries in argument order, since the map is walked by key.
    m_mapOutParams[number++] = OutParam{format, type, value};
    format = static_cast<LPCWSTR>(va_arg(args, const void*));
    if (format == nullptr) break;
    value = va_arg(args, const void*);
    if (value == nullptr) break;
    type = va_arg(args, DWORD);
  }
  va_end(args);
}

// The type tag alone decides how many bytes are read through the address, so it must match the
// real variable, and the format must match the widened value passed on here.
std::u16string CFuncTrace::FormatOutParam(const OutParam& entry) const {
  const void* p = entry.value;
  switch (entry.type) {
    case FTP_BYTE:
    case FTP_BOOLEAN:
      return CLogInterface::FormatText(entry.format, static_cast<DWORD>(*static_cast<const BYTE*>(p)));
    // Sign-extended, unlike FTP_BYTE: the byte 0xFF is passed as -1 here and as 255 there.
    case FTP_CHAR:
      return CLogInterface::FormatText(entry.format,
                                       static_cast<LONG>(*static_cast<const std::int8_t*>(p)));
    case FTP_WORD:
      return CLogInterface::FormatText(entry.format, static_cast<DWORD>(*static_cast<const WORD*>(p)));
    case FTP_SHORT:
      return CLogInterface::FormatText(entry.format, static_cast<LONG>(*static_cast<const SHORT*>(p)));
    // Both are 32 bits wide and go on as the same bits; the entry's format decides whether they
    // print as signed.
    case FTP_LONG:
    case FTP_DWORD:
      return CLogInterface::FormatText(entry.format, *static_cast<const DWORD*>(p));
    case FTP_FLOAT:
      return CLogInterface::FormatText(entry.format,
                                       static_cast<double>(*static_cast<const float*>(p)));
    case FTP_DOUBLE:
      return CLogInterface::FormatText(entry.format, *static_cast<const double*>(p));
    case FTP_LONGLONG:
    case FTP_ULONGLONG:
      return CLogInterface::FormatText(entry.format, *static_cast<const ULONGLONG*>(p));
    case FTP_WSTRING:
      return CLogInterface::FormatText(entry.format,
                                       static_cast<const std::u16string*>(p)->c_str());
    // The address is that of the pointer variable, so a pointer set during the call is the one
    // printed.
    case FTP_LPCWSTR:
      return CLogInterface::FormatText(entry.format, *static_cast<const LPCWSTR*>(p));
    default:
      return u"[Unknown Param Type]";
  }
}

void CFuncTrace::LogOutParams() {
  if (!DataFlagHasTrace()) return;
  // Declared outside the try block so that the handler can still log the part built before the
  // exception.
  std::u16string text;
  try {
    if (m_mapOutParams.empty()) return;
    text = m_pszFunctionName;
    text += u": ";
    bool first = true;
    for (const auto& [number, entry] : m_mapOutParams) {
      if (!first) text += u", ";
      first = false;
      text += FormatOutParam(entry);
    }
    Record(LEC_Info, true, text);
  } catch (...) {
    try {
      text += u" Exception Caught.";
      Record(LEC_Error, true, text);
    } catch (...) {
      // Last attempt, with a fixed text under the main feature name; if this fails too, the record
      // is given up.
      try {
        Record(LEC_Error, false, u"Unhandled exception while trying to log output paramters");
      } catch (...) {
      }
    }
  }
}

// The first pointer set, in the order tested here, supplies the text, so an HRESULT wins over a
// bool. An HRESULT of 0x80004005 gives "Exited: (0x80004005)"; with no result registered the
// record ends in "Exited.".
std::u16string CFuncTrace::FormatResult() const {
  if (m_pResultHR != nullptr)
    return CLogInterface::FormatText(u": (0x%08X)", static_cast<DWORD>(*m_pResultHR));
  if (m_pResultBool != nullptr)
    return CLogInterface::FormatText(u": (%s)", *m_pResultBool ? u"TRUE" : u"FALSE");
  if (m_pResultInt != nullptr) return CLogInterface::FormatText(u": (%d)", *m_pResultInt);
  if (m_pResultString != nullptr)
    return CLogInterface::FormatText(u": (%s)", m_pResultString->c_str());
  if (m_pResultHandle != nullptr) {
    // The record keeps its 8-digit form; only the low 32 bits of the value are printed.
    auto low = static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(*m_pResultHandle));
    return CLogInterface::FormatText(u": (0x%8X)", low);
  }
  if (m_pResultDword != nullptr) return CLogInterface::FormatText(u": (0x%8X)", *m_pResultDword);
  if (m_pResultWord != nullptr)
    return CLogInterface::FormatText(u": (0x%4X)", static_cast<DWORD>(*m_pResultWord));
  if (m_pResultFloat != nullptr)
    return CLogInterface::FormatText(u": (%f)", static_cast<double>(*m_pResultFloat));
  return u".";
}

void CFuncTrace::LogExit() {
  try {
    std::u16string text = m_pszFunctionName;
    text += u" Exited";
    // Caught separately, so that a result that cannot be formatted still leaves an exit record,
    // only without the value.
    try {
      text += FormatResult();
    } catch (...) {
      Record(LEC_Error, false, u"Unhandled exception while trying to log return code");
    }
    Record(LEC_Info, false, text);
  } catch (...) {
    // The exit record is lost; a destructor lets nothing out.
  }
}
