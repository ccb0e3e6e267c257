// System queries and terminal sessions.
//
// Answers are configurable through platform/test/system.h. The console session and the session table
// (session id -> user name and SID) belong to the machine root, so every process of a root sees a
// change at once.
#pragma once

#include "platform/base.h"

namespace platform {

// Versions.
constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

struct OSVERSIONINFOW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
};

struct OSVERSIONINFOEXW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
};

// NT family, version 10.0 (build 19045) unless configured. dwOSVersionInfoSize must be the size of
// either structure, else FALSE and ERROR_INSUFFICIENT_BUFFER.
PLATFORM_API BOOL GetVersionExW(OSVERSIONINFOW* lpVersionInformation);
PLATFORM_API BOOL GetVersionExW(OSVERSIONINFOEXW* lpVersionInformation);

// User and computer.
constexpr DWORD UNLEN = 256;
constexpr DWORD MAX_COMPUTERNAME_LENGTH = 15;

// The calling thread's user name. *pcbBuffer: in the buffer's size in characters, out the length with
// the terminator; too small: FALSE, ERROR_INSUFFICIENT_BUFFER and the needed size. Fails as configured
// or through ShouldFail("GetUserNameW").
PLATFORM_API BOOL GetUserNameW(LPWSTR lpBuffer, DWORD* pcbBuffer);

// The computer's NetBIOS name (upper case, at most 15 characters). *nSize: in the buffer's size, out the
// length without the terminator; too small: FALSE, ERROR_BUFFER_OVERFLOW (111) and the needed size
// with the terminator. Fails through ShouldFail("GetComputerNameW").
PLATFORM_API BOOL GetComputerNameW(LPWSTR lpBuffer, DWORD* nSize);

// Locale information: only LOCALE_IGEOID of the system or user default locale, as text or (with
// LOCALE_RETURN_NUMBER) as a DWORD in the buffer. Windows contract: the characters written with the
// terminator; cchData 0 asks for the size; too small: 0 and ERROR_INSUFFICIENT_BUFFER. Unreadable (as
// configured): 0 and ERROR_INVALID_FLAGS. Other locales or types: 0 and ERROR_INVALID_PARAMETER.
using LCID = DWORD;
using LCTYPE = DWORD;
constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
constexpr LCTYPE LOCALE_IGEOID = 0x0000005B;
constexpr LCTYPE LOCALE_RETURN_NUMBER = 0x20000000;
constexpr DWORD ERROR_INVALID_FLAGS = 1004;
PLATFORM_API int GetLocaleInfoW(LCID Locale, LCTYPE LCType, LPWSTR lpLCData, int cchData);

// "C:\Windows\SysWOW64": the length without the terminator, or the needed size with it when uSize is
// too small. Fails with 0 and ERROR_CALL_NOT_IMPLEMENTED when configured so.
PLATFORM_API UINT GetSystemWow64DirectoryW(LPWSTR lpBuffer, UINT uSize);

// Sessions.
constexpr DWORD NO_CONSOLE_SESSION = 0xFFFFFFFFu;
inline HANDLE const WTS_CURRENT_SERVER_HANDLE = nullptr;

enum WTS_INFO_CLASS {
  WTSInitialProgram = 0,
  WTSApplicationName = 1,
  WTSWorkingDirectory = 2,
  WTSOEMId = 3,
  WTSSessionId = 4,
  WTSUserName = 5,
  WTSWinStationName = 6,
  WTSDomainName = 7,
};

// The session attached to the console (default 1); 0xFFFFFFFF when none is.
PLATFORM_API DWORD WTSGetActiveConsoleSessionId();

// Only WTSUserName on WTS_CURRENT_SERVER_HANDLE: *ppBuffer receives the session's user name (empty when
// the session has no user), *pBytesReturned its size in bytes with the terminator; free it with
// WTSFreeMemory. A session not in the table: FALSE and ERROR_FILE_NOT_FOUND; other classes or servers:
// FALSE and ERROR_INVALID_PARAMETER. Fails through ShouldFail("WTSQuerySessionInformationW", "<id>").
PLATFORM_API BOOL WTSQuerySessionInformationW(HANDLE hServer, DWORD SessionId, WTS_INFO_CLASS WTSInfoClass,
                                              LPWSTR* ppBuffer, DWORD* pBytesReturned);
PLATFORM_API void WTSFreeMemory(LPVOID pMemory);

}  // namespace platform
