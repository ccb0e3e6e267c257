// Linux accounts as the platform sees them, shared by platformd and libplatform: the effective
// user of a running process as the kernel reports it (SO_PEERCRED gives the same one), and the SID
// of an account that does not administer the root.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace platformd {

// The Unix-user authority and the uid.
inline std::string AccountSidText(std::uint32_t uid) { return "S-1-22-1-" + std::to_string(uid); }

// False when the process is gone or its status cannot be read.
inline bool ProcessEffectiveUid(std::uint32_t pid, std::uint32_t* uid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/status";
  std::FILE* f = std::fopen(path.c_str(), "re");
  if (!f) return false;
  char line[256];
  bool found = false;
  while (!found && std::fgets(line, sizeof line, f)) {
    unsigned real = 0, effective = 0;
    if (std::strncmp(line, "Uid:", 4) == 0 && std::sscanf(line + 4, "%u %u", &real, &effective) == 2) {
      *uid = effective;
      found = true;
    }
  }
  std::fclose(f);
  return found;
}

}  // namespace platformd
