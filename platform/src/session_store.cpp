/*
 * Keeps the console session and the session table in a text file under the machine root. A read
 * parses the whole file, or gives the defaults when it cannot be opened. A write puts the whole
 * state into a temporary file and renames it over the old one, so a reader finds either the old
 * table or the new one. Nothing is cached between calls.
 */
#include "session_store.h"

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
namespace {

std::string StatePath() { return MachineRootHostPath() + "/sessions"; }

// Ten characters are enough for 4294967295 and too few to overflow the 64-bit parse, so the range
// check sees the true value: 4294967296 is refused. The output is untouched on failure.
bool ParseId(const std::string& text, DWORD* id) {
  if (text.empty() || text.size() > 10) return false;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  if (*end != '\0' || v > 0xFFFFFFFFull) return false;
  *id = static_cast<DWORD>(v);
  return true;
}

// Tabs and line ends would break the line format; names never hold them.
std::string Clean(std::u16string_view text) {
  std::string s = ToUtf8(text);
  for (char& c : s)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return s;
}

}  // namespace

// Tries the account entry of the effective user, then USER, then a fixed name. Empty names count
// as missing, so the result is never taken from an empty entry.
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

// Lines: "console\t<id>" and "session\t<id>\t<sid>\t<user>". Malformed lines are skipped.
SessionState ReadSessionState() {
  std::ifstream in(StatePath());
  if (!in) return DefaultSessionState();
  SessionState s;
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::stringstream ss(line);
    std::string field;
    while (std::getline(ss, field, '\t')) fields.push_back(field);
    // getline yields no last field after a trailing tab. The line of a session without a user ends
    // that way and would give three fields; this adds the empty fourth.
    if (line.size() && line.back() == '\t') fields.emplace_back();
    DWORD id = 0;
    if (fields.size() == 2 && fields[0] == "console" && ParseId(fields[1], &id)) {
      s.consoleSession = id;
    } else if (fields.size() == 4 && fields[0] == "session" && ParseId(fields[1], &id)) {
      s.sessions.push_back({id, FromUtf8(fields[3]), FromUtf8(fields[2])});
    }
  }
  return s;
}

bool WriteSessionState(const SessionState& state) {
  std::string path = StatePath();
  static std::atomic<unsigned> counter{0};
  // The process id separates processes and the counter separates calls within one. Staying beside
  // the target keeps the rename on one file system.
  std::string temp = path + ".tmp." + std::to_string(getpid()) + "." + std::to_string(counter++);
  {
    std::ofstream out(temp, std::ios::trunc);
    if (!out) return false;
    out << "console\t" << state.consoleSession << "\n";
    for (const auto& e : state.sessions)
      out << "session\t" << e.id << "\t" << Clean(e.userSid) << "\t" << Clean(e.userName) << "\n";
    // Write errors must show up here, before the rename replaces the good file.
    if (!out.flush()) return false;
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace platform::sessions
