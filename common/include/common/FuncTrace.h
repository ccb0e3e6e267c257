// The trace of one call of a public method: "<name> Entered." when it is made, the input parameters
// under the data feature, and on destruction the output parameters and "<name> Exited" with the first
// registered result. Every record is written at level 4 (failures while formatting at level 1).
#pragma once

#include <cstdarg>
#include <map>
#include <string>

#include "platform/base.h"

class CLogInterface;

// How AddOutParams reads the value behind an entry's pointer before formatting it.
enum FuncTraceParamType : platform::DWORD {
  FTP_BYTE = 0,       // 8 bits, zero-extended
  FTP_CHAR = 1,       // 8 bits, sign-extended
  FTP_BOOLEAN = 2,    // 8 bits, zero-extended
  FTP_WORD = 3,       // 16 bits, zero-extended
  FTP_LONG = 4,       // 32 bits
  FTP_SHORT = 5,      // 16 bits, sign-extended
  FTP_DWORD = 6,      // 32 bits
  FTP_FLOAT = 7,      // float, passed as double
  FTP_DOUBLE = 8,     // double
  FTP_LONGLONG = 9,   // 64 bits
  FTP_ULONGLONG = 10, // 64 bits
  FTP_WSTRING = 11,   // a std::u16string object: its text
  FTP_LPCWSTR = 12,   // a pointer to wide text: that text
};

class CFuncTrace {
 public:
  // The names and flag words belong to the traced object and outlive the trace.
  CFuncTrace(platform::LPCWSTR functionName, CLogInterface* log, const std::u16string& featureName,
             const platform::DWORD* featureFlag, const std::u16string& dataFeatureName,
             const platform::DWORD* dataFlag);
  ~CFuncTrace();

  CFuncTrace(const CFuncTrace&) = delete;
  CFuncTrace& operator=(const CFuncTrace&) = delete;

  // The input-parameter record "<name>: <text>" under the data feature.
  void LogParams(platform::LPCWSTR format, ...);
  void LogParamsV(platform::LPCWSTR format, va_list args);

  // Register the caller's result variable (read at the end of the call); a format logs the input
  // parameters as LogParams does.
  void SetReturnHR(const platform::HRESULT* result, platform::LPCWSTR format = nullptr, ...);
  void SetReturnBool(const bool* result, platform::LPCWSTR format = nullptr, ...);
  void SetReturnInt(const int* result, platform::LPCWSTR format = nullptr, ...);
  void SetReturnString(const std::u16string* result, platform::LPCWSTR format = nullptr, ...);
  void SetReturnHandle(const platform::HANDLE* result, platform::LPCWSTR format = nullptr, ...);
  void SetReturnDword(const platform::DWORD* result, platform::LPCWSTR format = nullptr, ...);
  void SetReturnWord(const platform::WORD* result, platform::LPCWSTR format = nullptr, ...);
  void SetReturnFloat(const float* result, platform::LPCWSTR format = nullptr, ...);

  // Triples of (format, value pointer, FuncTraceParamType), ended by a null format or a null value
  // pointer. Entries are numbered from 0 in every call and replace earlier entries of that number.
  void AddOutParams(platform::LPCWSTR format, const void* value, platform::DWORD type, ...);

 private:
  struct OutParam {
    platform::LPCWSTR format;
    platform::DWORD type;
    const void* value;
  };

  void Record(platform::DWORD level, bool dataFeature, const std::u16string& text) const;
  void LogOutParams();
  void LogExit();
  std::u16string FormatOutParam(const OutParam& entry) const;
  std::u16string FormatResult() const;
  bool FeatureFlagHasTrace() const;
  bool DataFlagHasTrace() const;

  CLogInterface* m_pLog;
  const std::u16string* m_pFeatureName;
  const std::u16string* m_pDataFeatureName;
  const platform::DWORD* m_pFeatureFlag;
  platform::LPCWSTR m_pszFunctionName;
  const platform::DWORD* m_pDataFlag;
  const platform::HRESULT* m_pResultHR = nullptr;
  const bool* m_pResultBool = nullptr;
  const int* m_pResultInt = nullptr;
  const std::u16string* m_pResultString = nullptr;
  const platform::HANDLE* m_pResultHandle = nullptr;
  const platform::DWORD* m_pResultDword = nullptr;
  const platform::WORD* m_pResultWord = nullptr;
  const float* m_pResultFloat = nullptr;
  std::map<platform::LONG, OutParam> m_mapOutParams;
};
