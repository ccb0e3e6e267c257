// Test hooks of the system queries and sessions.
//
// Version, computer, user, geo id and the SysWOW64 failure are answers of this process. The console
// session and the session table are kept under the machine root and seen by every process of it.
#pragma once

#include <string>

#include "platform/base.h"

namespace platform::test {

PLATFORM_API void SetWindowsVersion(DWORD major, DWORD minor, DWORD build = 19045);
// Kept upper-cased and cut to 15 characters.
PLATFORM_API void SetComputerName(std::u16string_view name);
// The answer of GetUserNameW (default: the host user's login name).
PLATFORM_API void SetUserName(std::u16string_view name);
// GetUserNameW fails with ERROR_ACCESS_DENIED while set.
PLATFORM_API void SetUserNameFails(bool fails);
// The geographic id of the default locales (default 244).
PLATFORM_API void SetGeoId(DWORD geoId);
// LOCALE_IGEOID cannot be read while set.
PLATFORM_API void SetGeoIdUnreadable(bool unreadable);
// GetSystemWow64DirectoryW fails with ERROR_CALL_NOT_IMPLEMENTED while set.
PLATFORM_API void SetWow64DirectoryFails(bool fails);
// All of the above back to their defaults.
PLATFORM_API void ResetSystemAnswers();

// The console session of the current machine root (NO_CONSOLE_SESSION for none).
PLATFORM_API void SetConsoleSession(DWORD sessionId);
// Adds or replaces a session of the table (an empty user name: a session without a user).
PLATFORM_API void SetSession(DWORD sessionId, std::u16string_view userName, std::u16string_view userSid);
PLATFORM_API void RemoveSession(DWORD sessionId);
// The user name and SID the table holds for a session; false when the session is not in it.
PLATFORM_API bool GetSession(DWORD sessionId, std::u16string* userName, std::u16string* userSid);

}  // namespace platform::test
