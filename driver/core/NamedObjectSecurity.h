// Security attributes of the named objects the driver shares with every user's processes: a
// self-relative descriptor whose DACL lets everyone open, wait on and signal the object
// (synchronise and modify-state access) and gives the system and the administrators full access.
// The handle is inheritable.
#pragma once

#include <vector>

#include "platform/sync.h"

// The event-log source under which the driver names an account that made one of its shared names
// before it (common/SharedObjectOwner.h).
inline constexpr char16_t kDriverEventSource[] = u"TT35LD";

class CNamedObjectSecurity {
 public:
  CNamedObjectSecurity();
  CNamedObjectSecurity(const CNamedObjectSecurity&) = delete;
  CNamedObjectSecurity& operator=(const CNamedObjectSecurity&) = delete;

  platform::SECURITY_ATTRIBUTES* Attributes() { return &m_Attributes; }
  // The descriptor in its self-relative binary form.
  const std::vector<platform::BYTE>& Descriptor() const { return m_Descriptor; }

 private:
  std::vector<platform::BYTE> m_Descriptor;
  platform::SECURITY_ATTRIBUTES m_Attributes{};
};
