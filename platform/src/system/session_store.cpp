#include "session_store.h"

#include "daemon_client.h"

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/paths.h"
#include "platform/text.h"

namespace platform::sessions {

std::u16string HostUserName() {
  if (passwd* pw = getpwuid(geteuid()); pw && pw->pw_name && *pw->pw_name) return FromUtf8(pw->pw_name);
  if (const char* user = std::getenv("USER"); user && *user) return FromUtf8(user);
  return u"user";
}

SessionState DefaultSessionState() {
  SessionState s;
  s.consoleSession = 1;
  s.sessions.push_back({0, u"", u"S-1-5-18"});
  s.sessions.push_back({1, HostUserName(), u"S-1-5-21-1000-1000-1000-1001"});
  return s;
}

// Kept by platformd, so that every process of the root sees a change at once.
SessionState ReadSessionState() { return detail::ReadDaemonSessions(); }

bool WriteSessionState(const SessionState& state) { return detail::WriteDaemonSessions(state); }

}  // namespace platform::sessions
