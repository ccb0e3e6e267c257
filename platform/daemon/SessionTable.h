// The console session and the session table (session id -> user name and SID).
#pragma once

#include <cstdint>
#include <vector>

#include "messages.h"

namespace platformd {

using SessionEntry = wire::SessionEntry;  // id, user name, user SID

// Until a client writes the table (`known` false), clients use their defaults; the console
// session is 1 until set.
struct SessionTable {
  bool known = false;
  std::uint32_t console = 1;
  std::vector<SessionEntry> sessions;
};

}  // namespace platformd
