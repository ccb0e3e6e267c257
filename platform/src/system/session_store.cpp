#include "session_store.h"

#include "daemon_client.h"

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/paths.h"
#include "platform/text.h"

namespace platform::sessions {

std::u16string HostUserName() {
  // Looked up once a user: every session query names it, and each lookup reads the account files.
  static std::mutex lock;
  static uid_t known = static_cast<uid_t>(-1);
  static std::u16string name;
  const uid_t uid = geteuid();
  std::lock_guard<std::mutex> guard(lock);
  if (known == uid && !name.empty()) return name;
  if (passwd* pw = getpwuid(uid); pw && pw->pw_name && *pw->pw_name) name = FromUtf8(pw->pw_name);
  else if (const char* user = std::getenv("USER"); user && *user) name = FromUtf8(user);
  else name = u"user";
  known = uid;
  return name;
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
