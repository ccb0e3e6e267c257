/*
 * Creates a named event with an access list built on the stack and passes the handle through
 * TakeSharedObject. Three SIDs are allocated, an ACL entry is added for each, and the descriptor
 * is used only if every step worked. When the name already exists, CreateEventW opens that event
 * and ignores both the descriptor and manualReset.
 */
#include "SharedEvent.h"

#include "common/SharedObjectOwner.h"
#include "platform/named.h"
#include "platform/security.h"
#include "platform/sync.h"

using namespace platform;

HANDLE CreateSharedEvent(BOOL manualReset, LPCWSTR name, const char16_t* what) {
  UniqueSid everyone, system, admins;
  PSID sid = nullptr;
  if (AllocateAndInitializeSid(&SECURITY_WORLD_SID_AUTHORITY, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &sid))
    everyone.reset(sid);
  if (AllocateAndInitializeSid(&SECURITY_NT_AUTHORITY, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &sid))
    system.reset(sid);
  if (AllocateAndInitializeSid(&SECURITY_NT_AUTHORITY, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0,
                               0, 0, 0, 0, &sid))
    admins.reset(sid);
  SECURITY_DESCRIPTOR sd{};
  alignas(4) BYTE aclBuffer[256] = {};
  auto* acl = reinterpret_cast<PACL>(aclBuffer);
  // The chain stops at the first failure, so no entry is added for a SID that was not allocated.
  const bool built = everyone && system && admins && InitializeAcl(acl, sizeof aclBuffer, ACL_REVISION) &&
                     AddAccessAllowedAce(acl, ACL_REVISION, SYNCHRONIZE | EVENT_MODIFY_STATE, everyone.get()) &&
                     AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, system.get()) &&
                     AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, admins.get()) &&
                     InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) &&
                     SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE);
  // sd points at aclBuffer rather than copying it, so both must live until CreateEventW returns.
  SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), built ? &sd : nullptr, TRUE};
  // Everyone may wait on and signal the event, as its clients must; but one another account made
  // first would be that account's to hold set or reset.
  return common::TakeSharedObject(CreateEventW(&sa, manualReset, FALSE, name), what, name, u"TT35HS");
}
