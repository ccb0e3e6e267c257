// What the local-server runtime tells a running call about its caller.
#pragma once

#include <string>

#include "platform/base.h"

namespace platform {

// Who made the call that runs on this thread now, as the server's side of the connection knows it:
// the process id from the connection's peer credentials (not from anything the caller wrote), the
// process's session and user SID as platformd holds them (empty when platformd does not know the
// process).
struct CallerIdentity {
  DWORD processId = 0;
  DWORD sessionId = 0;
  std::u16string userSid;
  // The server's end of the caller's connection while the call runs (-1 outside the local-server
  // runtime): what proves to platformd that this process serves that caller right now.
  int connection = -1;
};

// True inside a call that came from another apartment through the local-server runtime (nested
// calls see their own caller); false otherwise (a direct in-process call).
PLATFORM_API bool GetCallerIdentity(CallerIdentity* identity);

}  // namespace platform
