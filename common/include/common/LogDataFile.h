// Data files of the logging objects: large texts written into files of their own under the
// diagnostics data folder (<common application data>\Zendrel\Diagnostics\LOGDATA\), named
// "<prefix>-<counter>-<feature>-<name>.<extension>" with the prefix "<folder>\<UTC set-up time>".
#pragma once

#include <string>

#include "platform/base.h"
#include "platform/time.h"

class CLogDataFile {
 public:
  // Names, prefixes and their buffers hold at most this many characters with the terminator.
  static constexpr size_t kMaxName = 2048;

  // The diagnostics data folder, ending in a backslash; never created. False when the shell cannot
  // give the common application-data folder.
  static bool GetFolder(std::u16string* folder);

  // "<folder>\YYYY-MM-DD hh.mm.ss" of the UTC time (the current one when null), in the "C" locale.
  // False when it would not fit in kMaxName.
  static bool BuildPrefix(const std::u16string& folder, std::u16string* prefix,
                          const platform::SYSTEMTIME* utc = nullptr);

  // "<prefix>-<counter, 4 digits or more>-<feature>-<name>.<extension>" in the "C" locale.
  static std::u16string BuildName(const std::u16string& prefix, platform::LONG counter,
                                  const std::u16string& feature, platform::LPCWSTR name,
                                  platform::LPCWSTR extension);

  // Replaces the file with the text in text mode: code page 1252 ("?" for a character without a
  // form) and CR LF line ends. False when the name is too long or the file cannot be written.
  static bool Write(const std::u16string& fileName, platform::LPCWSTR text);
};
