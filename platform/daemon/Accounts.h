// Who a connection is, from the kernel's credentials of its peer. The superuser and the account
// that owns the machine root (the daemon's own) administer it: they can become any account anyway,
// so their processes carry the identity their launcher gave them. Every other account is only
// itself: its SID follows from its uid, and it may not change the machine's state for others.
#pragma once

#include <cstdint>
#include <string>

#include "wire.h"

namespace platformd {

// The SID of a plain account (linux_accounts.h).
std::u16string AccountSid(std::uint32_t uid);
// True for the superuser and the daemon's own account.
bool AdministersRoot(std::uint32_t uid);
// Whether a plain account may send the request at all: what a client of the services needs
// (its own objects and processes, the session table and devices read, services queried, classes
// looked up, the registry read); not what changes the machine for others (sessions, devices,
// services, published classes, test hooks, the daemon's end). `in` is the request's fields, left
// unread.
bool PlainAccountMay(wire::Op op, wire::Reader in);

}  // namespace platformd
