// Temporary folders of a test, for sockets, state files and copies: made fresh under /tmp and
// removed with what they hold at the end.
#pragma once

#include <string>

namespace testsupport {

// A fresh folder "/tmp/<prefix>-XXXXXX"; "" when it cannot be made.
std::string MakeTempFolder(const std::string& prefix);
// Removes a folder and what it holds (nothing when it is gone already).
void RemoveFolder(const std::string& folder);

}  // namespace testsupport
