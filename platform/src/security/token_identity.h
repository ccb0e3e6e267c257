// The identity of this process (private to libplatform): who its tokens say it is, and what the
// processes it starts inherit.
#pragma once

#include <string>
#include <vector>

#include "platform/test/process.h"

namespace platform::detail {

test::ProcessIdentity CurrentIdentity();
// The identity of a service started by the service manager.
test::ProcessIdentity LocalSystemIdentity();
// "NAME=value" entries that hand `identity` to a child (session: the given one).
std::vector<std::string> IdentityEnvironment(const test::ProcessIdentity& identity, DWORD session);
// The Linux variables the platform sets for its children; a child's environment drops the
// parent's values of them.
bool IsPlatformChildVariable(std::string_view entry);
// Bumped whenever the identity changes, so the process token follows.
unsigned IdentityGeneration();
bool TokenUserSidInvalid();

}  // namespace platform::detail
