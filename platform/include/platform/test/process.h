// Test hooks of processes: the identity of this process (inherited by the processes it starts) and
// the capture of the processes it started.
#pragma once

#include <string>
#include <vector>

#include "platform/base.h"

namespace platform::test {

// Who a process runs as. A process started from Linux reads it from PLATFORM_USER_SID,
// PLATFORM_USER_NAME, PLATFORM_SESSION_ID, PLATFORM_ELEVATED and PLATFORM_ADMIN ("1" or "0");
// unset: the configured console user (kDefaultUserSid, the host user's name, the console session),
// not elevated, a member of Administrators.
struct ProcessIdentity {
  std::u16string userSid;
  std::u16string userName;
  DWORD sessionId = 0xFFFFFFFFu;  // 0xFFFFFFFF: the console session
  bool elevated = false;
  bool adminMember = true;
};

PLATFORM_API ProcessIdentity GetProcessIdentity();
// Changes this process's identity: its tokens, HKEY_CURRENT_USER, GetUserNameW, the session of its
// named objects, and what the processes it starts from now on inherit.
PLATFORM_API void SetProcessIdentity(const ProcessIdentity& identity);
// Back to the identity read at the start.
PLATFORM_API void ResetProcessIdentity();
// The user SID the tokens answer becomes invalid (revision 0) while set.
PLATFORM_API void SetTokenUserSidInvalid(bool invalid);

// A process this process started with CreateProcessW.
struct StartedProcess {
  std::u16string application;   // the Windows path of the program
  std::u16string commandLine;
  std::u16string currentDirectory;  // Windows form
  DWORD processId = 0;
};
PLATFORM_API std::vector<StartedProcess> StartedProcesses();
PLATFORM_API void ClearStartedProcesses();

}  // namespace platform::test
