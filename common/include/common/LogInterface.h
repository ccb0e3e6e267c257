// The process's log object: where every record of the deliverable ends, and the process-wide map of
// feature flag words.
#pragma once

#include <cstdarg>
#include <string>
#include <vector>

#include "platform/base.h"

class CLogInterface {
 public:
  CLogInterface();
  virtual ~CLogInterface();

  CLogInterface(const CLogInterface&) = delete;
  CLogInterface& operator=(const CLogInterface&) = delete;

  // One record. May be called from any thread at any time.
  virtual void Write(platform::DWORD level, platform::DWORD processId, platform::DWORD threadId,
                     platform::LPCWSTR timeText, platform::LPCWSTR featureName,
                     platform::LPCWSTR text) = 0;

  // The address of the feature's flag word in the process-wide map; a feature seen for the first time
  // starts at 0. The address stays valid for the life of the process (entries are never removed).
  // Names are case-sensitive.
  virtual platform::DWORD* GetFeatureFlag(std::u16string featureName);

  // The feature names in the order in which they were first looked up.
  static std::vector<std::u16string> GetFeatureList();

  // printf-style formatting with the Windows wide rules of the current locale; empty when the text
  // cannot be allocated.
  static std::u16string FormatText(platform::LPCWSTR format, ...);
  static std::u16string FormatTextV(platform::LPCWSTR format, va_list args);

  // Local time as "%Y-%m-%d %H:%M:%S" followed by ":" and three digits of milliseconds.
  static std::u16string GetTimeText();

  // Flag words are read and written whole without a lock; these keep the accesses well defined.
  static platform::DWORD ReadFlagWord(const platform::DWORD* word);
  static void StoreFlagWord(platform::DWORD* word, platform::DWORD value);
};
