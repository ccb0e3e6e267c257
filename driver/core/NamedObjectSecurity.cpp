/*
 * Builds a DACL with three allow entries, packs it into one self-relative descriptor and points
 * the security attributes at it. The constructor does all the work, and Attributes() hands out a
 * pointer into the object, which must therefore outlive its use.
 */
#include "NamedObjectSecurity.h"

#include "platform/security.h"

using namespace platform;

namespace {

constexpr DWORD kEveryoneAccess = SYNCHRONIZE | EVENT_MODIFY_STATE;
constexpr DWORD kFullAccess = EVENT_ALL_ACCESS;  // the same mask as SEMAPHORE_ALL_ACCESS

UniqueSid NewSid(const SID_IDENTIFIER_AUTHORITY& authority, BYTE count, DWORD sub0, DWORD sub1 = 0) {
  PSID sid = nullptr;
  AllocateAndInitializeSid(&authority, count, sub0, sub1, 0, 0, 0, 0, 0, 0, &sid);
  return UniqueSid(sid);
}

}  // namespace

CNamedObjectSecurity::CNamedObjectSecurity() {
  const UniqueSid everyone = NewSid(SECURITY_WORLD_SID_AUTHORITY, 1, SECURITY_WORLD_RID);
  const UniqueSid system = NewSid(SECURITY_NT_AUTHORITY, 1, SECURITY_LOCAL_SYSTEM_RID);
  const UniqueSid admins = NewSid(SECURITY_NT_AUTHORITY, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS);

  // The DACL sized to its three entries exactly, so nothing but the entries follows its header.
  constexpr DWORD kAceHeader = sizeof(ACE_HEADER) + sizeof(ACCESS_MASK);
  // With SIDs of 12, 12 and 16 bytes, this is 8 for the ACL header, 3 * 8 for the entry headers
  // and 40 for the SIDs: 72 bytes.
  const DWORD aclSize = sizeof(ACL) + 3 * kAceHeader + GetLengthSid(everyone.get()) + GetLengthSid(system.get()) +
                        GetLengthSid(admins.get());
  std::vector<BYTE> acl(aclSize);
  PACL dacl = reinterpret_cast<PACL>(acl.data());
  InitializeAcl(dacl, aclSize, ACL_REVISION);
  AddAccessAllowedAce(dacl, ACL_REVISION, kEveryoneAccess, everyone.get());
  AddAccessAllowedAce(dacl, ACL_REVISION, kFullAccess, system.get());
  AddAccessAllowedAce(dacl, ACL_REVISION, kFullAccess, admins.get());

  SECURITY_DESCRIPTOR absolute{};
  InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION);
  SetSecurityDescriptorDacl(&absolute, TRUE, dacl, FALSE);
  DWORD length = 0;
  // The call without a buffer only yields the length needed.
  MakeSelfRelativeSD(&absolute, nullptr, &length);
  m_Descriptor.resize(length);
  // The absolute descriptor points into the local acl; this copy holds the DACL itself and
  // outlives the constructor.
  MakeSelfRelativeSD(&absolute, m_Descriptor.data(), &length);

  m_Attributes.nLength = sizeof(SECURITY_ATTRIBUTES);
  m_Attributes.lpSecurityDescriptor = m_Descriptor.data();
  m_Attributes.bInheritHandle = TRUE;
}
