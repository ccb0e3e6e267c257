// The console session and the session table (session id -> user name and SID).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platformd {

struct SessionEntry {
  std::uint32_t id = 0;
  std::u16string userName;
  std::u16string userSid;
};

// Until a client writes the table (`known` false), clients use their defaults; the console
// session is 1 until set.
struct SessionTable {
  bool known = false;
  std::uint32_t console = 1;
  std::vector<SessionEntry> sessions;
};

}  // namespace platformd
