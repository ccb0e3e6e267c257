// Windows-form paths on the host: full paths, the mapping to host paths and back, the current
// directory.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <vector>

#include "path_internal.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace platform {
namespace {

// Translates between Windows-form paths and host paths. GetFullWindowsPath first makes a path
// absolute and removes dots and doubled separators; MapWindowsPath then walks it part by part,
// matching each against the host folder without regard to case. Drive C is a configured host
// folder and drive Z the host's root, and HostPathToWindows goes the other way by the same rule.
// The current directory is the host process's own, read afresh each time, so relative paths depend
// on process-wide state.
bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }
bool IsLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool HasDrive(std::u16string_view p) { return p.size() >= 2 && IsLetter(p[0]) && p[1] == u':'; }

// "\\?\" and "\\.\" (either separator).
bool HasLocalDevicePrefix(std::u16string_view p) {
  return p.size() >= 4 && IsSeparator(p[0]) && IsSeparator(p[1]) && (p[2] == u'?' || p[2] == u'.') &&
         IsSeparator(p[3]);
}

// If the host cannot name its current directory, relative paths resolve against the root of Z.
std::u16string CurrentDirectory() {
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) return u"Z:\\";
  return HostPathToWindows(cwd.string());
}

// lstat makes a dangling link count as existing, while IsDirectory below follows links.
bool PathExists(const std::string& host) {
  struct stat st;
  return ::lstat(host.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& host) {
  struct stat st;
  return ::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool IsDevicePath(std::u16string_view path) {
  if (!HasLocalDevicePrefix(path)) return false;
  std::u16string_view rest = path.substr(4);
  // A prefix before a full drive path is just another spelling of it: "\\?\C:\a" is no device, but
  // "\\.\pipe\x" is, and so is "\\?\C:a", which has no separator after the colon.
  return !(HasDrive(rest) && (rest.size() == 2 || IsSeparator(rest[2])));
}

// Builds an absolute text starting with a drive, then splits and rejoins it. The result has the
// form "C:\a\b", without a trailing separator except for a bare root such as "C:\".
// SplitMappedPath and MapWindowsPath rely on that shape. Nothing is looked up in the file system,
// so the path need not exist.
bool GetFullWindowsPath(std::u16string_view path, std::u16string* full, DWORD* error) {
  if (path.empty()) {
    *error = ERROR_PATH_NOT_FOUND;
    return false;
  }
  if (IsDevicePath(path)) {
    *error = ERROR_INVALID_PARAMETER;
    return false;
  }
  std::u16string text;
  if (HasLocalDevicePrefix(path)) {
    text = std::u16string(path.substr(4));
  } else if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    *error = ERROR_BAD_NETPATH;
    return false;
  } else if (HasDrive(path)) {
    if (path.size() > 2 && !IsSeparator(path[2])) {
      // Drive-relative: against the current directory when it is on that drive.
      std::u16string cwd = CurrentDirectory();
      // With "C:\w\x" current, "C:..\a" becomes "C:\w\x\..\a" and in the end "C:\w\a". On another
      // drive the path is taken from that drive's root.
      if (EqualsNoCase(cwd.substr(0, 2), path.substr(0, 2))) {
        text = cwd + u"\\" + std::u16string(path.substr(2));
      } else {
        text = std::u16string(path.substr(0, 2)) + u"\\" + std::u16string(path.substr(2));
      }
    } else {
      text = std::u16string(path);
    }
  } else if (IsSeparator(path[0])) {
    // A path starting with one separator keeps only the drive of the current directory.
    text = CurrentDirectory().substr(0, 2) + std::u16string(path);
  } else {
    text = CurrentDirectory() + u"\\" + std::u16string(path);
  }

  // The parts are views into text, so text must stay unchanged until out is built.
  std::vector<std::u16string_view> parts;
  std::u16string_view rest = std::u16string_view(text).substr(2);
  size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && IsSeparator(rest[i])) ++i;
    size_t start = i;
    while (i < rest.size() && !IsSeparator(rest[i])) ++i;
    std::u16string_view part = rest.substr(start, i - start);
    if (part.empty() || part == u".") continue;
    if (part == u"..") {
      // At the root there is nothing to remove, so "C:\..\a" gives "C:\a".
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::u16string out(text.substr(0, 2));
  if (parts.empty()) out += u'\\';
  for (auto part : parts) {
    out += u'\\';
    out += part;
  }
  *full = std::move(out);
  return true;
}

namespace detail {

bool HasInvalidNameCharacters(std::u16string_view name) {
  for (char16_t c : name) {
    if (c < 0x20 || c == u'<' || c == u'>' || c == u':' || c == u'"' || c == u'|' || c == u'?' ||
        c == u'*')
      return true;
  }
  return false;
}

std::string FindEntryNoCase(const std::string& folder, std::u16string_view name) {
  std::string exact = ToUtf8(name);
  // Tried first, which spares reading the folder when the case already fits.
  if (PathExists(folder + "/" + exact)) return exact;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return {};
  std::string best;
  while (dirent* entry = ::readdir(dir)) {
    std::string candidate = entry->d_name;
    if (candidate == "." || candidate == "..") continue;
    if (!EqualsNoCase(FromUtf8(candidate), name)) continue;
    // readdir gives no fixed order, so the smallest name is kept to make the choice repeatable
    // when several differ only in case.
    if (best.empty() || candidate < best) best = candidate;
  }
  ::closedir(dir);
  return best;
}

DWORD ErrorFromErrno(int error, const std::string& hostPath) {
  switch (error) {
    case ENOENT: {
      // ENOENT does not tell which part is missing, so the parent is checked: for "/a/b/c" the
      // answer is file not found if "/a/b" is a folder, else path not found. An empty parent means
      // a bare relative name.
      std::string parent = std::filesystem::path(hostPath).parent_path().string();
      return (parent.empty() || IsDirectory(parent)) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    }
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    case EEXIST:
    case ENOTEMPTY:
      return ERROR_ALREADY_EXISTS;
    case ENAMETOOLONG:
      return ERROR_INVALID_NAME;
    case ENOSPC:
      return 112;  // ERROR_DISK_FULL
    default:
      return ERROR_GEN_FAILURE;
  }
}

int OpenHostForWriting(const std::string& hostPath, int flags, DWORD* error) {
  const int fd = ::open(hostPath.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0666);
  // O_NOFOLLOW makes open fail with ELOOP on a link, which becomes access denied here, as
  // ErrorFromErrno has no case for it.
  if (fd < 0) *error = errno == ELOOP ? ERROR_ACCESS_DENIED : ErrorFromErrno(errno, hostPath);
  return fd;
}

bool SplitMappedPath(std::u16string_view path, std::string* hostFolder, std::u16string* lastName,
                     DWORD* error) {
  std::u16string full;
  if (!GetFullWindowsPath(path, &full, error)) return false;
  // The full form always holds a separator after the drive, so cut is valid. "C:\a\" arrives as
  // "C:\a" and splits into "C:\" and "a"; a bare root gives an empty last name.
  size_t cut = full.rfind(u'\\');
  std::u16string folder = full.substr(0, cut + 1);
  *lastName = full.substr(cut + 1);
  return MapWindowsPath(folder, hostFolder, error);
}

}  // namespace detail

// Missing parts are no error here: they are appended as written, so that a path about to be
// created can be mapped and the later host call reports what is absent. With only "docs" on the
// host, "C:\Docs\New.txt" maps to "docs/New.txt" under the drive's folder.
bool MapWindowsPath(std::u16string_view path, std::string* hostPath, DWORD* error) {
  std::u16string full;
  if (!GetFullWindowsPath(path, &full, error)) return false;
  std::string host;
  char16_t drive = towupper(full[0]);
  if (drive == u'C') {
    host = DriveCHostPath();
  } else if (drive != u'Z') {
    *error = ERROR_PATH_NOT_FOUND;
    return false;
  }
  bool folderExists = true;
  // Skips the drive, colon and first separator, for example "C:\".
  size_t i = 3;
  while (i < full.size()) {
    size_t end = full.find(u'\\', i);
    if (end == std::u16string::npos) end = full.size();
    std::u16string_view part = std::u16string_view(full).substr(i, end - i);
    i = end + 1;
    if (detail::HasInvalidNameCharacters(part)) {
      *error = ERROR_INVALID_NAME;
      return false;
    }
    std::string found;
    if (folderExists) found = detail::FindEntryNoCase(host.empty() ? "/" : host, part);
    if (found.empty()) {
      // Once a part is missing nothing below it can exist, so the remaining parts are not looked
      // up.
      folderExists = false;
      found = ToUtf8(part);
    }
    host += "/" + found;
  }
  // Host stays empty only for the root of Z, where no part added a slash.
  if (host.empty()) host.push_back('/');
  *hostPath = std::move(host);
  return true;
}

std::u16string HostPathToWindows(std::string_view hostPath) {
  std::filesystem::path p{std::string(hostPath)};
  std::error_code ec;
  if (p.is_relative()) p = std::filesystem::current_path(ec) / p;
  std::string host = p.lexically_normal().string();
  while (host.size() > 1 && host.back() == '/') host.pop_back();

  // Tests for base itself or a path below it. The slash after the prefix matters: with base
  // "/srv/c", "/srv/cd" is not under it.
  auto under = [&](const std::string& base, std::string* rest) {
    if (host == base) {
      rest->clear();
      return true;
    }
    if (host.size() > base.size() && host.compare(0, base.size(), base) == 0 &&
        host[base.size()] == '/') {
      *rest = host.substr(base.size() + 1);
      return true;
    }
    return false;
  };
  std::string driveC = DriveCHostPath();
  std::string rest;
  std::u16string out;
  bool inDriveC = under(driveC, &rest);
  if (!inDriveC) {
    // The host may name the root through a link (getcwd answers the resolved path).
    std::filesystem::path canonical = std::filesystem::weakly_canonical(driveC, ec);
    // The resolved form is tried only when it differs, and its result replaces rest with the part
    // below drive C.
    if (!ec && canonical.string() != driveC) inDriveC = under(canonical.string(), &rest);
  }
  if (inDriveC) {
    out = u"C:\\";
  } else {
    out = u"Z:\\";
    rest = host.size() > 1 ? host.substr(1) : std::string();
  }
  std::u16string tail = FromUtf8(rest);
  std::replace(tail.begin(), tail.end(), u'/', u'\\');
  return out + tail;
}

DWORD GetCurrentDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer) {
  std::u16string cwd = CurrentDirectory();
  // A short or null buffer returns the size needed with the terminator, success the length without
  // it. For "C:\ab", 5 units of room give 6 and 6 units give 5.
  if (cwd.size() + 1 > nBufferLength || !lpBuffer) return static_cast<DWORD>(cwd.size() + 1);
  std::copy(cwd.begin(), cwd.end(), lpBuffer);
  lpBuffer[cwd.size()] = 0;
  return static_cast<DWORD>(cwd.size());
}

BOOL SetCurrentDirectoryW(LPCWSTR lpPathName) {
  if (!lpPathName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string host;
  DWORD error = 0;
  if (!MapWindowsPath(lpPathName, &host, &error)) {
    SetLastError(error);
    return FALSE;
  }
  struct stat st;
  if (::stat(host.c_str(), &st) != 0) {
    SetLastError(detail::ErrorFromErrno(errno, host));
    return FALSE;
  }
  // Checked before chdir, whose ENOTDIR would otherwise be reported as ERROR_PATH_NOT_FOUND
  // instead of ERROR_DIRECTORY.
  if (!S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_DIRECTORY);
    return FALSE;
  }
  // Changes the directory for the whole process, so relative paths on other threads resolve
  // against it too.
  if (::chdir(host.c_str()) != 0) {
    SetLastError(detail::ErrorFromErrno(errno, host));
    return FALSE;
  }
  return TRUE;
}

}  // namespace platform
