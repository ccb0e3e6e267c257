#include "NamedObjectSecurity.h"

#include <initializer_list>

using namespace platform;

namespace {

constexpr DWORD kEveryoneAccess = SYNCHRONIZE | EVENT_MODIFY_STATE;
constexpr DWORD kFullAccess = EVENT_ALL_ACCESS;  // the same mask as SEMAPHORE_ALL_ACCESS

void PutU16(std::vector<BYTE>& out, std::size_t at, WORD value) {
  out[at] = static_cast<BYTE>(value);
  out[at + 1] = static_cast<BYTE>(value >> 8);
}

void AppendU32(std::vector<BYTE>& out, DWORD value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(value >> (8 * i)));
}

// A SID of the NT or world authority with its sub-authorities.
std::vector<BYTE> Sid(BYTE authority, std::initializer_list<DWORD> subAuthorities) {
  std::vector<BYTE> sid{1, static_cast<BYTE>(subAuthorities.size()), 0, 0, 0, 0, 0, authority};
  for (DWORD sub : subAuthorities) AppendU32(sid, sub);
  return sid;
}

void AppendAllowedAce(std::vector<BYTE>& out, DWORD mask, const std::vector<BYTE>& sid) {
  const std::size_t start = out.size();
  out.insert(out.end(), {0 /* ACCESS_ALLOWED_ACE_TYPE */, 0, 0, 0});
  PutU16(out, start + 2, static_cast<WORD>(8 + sid.size()));
  AppendU32(out, mask);
  out.insert(out.end(), sid.begin(), sid.end());
}

}  // namespace

CNamedObjectSecurity::CNamedObjectSecurity() {
  // Header: revision 1, control SE_SELF_RELATIVE | SE_DACL_PRESENT, no owner, group or SACL, the
  // DACL right behind the header.
  m_Descriptor = {1, 0, 0x04, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 20, 0, 0, 0};
  const std::size_t acl = m_Descriptor.size();
  m_Descriptor.insert(m_Descriptor.end(), {2, 0, 0, 0, 3, 0, 0, 0});
  AppendAllowedAce(m_Descriptor, kEveryoneAccess, Sid(1, {0}));       // Everyone S-1-1-0
  AppendAllowedAce(m_Descriptor, kFullAccess, Sid(5, {18}));          // LocalSystem S-1-5-18
  AppendAllowedAce(m_Descriptor, kFullAccess, Sid(5, {32, 544}));     // Administrators S-1-5-32-544
  PutU16(m_Descriptor, acl + 2, static_cast<WORD>(m_Descriptor.size() - acl));

  m_Attributes.nLength = sizeof(SECURITY_ATTRIBUTES);
  m_Attributes.lpSecurityDescriptor = m_Descriptor.data();
  m_Attributes.bInheritHandle = TRUE;
}
