// The identity of the process: read from the environment its launcher set, changed by tests.
#include "token_identity.h"

#include <cstdlib>
#include <mutex>
#include <optional>

#include "daemon_client.h"
#include "impersonation_internal.h"
#include "platform/registry.h"
#include "platform/system.h"
#include "platform/test/daemon.h"
#include "platform/test/system.h"
#include "platform/text.h"

namespace platform {
namespace detail {
namespace {

// Keeps one process-wide identity, filled from the environment on first use and replaceable
// through the test functions. The first identity is remembered so that a reset can restore it, and
// each replacement raises a generation number that tells the token code to rebuild its cached
// token. One mutex guards all of this state, and calls into other modules are made after it is
// released.
struct IdentityState {
  std::mutex lock;
  std::optional<test::ProcessIdentity> initial;
  std::optional<test::ProcessIdentity> current;
  unsigned generation = 1;
  bool sidInvalid = false;
};

IdentityState& State() {
  static IdentityState* state = new IdentityState;  // used from threads at exit
  return *state;
}

bool Flag(const char* name, bool fallback) {
  const char* text = std::getenv(name);
  // An unset or empty variable gives the fallback. Otherwise only a leading '1' is true, so "true"
  // counts as false.
  if (!text || !*text) return fallback;
  return text[0] == '1';
}

DWORD SessionVariable() {
  const char* text = std::getenv("PLATFORM_SESSION_ID");
  if (!text || !*text) return 0xFFFFFFFFu;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text, &end, 10);
  // 0xFFFFFFFF means no session is known. Trailing characters as in "3x", and values too large for
  // the range, end up there too.
  return (*end == '\0' && v < 0xFFFFFFFFull) ? static_cast<DWORD>(v) : 0xFFFFFFFFu;
}

std::u16string UserNameAnswer() {
  WCHAR name[UNLEN + 1];
  DWORD size = UNLEN + 1;
  // On success the size includes the terminator, which is dropped here.
  if (GetUserNameW(name, &size) && size > 0) return std::u16string(name, size - 1);
  return u"user";
}

test::ProcessIdentity FromEnvironment() {
  test::ProcessIdentity id;
  id.userSid = CurrentUserSid();
  id.userName = UserNameAnswer();
  id.sessionId = SessionVariable();
  id.elevated = Flag("PLATFORM_ELEVATED", false);
  id.adminMember = Flag("PLATFORM_ADMIN", true);
  return id;
}

}  // namespace

test::ProcessIdentity CurrentIdentity() {
  IdentityState& s = State();
  {
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.current) return *s.current;
  }
  test::ProcessIdentity id = FromEnvironment();  // outside the lock: it asks the registry
  std::lock_guard<std::mutex> guard(s.lock);
  // Another thread may have filled the state while the lock was free. The first stored value wins,
  // and this thread returns it instead of its own.
  if (!s.initial) s.initial = id;
  if (!s.current) s.current = id;
  return *s.current;
}

test::ProcessIdentity LocalSystemIdentity() {
  test::ProcessIdentity id;
  id.userSid = u"S-1-5-18";
  id.userName = u"SYSTEM";
  id.sessionId = 0;
  id.elevated = true;
  id.adminMember = true;
  return id;
}

std::vector<std::string> IdentityEnvironment(const test::ProcessIdentity& identity, DWORD session) {
  std::vector<std::string> env;
  env.push_back("PLATFORM_USER_SID=" + ToUtf8(identity.userSid));
  env.push_back("PLATFORM_USER_NAME=" + ToUtf8(identity.userName));
  // An unknown session is left out, so the child's SessionVariable also finds none.
  if (session != 0xFFFFFFFFu) env.push_back("PLATFORM_SESSION_ID=" + std::to_string(session));
  env.push_back(std::string("PLATFORM_ELEVATED=") + (identity.elevated ? "1" : "0"));
  env.push_back(std::string("PLATFORM_ADMIN=") + (identity.adminMember ? "1" : "0"));
  return env;
}

bool IsPlatformChildVariable(std::string_view entry) {
  static const char* const kNames[] = {
      "PLATFORM_USER_SID",     "PLATFORM_USER_NAME", "PLATFORM_SESSION_ID",  "PLATFORM_ELEVATED",
      "PLATFORM_ADMIN",        "PLATFORM_WINENV",    "PLATFORM_COMMAND_LINE", "PLATFORM_SERVICE_NAME",
      "PLATFORM_TIME_SCALE",   "PLATFORM_ROOT",
  };
  for (const char* name : kNames) {
    std::string_view n(name);
    // The '=' must follow the name directly: PLATFORM_ROOT=/x matches, PLATFORM_ROOTS=1 does not.
    if (entry.size() > n.size() && entry.substr(0, n.size()) == n && entry[n.size()] == '=') return true;
  }
  return false;
}

unsigned IdentityGeneration() {
  IdentityState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.generation;
}

bool TokenUserSidInvalid() {
  IdentityState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.sidInvalid;
}

}  // namespace detail

namespace test {

ProcessIdentity GetProcessIdentity() { return detail::CurrentIdentity(); }

void SetProcessIdentity(const ProcessIdentity& identity) {
  detail::CurrentIdentity();  // the initial one is kept for ResetProcessIdentity
  {
    detail::IdentityState& s = detail::State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.current = identity;
    // Raised under the same lock as the identity, so whoever sees the new number also finds the
    // new identity.
    ++s.generation;
  }
  // Empty fields are not passed on, so the system's current SID or user name stays in force.
  if (!identity.userSid.empty()) {
    detail::SetCurrentUserSid(identity.userSid);
    detail::AnnounceUserSid(identity.userSid);
  }
  if (!identity.userName.empty()) SetUserName(identity.userName);
  if (identity.sessionId != 0xFFFFFFFFu) SetProcessSession(identity.sessionId);
}

void ResetProcessIdentity() {
  std::optional<ProcessIdentity> initial;
  {
    detail::IdentityState& s = detail::State();
    std::lock_guard<std::mutex> guard(s.lock);
    // Copied out because SetProcessIdentity takes the same non-recursive lock. If no identity was
    // ever read, there is nothing to restore.
    initial = s.initial;
    s.sidInvalid = false;
  }
  if (initial) SetProcessIdentity(*initial);
}

void SetTokenUserSidInvalid(bool invalid) {
  detail::IdentityState& s = detail::State();
  std::lock_guard<std::mutex> guard(s.lock);
  // The generation stays as it is: the flag is read at each user query, so it also affects tokens
  // already open.
  s.sidInvalid = invalid;
}

}  // namespace test
}  // namespace platform
