/*
 * Puts the maker's common-files folder at the front of this process's Path, at most once per
 * marker variable. AddCommonFilesFolderToPath must come first, since it fills the shared
 * g_makerFolder that PrependToPath reads. Processes started later inherit the change.
 */
#include "common/PathPrefix.h"

#include <string>

#include "common/MakerFolders.h"
#include "platform/env.h"
#include "platform/paths.h"
#include "platform/text.h"

using namespace platform;

namespace {
// The maker's common-files folder, built by AddCommonFilesFolderToPath for PrependToPath.
WCHAR g_makerFolder[MAX_PATH] = {};
}  // namespace

bool PrependToPath(LPCWSTR marker) {
  SetLastError(ERROR_SUCCESS);
  // The last error is cleared beforehand so that a zero length can be judged: only "not found"
  // means the marker is unset and the work still has to be done.
  if (GetEnvironmentVariableW(marker, nullptr, 0) > 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND) return true;
  DWORD size = GetEnvironmentVariableW(u"Path", nullptr, 0);
  if (size <= 1) return false;
  std::u16string path(size, u'\0');
  DWORD length = GetEnvironmentVariableW(u"Path", path.data(), size);
  // A length that no longer fits means Path grew between the two calls, so the buffer holds no
  // usable value.
  if (length == 0 || length >= size) return false;
  path.resize(length);
  std::u16string extended = std::u16string(g_makerFolder) + u";" + path;
  if (!SetEnvironmentVariableW(u"Path", extended.c_str())) return false;
  SetEnvironmentVariableW(marker, u"true");
  return true;
}

bool AddCommonFilesFolderToPath(LPCWSTR marker) {
  WCHAR common[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES_COMMON, nullptr, SHGFP_TYPE_CURRENT, common))) return false;
  std::u16string folder = common;
  if (folder.empty() || folder.back() != u'\\') folder += u'\\';
  folder += kMakerFolderName;
  folder += u"\\";
  if (wcscpy_s(g_makerFolder, MAX_PATH, folder.c_str()) != 0) return false;
  return PrependToPath(marker);
}
