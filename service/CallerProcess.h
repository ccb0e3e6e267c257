// The process id a client call is recorded under. A call from another process is known by the
// connection's peer credentials, so a client cannot name another process (an ended one makes the
// dead-client sweep drop the caller's scanner mid-call; a foreign one keeps a dead lock alive). A
// direct call inside this process has no peer, and its own value stands.
#pragma once

#include "platform/base.h"

platform::DWORD CallerProcessId(platform::DWORD suppliedProcessId);
