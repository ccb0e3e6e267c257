/*
 * Builds names for data files and writes their text. The name grows in steps: GetFolder gives the
 * folder, BuildPrefix adds a UTC time and BuildName adds counter, feature, data name and
 * extension.
 */
#include "common/LogDataFile.h"

#include "common/FormatC.h"
#include "common/MakerFolders.h"
#include "platform/files.h"

using namespace platform;

bool CLogDataFile::GetFolder(std::u16string* folder) {
  return GetCommonAppDataFolder(kMakerFolderName, u"Diagnostics\\LOGDATA", *folder);
}

bool CLogDataFile::BuildPrefix(const std::u16string& folder, std::u16string* prefix,
                               const SYSTEMTIME* utc) {
  SYSTEMTIME now{};
  // Without a given time the current UTC time is used.
  if (utc == nullptr) {
    GetSystemTime(&now);
    utc = &now;
  }
  // 5 March 2024, 07:08:09 gives "2024-03-05 07.08.09" after the folder; dots stand for the colons
  // that Windows file names do not allow.
  std::u16string text = FormatStringC(u"%s\\%04d-%02d-%02d %02d.%02d.%02d", folder.c_str(),
                                      utc->wYear, utc->wMonth, utc->wDay, utc->wHour, utc->wMinute,
                                      utc->wSecond);
  if (text.empty() || text.size() >= kMaxName) return false;
  *prefix = std::move(text);
  return true;
}

std::u16string CLogDataFile::BuildName(const std::u16string& prefix, LONG counter,
                                       const std::u16string& feature, LPCWSTR name,
                                       LPCWSTR extension) {
  // Counter 7, feature "F", name "n" and extension "xml" give "-0007-F-n.xml" after the prefix.
  return FormatStringC(u"%s-%04d-%s-%s.%s", prefix.c_str(), counter, feature.c_str(), name,
                       extension);
}

bool CLogDataFile::Write(const std::u16string& fileName, LPCWSTR text) {
  // A name that does not fit the system's buffer is not cut to another file's name.
  if (fileName.empty() || fileName.size() >= kMaxName) return false;
  StreamFile file;
  if (!file.Open(fileName, u"w")) return false;
  bool written = file.Write(text);
  // Close comes first in the expression, so the file is closed even when the write has failed.
  return file.Close() && written;
}
