/*
 * Builds folder paths for the maker's files, each ending in a backslash, from the Windows shell's
 * known folders. Most go through MakerFolderUnder, which appends kMakerFolderName; the
 * application-data path takes the maker's name from the caller. The public functions clear their
 * output first, so a failure leaves it empty.
 */
#include "common/MakerFolders.h"

#include "common/SystemQueries.h"
#include "platform/paths.h"

using namespace platform;

namespace {

bool ShellFolder(int csidl, std::u16string& folder) {
  WCHAR path[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path))) return false;
  folder = path;
  return true;
}

void AppendBackslash(std::u16string& folder) {
  if (folder.empty() || folder.back() != u'\\') folder += u'\\';
}

// Writes out only on success, which lets a caller try a second folder after a failure.
bool MakerFolderUnder(int csidl, std::u16string& out) {
  std::u16string folder;
  if (!ShellFolder(csidl, folder)) return false;
  AppendBackslash(folder);
  out = folder + kMakerFolderName + u"\\";
  return true;
}

}  // namespace

bool GetCommonAppDataFolder(std::u16string_view maker, std::u16string_view subfolder, std::u16string& out) {
  out.clear();
  std::u16string folder;
  if (!ShellFolder(CSIDL_COMMON_APPDATA, folder)) return false;
  // One backslash is dropped at each end, since the join adds its own: "\Logs\" becomes "Logs".
  // The second test checks for empty again because a lone "\" is already used up by the first.
  if (!subfolder.empty() && subfolder.front() == u'\\') subfolder.remove_prefix(1);
  if (!subfolder.empty() && subfolder.back() == u'\\') subfolder.remove_suffix(1);
  out = folder + u"\\" + std::u16string(maker) + u"\\" + std::u16string(subfolder) + u"\\";
  return true;
}

bool GetCommonFilesFolder(std::u16string& out) {
  out.clear();
  return MakerFolderUnder(CSIDL_PROGRAM_FILES_COMMON, out);
}

bool GetCommonFilesX86Folder(std::u16string& out) {
  out.clear();
  // Where the shell has no separate x86 folder, the ordinary common-files folder is used.
  return MakerFolderUnder(CSIDL_PROGRAM_FILES_COMMONX86, out) || MakerFolderUnder(CSIDL_PROGRAM_FILES_COMMON, out);
}

bool GetProgramFilesFolder(std::u16string_view subfolder, std::u16string& out) {
  out.clear();
  if (!MakerFolderUnder(CSIDL_PROGRAM_FILES, out)) return false;
  out += std::u16string(subfolder) + u"\\";
  return true;
}

bool GetProgramFilesX86Folder(std::u16string_view subfolder, std::u16string& out) {
  if (!IsWow64()) return GetProgramFilesFolder(subfolder, out);
  out.clear();
  if (!MakerFolderUnder(CSIDL_PROGRAM_FILESX86, out)) return false;
  out += std::u16string(subfolder) + u"\\";
  return true;
}
