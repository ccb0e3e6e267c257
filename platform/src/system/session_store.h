// The console session and the session table of the machine root.
//
// Every process of a root must see a change at once: the state is kept by the root's platformd;
// ReadSessionState and WriteSessionState are the only functions that know where it lives.
#pragma once

#include <string>
#include <vector>

#include "platform/base.h"

namespace platform::sessions {

struct SessionEntry {
  DWORD id = 0;
  std::u16string userName;  // empty: no user logged on
  std::u16string userSid;
};

struct SessionState {
  DWORD consoleSession = 1;
  std::vector<SessionEntry> sessions;
};

// The defaults when the root has no state yet: console session 1; session 0 without a user, session 1
// with the host user.
SessionState DefaultSessionState();

SessionState ReadSessionState();
bool WriteSessionState(const SessionState& state);

// The host user's login name (the default user of session 1 and of GetUserNameW).
std::u16string HostUserName();

}  // namespace platform::sessions
