// System queries: version, user and computer names, the geographic id and the SysWOW64 folder.

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include "platform/faults.h"
#include "platform/paths.h"
#include "platform/system.h"
#include "platform/test/system.h"
#include "platform/text.h"
#include "session_store.h"

namespace platform {
namespace {

constexpr DWORD kDefaultGeoId = 244;

// What the queries answer, as tests may change it. An empty optional means the real host is asked;
// the flags force a failure.
struct SystemAnswers {
  DWORD major = 10, minor = 0, build = 19045;
  std::optional<std::u16string> computerName;
  std::optional<std::u16string> userName;
  bool userNameFails = false;
  DWORD geoId = kDefaultGeoId;
  bool geoIdUnreadable = false;
  bool wow64Fails = false;
};

// Guards everything reached through Answers(), which does not lock by itself. Callers hold it for
// as long as they use the reference.
std::mutex g_lock;
SystemAnswers& Answers() {
  static SystemAnswers* answers = new SystemAnswers;  // never destroyed: read from exit paths
  return *answers;
}

// Cuts the name to MAX_COMPUTERNAME_LENGTH, which is 15, and raises ASCII letters:
// "build-server-number-7" becomes "BUILD-SERVER-NU".
std::u16string ComputerNameFrom(std::u16string_view name) {
  std::u16string out;
  for (char16_t c : name) {
    if (out.size() == MAX_COMPUTERNAME_LENGTH) break;
    out.push_back(c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c);
  }
  return out;
}

std::u16string HostComputerName() {
  char host[256] = {};
  // One byte less than the buffer is offered, so the last zero stays and the string ends even if
  // the name was cut.
  if (gethostname(host, sizeof host - 1) != 0 || !host[0]) return u"TT35HOST";
  std::string h(host);
  // Only the part before the first dot counts: "host7.lan" becomes "HOST7".
  if (size_t dot = h.find('.'); dot != std::string::npos) h.resize(dot);
  return ComputerNameFrom(FromUtf8(h));
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

template <typename Info>
BOOL FillVersion(Info* info) {
  if (!info) return Fail(ERROR_INVALID_PARAMETER);
  // The caller's size field tells which structure it really holds, and only the two known sizes
  // are accepted.
  if (info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOW) && info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXW))
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::lock_guard<std::mutex> guard(g_lock);
  const SystemAnswers& a = Answers();
  DWORD size = info->dwOSVersionInfoSize;
  // Clears everything after the size field, up to the size the caller stated. Fields not set
  // below, such as the service pack, therefore read as zero.
  std::memset(reinterpret_cast<char*>(info) + sizeof(DWORD), 0, size - sizeof(DWORD));
  info->dwMajorVersion = a.major;
  info->dwMinorVersion = a.minor;
  info->dwBuildNumber = a.build;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  return TRUE;
}

}  // namespace

// The size field decides, not the pointer type: callers commonly pass the extended structure cast
// to the plain one. The other overload covers the reverse, so a plain structure is never written
// past its end.
BOOL GetVersionExW(OSVERSIONINFOW* lpVersionInformation) {
  if (lpVersionInformation && lpVersionInformation->dwOSVersionInfoSize == sizeof(OSVERSIONINFOEXW))
    return FillVersion(reinterpret_cast<OSVERSIONINFOEXW*>(lpVersionInformation));
  return FillVersion(lpVersionInformation);
}

BOOL GetVersionExW(OSVERSIONINFOEXW* lpVersionInformation) {
  if (lpVersionInformation && lpVersionInformation->dwOSVersionInfoSize == sizeof(OSVERSIONINFOW))
    return FillVersion(reinterpret_cast<OSVERSIONINFOW*>(lpVersionInformation));
  return FillVersion(lpVersionInformation);
}

// The count is in characters and includes the terminator, both on success and when the buffer is
// too small.
BOOL GetUserNameW(LPWSTR lpBuffer, DWORD* pcbBuffer) {
  if (!pcbBuffer) return Fail(ERROR_INVALID_PARAMETER);
  DWORD err = 0;
  if (detail::ShouldFail("GetUserNameW", u"", &err)) return Fail(err);
  std::u16string name;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    const SystemAnswers& a = Answers();
    if (a.userNameFails) return Fail(ERROR_ACCESS_DENIED);
    // A process started by the platform runs as the user its launcher handed down.
    const char* inherited = std::getenv("PLATFORM_USER_NAME");
    // A name set by a test comes first, then the inherited one if not empty, then the host user.
    name = a.userName ? *a.userName
                      : (inherited && *inherited ? FromUtf8(inherited) : sessions::HostUserName());
  }
  if (name.size() > UNLEN) name.resize(UNLEN);
  DWORD needed = static_cast<DWORD>(name.size() + 1);
  // A null buffer works as a size query, but still returns FALSE with the needed count.
  if (!lpBuffer || *pcbBuffer < needed) {
    *pcbBuffer = needed;
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(lpBuffer, name.c_str(), needed * sizeof(WCHAR));
  *pcbBuffer = needed;
  return TRUE;
}

BOOL GetComputerNameW(LPWSTR lpBuffer, DWORD* nSize) {
  if (!nSize) return Fail(ERROR_INVALID_PARAMETER);
  DWORD err = 0;
  if (detail::ShouldFail("GetComputerNameW", u"", &err)) return Fail(err);
  std::u16string name;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    const SystemAnswers& a = Answers();
    name = a.computerName ? *a.computerName : HostComputerName();
  }
  DWORD needed = static_cast<DWORD>(name.size() + 1);
  // Unlike GetUserNameW, the two outcomes count differently: for "PC1" a short buffer reports 4,
  // with the terminator, and success reports 3, without it.
  if (!lpBuffer || *nSize < needed) {
    *nSize = needed;
    return Fail(ERROR_BUFFER_OVERFLOW);
  }
  std::memcpy(lpBuffer, name.c_str(), needed * sizeof(WCHAR));
  *nSize = needed - 1;
  return TRUE;
}

// Answers only the geographic id, for the two default locales. Zero means failure; a cchData of
// zero asks for the needed size.
int GetLocaleInfoW(LCID Locale, LCTYPE LCType, LPWSTR lpLCData, int cchData) {
  bool asNumber = (LCType & LOCALE_RETURN_NUMBER) != 0;
  LCTYPE type = LCType & ~LOCALE_RETURN_NUMBER;
  if ((Locale != LOCALE_SYSTEM_DEFAULT && Locale != LOCALE_USER_DEFAULT) || type != LOCALE_IGEOID || cchData < 0 ||
      (cchData > 0 && !lpLCData)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  DWORD geo;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    if (Answers().geoIdUnreadable) {
      SetLastError(ERROR_INVALID_FLAGS);
      return 0;
    }
    geo = Answers().geoId;
  }
  if (asNumber) {
    // The number is copied as raw bytes into the character buffer, so a 4-byte DWORD takes two
    // 2-byte characters.
    constexpr int kChars = sizeof(DWORD) / sizeof(WCHAR);
    if (cchData == 0) return kChars;
    if (cchData < kChars) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    std::memcpy(lpLCData, &geo, sizeof geo);
    return kChars;
  }
  // As text the size includes the terminator: 244 needs 4 characters.
  std::u16string text = FromUtf8(std::to_string(geo));
  int needed = static_cast<int>(text.size() + 1);
  if (cchData == 0) return needed;
  if (cchData < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(lpLCData, text.c_str(), needed * sizeof(WCHAR));
  return needed;
}

// Returns the length without the terminator on success, but the needed size with it when the
// buffer is null or too small. With C:\Windows as the Windows folder the path has 19 characters,
// so it returns 19 or 20, and callers tell the cases apart by comparing with uSize.
UINT GetSystemWow64DirectoryW(LPWSTR lpBuffer, UINT uSize) {
  {
    std::lock_guard<std::mutex> guard(g_lock);
    if (Answers().wow64Fails) {
      SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
      return 0;
    }
  }
  WCHAR windows[MAX_PATH];
  UINT n = GetWindowsDirectoryW(windows, MAX_PATH);
  // A result of MAX_PATH or more means the folder did not fit, so the local buffer cannot be used.
  if (n == 0 || n >= MAX_PATH) return 0;
  std::u16string folder = std::u16string(windows, n) + u"\\SysWOW64";
  UINT needed = static_cast<UINT>(folder.size() + 1);
  if (!lpBuffer || uSize < needed) return needed;
  std::memcpy(lpBuffer, folder.c_str(), needed * sizeof(WCHAR));
  return needed - 1;
}

namespace test {

// All three numbers change under one lock, so a version query never sees a mix of old and new.
void SetWindowsVersion(DWORD major, DWORD minor, DWORD build) {
  std::lock_guard<std::mutex> guard(g_lock);
  SystemAnswers& a = Answers();
  a.major = major;
  a.minor = minor;
  a.build = build;
}

void SetComputerName(std::u16string_view name) {
  std::lock_guard<std::mutex> guard(g_lock);
  // Gets the same cut and capitals as a host name, so GetComputerNameW can rely on the length
  // limit for both sources.
  Answers().computerName = ComputerNameFrom(name);
}

void SetUserName(std::u16string_view name) {
  std::lock_guard<std::mutex> guard(g_lock);
  // Stored as given; GetUserNameW cuts it to UNLEN when it is read.
  Answers().userName = std::u16string(name);
}

void SetUserNameFails(bool fails) {
  std::lock_guard<std::mutex> guard(g_lock);
  Answers().userNameFails = fails;
}

void SetGeoId(DWORD geoId) {
  std::lock_guard<std::mutex> guard(g_lock);
  Answers().geoId = geoId;
}

// While set, this wins over any id given to SetGeoId, which is kept for later.
void SetGeoIdUnreadable(bool unreadable) {
  std::lock_guard<std::mutex> guard(g_lock);
  Answers().geoIdUnreadable = unreadable;
}

void SetWow64DirectoryFails(bool fails) {
  std::lock_guard<std::mutex> guard(g_lock);
  Answers().wow64Fails = fails;
}

void ResetSystemAnswers() {
  std::lock_guard<std::mutex> guard(g_lock);
  // Replaces all answers at once: the overridden names go back to the host's and every forced
  // failure is switched off.
  Answers() = SystemAnswers{};
}

}  // namespace test
}  // namespace platform
