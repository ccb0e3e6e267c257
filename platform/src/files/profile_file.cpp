// Profile (.ini) files: reads and writes of one key of one section, in UTF-16LE or code page 1252.
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace platform {
namespace {

struct Profile {
  bool exists = false;
  bool unicode = false;  // UTF-16LE with FF FE
  std::vector<std::u16string> lines;
};

std::u16string FilePath(LPCWSTR fileName) {
  std::u16string name(fileName);
  if (name.find_first_of(u"\\/") == std::u16string::npos) return u"C:\\Windows\\" + name;
  return name;
}

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

std::u16string_view Trim(std::u16string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Reads the file; a missing file is an empty profile. False (last error set) on other failures.
bool Load(const std::u16string& path, Profile* profile) {
  std::string bytes;
  if (!ReadWholeFile(path, &bytes)) {
    DWORD e = GetLastError();
    return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND;
  }
  profile->exists = true;
  std::u16string text;
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    profile->unicode = true;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
      text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                           (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    }
  } else {
    text = FromAnsi(bytes);
  }
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(u'\n', start);
    if (end == std::u16string::npos) end = text.size();
    std::u16string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == u'\r') line.pop_back();
    profile->lines.push_back(std::move(line));
    start = end + 1;
  }
  return true;
}

// Profiles as read, by their file's identity: the driver and the service ask for one key after
// another of the same few files at every open. A file is taken from here only while its device,
// inode, size and both change times are those it had when read; one written in the last second or
// two is read again every time, since a write within a time stamp's tick would not show.
struct CachedProfile {
  std::string host;
  struct stat identity {};
  Profile profile;
};

constexpr std::size_t kCachedProfiles = 8;

struct ProfileCache {
  std::mutex lock;
  std::vector<CachedProfile> files;  // the last used last
};

ProfileCache& Cache() {
  static ProfileCache* cache = new ProfileCache;  // never destroyed: reads may come at exit
  return *cache;
}

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size && SameTime(a.st_mtim, b.st_mtim) &&
         SameTime(a.st_ctim, b.st_ctim);
}

bool Settled(const struct stat& st) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec - st.st_mtim.tv_sec > 1;
}

void Forget(const std::string& host) {
  ProfileCache& cache = Cache();
  std::lock_guard<std::mutex> guard(cache.lock);
  cache.files.erase(std::remove_if(cache.files.begin(), cache.files.end(),
                                   [&](const CachedProfile& c) { return c.host == host; }),
                    cache.files.end());
}

// Load, from the cache while the file is the one read.
bool LoadCached(const std::u16string& path, Profile* profile) {
  std::string host;
  DWORD error = 0;
  struct stat before {};
  if (!MapWindowsPath(path, &host, &error) || ::stat(host.c_str(), &before) != 0 || !S_ISREG(before.st_mode))
    return Load(path, profile);
  ProfileCache& cache = Cache();
  {
    std::lock_guard<std::mutex> guard(cache.lock);
    for (auto it = cache.files.begin(); it != cache.files.end(); ++it) {
      if (it->host != host) continue;
      if (!SameFile(it->identity, before)) {
        cache.files.erase(it);
        break;
      }
      *profile = it->profile;
      std::rotate(it, it + 1, cache.files.end());
      return true;
    }
  }
  if (!Load(path, profile)) return false;
  // Kept only when what was read is all of the file as it stood before and after.
  struct stat after {};
  if (!profile->exists || ::stat(host.c_str(), &after) != 0 || !SameFile(before, after) || !Settled(after)) return true;
  std::lock_guard<std::mutex> guard(cache.lock);
  if (cache.files.size() >= kCachedProfiles) cache.files.erase(cache.files.begin());
  cache.files.push_back(CachedProfile{host, after, *profile});
  return true;
}

// The section named by a "[name]" line, or empty when the line is no section header.
bool SectionName(std::u16string_view line, std::u16string_view* name) {
  line = Trim(line);
  if (line.empty() || line.front() != u'[') return false;
  size_t close = line.find(u']');
  if (close == std::u16string_view::npos) close = line.size();
  *name = Trim(line.substr(1, close - 1));
  return true;
}

bool KeyOf(std::u16string_view line, std::u16string_view* key, std::u16string_view* value) {
  size_t eq = line.find(u'=');
  if (eq == std::u16string_view::npos) return false;
  *key = Trim(line.substr(0, eq));
  *value = Trim(line.substr(eq + 1));
  return true;
}

struct Position {
  size_t section = std::u16string::npos;  // line of the header
  size_t key = std::u16string::npos;      // line of the key
  size_t end = 0;                         // line after the last non-blank line of the section
};

Position Find(const Profile& profile, std::u16string_view section, std::u16string_view key) {
  Position pos;
  for (size_t i = 0; i < profile.lines.size(); ++i) {
    std::u16string_view name;
    if (SectionName(profile.lines[i], &name)) {
      if (pos.section != std::u16string::npos) break;
      if (EqualsNoCase(name, section)) {
        pos.section = i;
        pos.end = i + 1;
      }
      continue;
    }
    if (pos.section == std::u16string::npos) continue;
    if (!Trim(profile.lines[i]).empty()) pos.end = i + 1;
    std::u16string_view k, v;
    if (pos.key == std::u16string::npos && KeyOf(profile.lines[i], &k, &v) && EqualsNoCase(k, key)) {
      pos.key = i;
    }
  }
  return pos;
}

// The value of section/key, false when the file, section or key is missing.
bool Lookup(LPCWSTR section, LPCWSTR key, LPCWSTR fileName, std::u16string* value) {
  Profile profile;
  if (!LoadCached(FilePath(fileName), &profile) || !profile.exists) return false;
  Position pos = Find(profile, section, key);
  if (pos.key == std::u16string::npos) return false;
  std::u16string_view k, v;
  KeyOf(profile.lines[pos.key], &k, &v);
  *value = std::u16string(v);
  return true;
}

}  // namespace

UINT GetPrivateProfileIntW(LPCWSTR lpAppName, LPCWSTR lpKeyName, INT nDefault, LPCWSTR lpFileName) {
  if (!lpAppName || !lpKeyName || !lpFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return static_cast<UINT>(nDefault);
  }
  std::u16string value;
  if (!Lookup(lpAppName, lpKeyName, lpFileName, &value)) return static_cast<UINT>(nDefault);
  UINT number = 0;
  for (char16_t c : value) {
    if (c < u'0' || c > u'9') break;
    number = number * 10 + static_cast<UINT>(c - u'0');
  }
  return number;
}

DWORD GetPrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpDefault,
                               LPWSTR lpReturnedString, DWORD nSize, LPCWSTR lpFileName) {
  if (!lpReturnedString || nSize == 0) return 0;
  std::u16string value;
  if (!lpAppName || !lpKeyName || !lpFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    value = lpDefault ? lpDefault : u"";
  } else if (!Lookup(lpAppName, lpKeyName, lpFileName, &value)) {
    value = lpDefault ? lpDefault : u"";
  }
  size_t n = std::min<size_t>(value.size(), nSize - 1);
  value.copy(lpReturnedString, n);
  lpReturnedString[n] = 0;
  return static_cast<DWORD>(n);
}

BOOL WritePrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpString,
                                LPCWSTR lpFileName) {
  if (!lpAppName || !lpKeyName || !lpString || !lpFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::u16string path = FilePath(lpFileName);
  Profile profile;
  if (!Load(path, &profile)) return FALSE;
  // Drop the empty text after the last line end, so new lines follow the last line.
  if (!profile.lines.empty() && profile.lines.back().empty()) profile.lines.pop_back();
  Position pos = Find(profile, lpAppName, lpKeyName);
  if (pos.key != std::u16string::npos) {
    std::u16string_view k, v;
    KeyOf(profile.lines[pos.key], &k, &v);
    profile.lines[pos.key] = std::u16string(k) + u"=" + lpString;
  } else if (pos.section != std::u16string::npos) {
    profile.lines.insert(profile.lines.begin() + static_cast<std::ptrdiff_t>(pos.end),
                         std::u16string(lpKeyName) + u"=" + lpString);
  } else {
    profile.lines.push_back(u"[" + std::u16string(lpAppName) + u"]");
    profile.lines.push_back(std::u16string(lpKeyName) + u"=" + lpString);
  }
  std::u16string text;
  for (const auto& line : profile.lines) text += line + u"\r\n";
  std::string bytes;
  if (profile.unicode) {
    bytes = "\xFF\xFE";
    for (char16_t c : text) {
      bytes += static_cast<char>(c & 0xFF);
      bytes += static_cast<char>(c >> 8);
    }
  } else {
    bytes = ToAnsi(text);
  }
  std::string host;
  DWORD error = 0;
  if (MapWindowsPath(path, &host, &error)) Forget(host);
  return WriteWholeFile(path, bytes) ? TRUE : FALSE;
}

}  // namespace platform
