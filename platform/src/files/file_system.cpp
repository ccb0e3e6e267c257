// Folders, attributes, deletion and finding files by Windows path.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <set>
#include <vector>

#include "impersonation_internal.h"
#include "path_internal.h"
#include "platform/files.h"
#include "platform/text.h"

namespace platform {
namespace {

// Carries out Windows file calls on the host's file system. A path is mapped to a host path and
// handed to a POSIX call, and a failure comes back as a Windows error through SetLastError.
// Creating and deleting also check that the impersonated user may write before they touch the
// host. A search reads its folder once, keeps the sorted matches in a FindState and hands them out
// one by one until FindClose frees it. The table of live searches, under one lock, decides which
// handles are valid.
bool Fail(DWORD error) {
  SetLastError(error);
  return false;
}

// One second after the Unix epoch gives kEpochDifference + 10000000; the sum is then cut into its
// low and high 32 bits.
FILETIME FileTimeOf(const struct stat& st) {
  // 100 ns units since 1601-01-01.
  constexpr ULONGLONG kEpochDifference = 116444736000000000ull;
  ULONGLONG t = kEpochDifference + static_cast<ULONGLONG>(st.st_mtim.tv_sec) * 10000000ull +
                static_cast<ULONGLONG>(st.st_mtim.tv_nsec) / 100;
  return FILETIME{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
}

DWORD AttributesOf(const std::string& host, const struct stat& st) {
  // Folders return early, so they never carry the read-only bit, whatever access() would answer.
  if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
  DWORD attributes = FILE_ATTRIBUTE_ARCHIVE;
  if (::access(host.c_str(), W_OK) != 0) attributes |= FILE_ATTRIBUTE_READONLY;
  return attributes;
}

// Matches a Windows pattern ("*" any run, "?" one character) without regard to case.
bool MatchPattern(std::u16string_view pattern, std::u16string_view name) {
  // starP is the last star seen and starN the name position where its run ends. On a mismatch only
  // that star is retried, one character longer, so no recursion is needed. For "a*c" on "abcc" the
  // star grows over b, c meets the first c, the pattern runs out with one c left, and the star
  // grows again so that c meets the last one.
  size_t p = 0, n = 0, starP = std::u16string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == u'*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() &&
               (pattern[p] == u'?' || towupper(pattern[p]) == towupper(name[n]))) {
      ++p;
      ++n;
    } else if (starP != std::u16string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
}

struct FindEntry {
  std::u16string name;
  DWORD attributes;
  ULONGLONG size;
  FILETIME time;
};

struct FindState {
  std::vector<FindEntry> entries;
  size_t next = 0;
};

// The lock covers the set and also each search's position, since FindNextFileW advances it while
// holding the lock.
struct FindTable {
  std::mutex lock;
  std::set<FindState*> live;
};

// Allocated once and never deleted, so searches still work while static objects are being
// destroyed at exit.
FindTable& Finds() {
  static FindTable* table = new FindTable;
  return *table;
}

void Fill(const FindEntry& entry, WIN32_FIND_DATAW* data) {
  *data = WIN32_FIND_DATAW{};
  data->dwFileAttributes = entry.attributes;
  data->ftCreationTime = data->ftLastAccessTime = data->ftLastWriteTime = entry.time;
  data->nFileSizeHigh = static_cast<DWORD>(entry.size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(entry.size);
  // Longer names are cut to MAX_PATH - 1 units, which leaves room for the terminator.
  size_t n = std::min<size_t>(entry.name.size(), MAX_PATH - 1);
  entry.name.copy(data->cFileName, n);
  data->cFileName[n] = 0;
}

}  // namespace

BOOL CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes) {
  if (!lpPathName || lpSecurityAttributes) return Fail(ERROR_INVALID_PARAMETER);
  std::string host;
  DWORD error = 0;
  if (!MapWindowsPath(lpPathName, &host, &error) || !detail::ImpersonationMayWrite(lpPathName, &error))
    return Fail(error);
  if (::mkdir(host.c_str(), 0777) != 0) return Fail(detail::ErrorFromErrno(errno, host));
  return TRUE;
}

DWORD GetFileAttributesW(LPCWSTR lpFileName) {
  if (!lpFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_FILE_ATTRIBUTES;
  }
  std::string host;
  DWORD error = 0;
  if (!MapWindowsPath(lpFileName, &host, &error)) {
    SetLastError(error);
    return INVALID_FILE_ATTRIBUTES;
  }
  struct stat st;
  if (::stat(host.c_str(), &st) != 0) {
    SetLastError(detail::ErrorFromErrno(errno, host));
    return INVALID_FILE_ATTRIBUTES;
  }
  return AttributesOf(host, st);
}

BOOL DeleteFileW(LPCWSTR lpFileName) {
  if (!lpFileName) return Fail(ERROR_INVALID_PARAMETER);
  std::string host;
  DWORD error = 0;
  if (!MapWindowsPath(lpFileName, &host, &error) || !detail::ImpersonationMayWrite(lpFileName, &error))
    return Fail(error);
  struct stat st;
  // lstat looks at the name itself: a link to a folder is not taken for a folder, and unlink then
  // removes the link and leaves its target.
  if (::lstat(host.c_str(), &st) != 0) return Fail(detail::ErrorFromErrno(errno, host));
  if (S_ISDIR(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  if (::unlink(host.c_str()) != 0) return Fail(detail::ErrorFromErrno(errno, host));
  return TRUE;
}

HANDLE FindFirstFileW(LPCWSTR lpFileName, WIN32_FIND_DATAW* lpFindFileData) {
  if (!lpFileName || !lpFindFileData) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::string folder;
  std::u16string pattern;
  DWORD error = 0;
  if (!detail::SplitMappedPath(lpFileName, &folder, &pattern, &error)) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  if (pattern.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // The whole folder is read here, so files created or deleted later do not change what
  // FindNextFileW returns.
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) {
    int e = errno;
    // A missing folder is reported as a missing path, unlike a folder without a match, which gives
    // ERROR_FILE_NOT_FOUND below.
    SetLastError(e == ENOENT || e == ENOTDIR ? ERROR_PATH_NOT_FOUND : detail::ErrorFromErrno(e, folder));
    return INVALID_HANDLE_VALUE;
  }
  auto* state = new FindState;
  while (dirent* entry = ::readdir(dir)) {
    std::string hostName = entry->d_name;
    if (hostName == "." || hostName == "..") continue;
    std::u16string name = FromUtf8(hostName);
    if (!MatchPattern(pattern, name)) continue;
    std::string full = folder + "/" + hostName;
    struct stat st;
    // stat follows links, so a dangling link, or an entry deleted since readdir, is left out of
    // the results.
    if (::stat(full.c_str(), &st) != 0) continue;
    state->entries.push_back(FindEntry{name, AttributesOf(full, st),
                                       static_cast<ULONGLONG>(S_ISDIR(st.st_mode) ? 0 : st.st_size),
                                       FileTimeOf(st)});
  }
  ::closedir(dir);
  if (state->entries.empty()) {
    delete state;
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // readdir gives no fixed order. Names that differ only in case fall back to a plain comparison,
  // which keeps the order the same from run to run.
  std::sort(state->entries.begin(), state->entries.end(), [](const FindEntry& a, const FindEntry& b) {
    int c = CompareNoCase(a.name, b.name);
    return c != 0 ? c < 0 : a.name < b.name;
  });
  Fill(state->entries[0], lpFindFileData);
  // Entry 0 has just been returned, so the next call starts at 1.
  state->next = 1;
  FindTable& table = Finds();
  std::lock_guard<std::mutex> guard(table.lock);
  table.live.insert(state);
  return static_cast<HANDLE>(state);
}

BOOL FindNextFileW(HANDLE hFindFile, WIN32_FIND_DATAW* lpFindFileData) {
  FindTable& table = Finds();
  std::lock_guard<std::mutex> guard(table.lock);
  // The handle is only compared with the live pointers and not dereferenced until found, so an
  // unknown or closed one ends in ERROR_INVALID_HANDLE.
  auto it = table.live.find(static_cast<FindState*>(hFindFile));
  if (it == table.live.end()) return Fail(ERROR_INVALID_HANDLE);
  if (!lpFindFileData) return Fail(ERROR_INVALID_PARAMETER);
  FindState* state = *it;
  if (state->next >= state->entries.size()) return Fail(ERROR_NO_MORE_FILES);
  Fill(state->entries[state->next++], lpFindFileData);
  return TRUE;
}

BOOL FindClose(HANDLE hFindFile) {
  FindTable& table = Finds();
  std::lock_guard<std::mutex> guard(table.lock);
  auto it = table.live.find(static_cast<FindState*>(hFindFile));
  if (it == table.live.end()) return Fail(ERROR_INVALID_HANDLE);
  // Deleting under the lock keeps a FindNextFileW on another thread from using the state while it
  // goes away.
  delete *it;
  table.live.erase(it);
  return TRUE;
}

}  // namespace platform
