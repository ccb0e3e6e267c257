// Security identifiers, access-control lists and security descriptors.
//
// Descriptors are built in the absolute form and turned into the binary self-relative form that is
// stored in the registry ("LaunchPermission") and handed to named objects (which record it). The
// binary layouts are the system's own: a SID is revision 1, a sub-authority count, a 6-byte
// big-endian identifier authority and little-endian 32-bit sub-authorities; an ACL is an 8-byte
// header followed by its entries; the self-relative descriptor is a 20-byte header whose offsets
// point at the owner, group and DACL behind it. Only access-allowed entries and the owner, group and
// DACL parts exist here; a SACL is refused.
#pragma once

#include <memory>

#include "platform/base.h"
#include "platform/sync.h"

namespace platform {

using PSID = void*;
using PSECURITY_DESCRIPTOR = void*;
using ACCESS_MASK = DWORD;
using SECURITY_DESCRIPTOR_CONTROL = WORD;

struct SID_IDENTIFIER_AUTHORITY {
  BYTE Value[6];
};

inline constexpr SID_IDENTIFIER_AUTHORITY SECURITY_WORLD_SID_AUTHORITY{{0, 0, 0, 0, 0, 1}};
inline constexpr SID_IDENTIFIER_AUTHORITY SECURITY_NT_AUTHORITY{{0, 0, 0, 0, 0, 5}};

constexpr DWORD SECURITY_WORLD_RID = 0;
constexpr DWORD SECURITY_LOCAL_SYSTEM_RID = 18;
constexpr DWORD SECURITY_BUILTIN_DOMAIN_RID = 32;
constexpr DWORD DOMAIN_ALIAS_RID_ADMINS = 544;

constexpr BYTE SID_REVISION = 1;
constexpr BYTE SID_MAX_SUB_AUTHORITIES = 15;

struct ACL {
  BYTE AclRevision;
  BYTE Sbz1;
  WORD AclSize;
  WORD AceCount;
  WORD Sbz2;
};
using PACL = ACL*;
static_assert(sizeof(ACL) == 8);

struct ACE_HEADER {
  BYTE AceType;
  BYTE AceFlags;
  WORD AceSize;
};

// An access-allowed entry: the header, the mask, then the SID from SidStart on.
struct ACCESS_ALLOWED_ACE {
  ACE_HEADER Header;
  ACCESS_MASK Mask;
  DWORD SidStart;
};
static_assert(sizeof(ACCESS_ALLOWED_ACE) == 12);

constexpr DWORD ACL_REVISION = 2;
constexpr BYTE ACCESS_ALLOWED_ACE_TYPE = 0;

// The absolute form: the parts are pointers owned by the caller.
struct SECURITY_DESCRIPTOR {
  BYTE Revision;
  BYTE Sbz1;
  SECURITY_DESCRIPTOR_CONTROL Control;
  PSID Owner;
  PSID Group;
  PACL Sacl;
  PACL Dacl;
};
constexpr DWORD SECURITY_DESCRIPTOR_MIN_LENGTH = sizeof(SECURITY_DESCRIPTOR);
constexpr DWORD SECURITY_DESCRIPTOR_REVISION = 1;
// Header of the self-relative form.
constexpr DWORD SECURITY_DESCRIPTOR_RELATIVE_SIZE = 20;

constexpr SECURITY_DESCRIPTOR_CONTROL SE_OWNER_DEFAULTED = 0x0001;
constexpr SECURITY_DESCRIPTOR_CONTROL SE_GROUP_DEFAULTED = 0x0002;
constexpr SECURITY_DESCRIPTOR_CONTROL SE_DACL_PRESENT = 0x0004;
constexpr SECURITY_DESCRIPTOR_CONTROL SE_DACL_DEFAULTED = 0x0008;
constexpr SECURITY_DESCRIPTOR_CONTROL SE_SELF_RELATIVE = 0x8000;

// Access rights of descriptors beside the standard ones (SYNCHRONIZE in sync.h, DELETE ... in
// registry.h).
constexpr ACCESS_MASK GENERIC_ALL = 0x10000000u;
constexpr ACCESS_MASK COM_RIGHTS_EXECUTE = 1;

constexpr DWORD ERROR_INVALID_ACL = 1336;
constexpr DWORD ERROR_INVALID_SID = 1337;
constexpr DWORD ERROR_INVALID_SECURITY_DESCR = 1338;
constexpr DWORD ERROR_BAD_DESCRIPTOR_FORMAT = 1361;
constexpr DWORD ERROR_UNKNOWN_REVISION = 1305;
constexpr DWORD ERROR_ALLOTTED_SPACE_EXCEEDED = 1344;

// A SID of 1 to 8 sub-authorities (the unused ones are ignored); free it with FreeSid. A count
// outside 1-8: FALSE and ERROR_INVALID_PARAMETER.
PLATFORM_API BOOL AllocateAndInitializeSid(const SID_IDENTIFIER_AUTHORITY* authority, BYTE subAuthorityCount,
                                           DWORD sub0, DWORD sub1, DWORD sub2, DWORD sub3, DWORD sub4,
                                           DWORD sub5, DWORD sub6, DWORD sub7, PSID* sid);
// Answers NULL.
PLATFORM_API PSID FreeSid(PSID sid);
// Revision 1 and at most 15 sub-authorities.
PLATFORM_API BOOL IsValidSid(PSID sid);
// 8 + 4 × the sub-authority count; 0 (ERROR_INVALID_SID) for an invalid SID.
PLATFORM_API DWORD GetLengthSid(PSID sid);
PLATFORM_API BOOL CopySid(DWORD destinationLength, PSID destination, PSID source);
PLATFORM_API BOOL EqualSid(PSID a, PSID b);

// An empty ACL of `length` bytes (at least 8, a multiple of 4, at most 65532); revision 2 only.
PLATFORM_API BOOL InitializeAcl(PACL acl, DWORD length, DWORD revision);
// Appends an access-allowed entry (8 + the SID's length bytes) behind the existing ones; no room:
// FALSE and ERROR_ALLOTTED_SPACE_EXCEEDED.
PLATFORM_API BOOL AddAccessAllowedAce(PACL acl, DWORD revision, ACCESS_MASK mask, PSID sid);
// Header fields consistent and every entry inside the size.
PLATFORM_API BOOL IsValidAcl(PACL acl);

// An absolute descriptor without parts; revision 1 only (else ERROR_UNKNOWN_REVISION).
PLATFORM_API BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, DWORD revision);
// The setters keep the caller's pointers; they take an absolute descriptor only (a self-relative
// one: ERROR_INVALID_SECURITY_DESCR).
PLATFORM_API BOOL SetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR descriptor, PSID owner, BOOL defaulted);
PLATFORM_API BOOL SetSecurityDescriptorGroup(PSECURITY_DESCRIPTOR descriptor, PSID group, BOOL defaulted);
PLATFORM_API BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL daclPresent, PACL dacl,
                                            BOOL daclDefaulted);
// Either form. A self-relative descriptor's offsets are trusted as the system's call trusts them;
// bytes from outside go through IsValidSecurityDescriptorBytes.
PLATFORM_API BOOL IsValidSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor);
// The bytes the descriptor takes in self-relative form (the header plus its parts); 0 when invalid.
PLATFORM_API DWORD GetSecurityDescriptorLength(PSECURITY_DESCRIPTOR descriptor);
// The self-relative copy of an absolute descriptor. *bufferLength too small (or a null buffer):
// FALSE, ERROR_INSUFFICIENT_BUFFER (122) and *bufferLength = the size needed.
PLATFORM_API BOOL MakeSelfRelativeSD(PSECURITY_DESCRIPTOR absolute, PSECURITY_DESCRIPTOR selfRelative,
                                     DWORD* bufferLength);

// A self-relative descriptor read from outside (registry, a peer): every offset and part is
// checked against the `length` bytes present.
PLATFORM_API bool IsValidSecurityDescriptorBytes(const void* data, size_t length);

// Who made a kernel object. SE_KERNEL_OBJECT and OWNER_SECURITY_INFORMATION only, of an event or a
// semaphore (else ERROR_INVALID_PARAMETER, ERROR_INVALID_HANDLE); *owner points into *descriptor,
// which is freed with LocalFree. The owner is the account whose process made the object: the
// Administrators (S-1-5-32-544) for the accounts that administer the root, else the account's own
// S-1-22-1-<uid>, whatever identity its process announces. Answers a Win32 error, 0 on success.
enum SE_OBJECT_TYPE { SE_UNKNOWN_OBJECT_TYPE = 0, SE_KERNEL_OBJECT = 6 };
using SECURITY_INFORMATION = DWORD;
constexpr SECURITY_INFORMATION OWNER_SECURITY_INFORMATION = 1;
PLATFORM_API DWORD GetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE type, SECURITY_INFORMATION what, PSID* owner,
                                   PSID* group, PACL* dacl, PACL* sacl, PSECURITY_DESCRIPTOR* descriptor);

// The account name and authority of a SID: LocalSystem ("SYSTEM", "NT AUTHORITY"), the
// Administrators ("Administrators", "BUILTIN"), a Linux account S-1-22-1-<uid> (its login name,
// "Unix User") and this process's own user; any other: FALSE and ERROR_NONE_MAPPED. systemName
// must be NULL. A buffer too small (or null): FALSE, ERROR_INSUFFICIENT_BUFFER and both lengths
// the characters needed with the terminator; else the lengths are the characters written without it.
enum SID_NAME_USE { SidTypeUser = 1, SidTypeGroup, SidTypeDomain, SidTypeAlias, SidTypeWellKnownGroup };
constexpr DWORD ERROR_NONE_MAPPED = 1332;
PLATFORM_API BOOL LookupAccountSidW(LPCWSTR systemName, PSID sid, LPWSTR name, DWORD* nameLength, LPWSTR domain,
                                    DWORD* domainLength, SID_NAME_USE* use);

// Owner of a SID from AllocateAndInitializeSid.
struct SidDeleter {
  void operator()(void* sid) const { FreeSid(sid); }
};
using UniqueSid = std::unique_ptr<void, SidDeleter>;

}  // namespace platform
