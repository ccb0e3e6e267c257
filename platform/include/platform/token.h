// Access tokens of processes and threads: their user, groups and privileges, impersonation and
// group membership.
//
// A process's token follows its identity (platform/test/process.h): the user SID, "elevated" and
// "member of Administrators". Processes started by the service manager run as LocalSystem
// (S-1-5-18), elevated. An elevated token holds the administrative privileges (SeDebugPrivilege
// among them), all disabled until adjusted; a token that is not elevated holds only the ordinary
// ones. The process token is one object per process: an adjustment through one handle shows through
// every other. A thread has a token only while it impersonates.
#pragma once

#include "platform/base.h"
#include "platform/security.h"

namespace platform {

constexpr DWORD TOKEN_ASSIGN_PRIMARY = 0x0001u;
constexpr DWORD TOKEN_DUPLICATE = 0x0002u;
constexpr DWORD TOKEN_IMPERSONATE = 0x0004u;
constexpr DWORD TOKEN_QUERY = 0x0008u;
constexpr DWORD TOKEN_QUERY_SOURCE = 0x0010u;
constexpr DWORD TOKEN_ADJUST_PRIVILEGES = 0x0020u;
constexpr DWORD TOKEN_ADJUST_GROUPS = 0x0040u;
constexpr DWORD TOKEN_ADJUST_DEFAULT = 0x0080u;
constexpr DWORD TOKEN_ADJUST_SESSIONID = 0x0100u;
constexpr DWORD TOKEN_READ = 0x00020008u;
constexpr DWORD TOKEN_ALL_ACCESS = 0x000F01FFu;

constexpr DWORD ERROR_NO_SUCH_PRIVILEGE = 1313;
constexpr DWORD ERROR_PRIVILEGE_NOT_HELD = 1314;
constexpr DWORD ERROR_BAD_TOKEN_TYPE = 1349;

// The pseudo handle of the calling thread (for OpenThreadToken); closing it does nothing.
PLATFORM_API HANDLE GetCurrentThread();

// process: GetCurrentProcess() only (else ERROR_INVALID_PARAMETER). access within
// TOKEN_ALL_ACCESS. A failure can be injected as ShouldFail("OpenProcessToken").
PLATFORM_API BOOL OpenProcessToken(HANDLE process, DWORD desiredAccess, HANDLE* token);
// thread: GetCurrentThread() only. Without impersonation: FALSE and ERROR_NO_TOKEN (1008).
// openAsSelf is accepted either way (the identity is the same).
PLATFORM_API BOOL OpenThreadToken(HANDLE thread, DWORD desiredAccess, BOOL openAsSelf, HANDLE* token);

enum SECURITY_IMPERSONATION_LEVEL {
  SecurityAnonymous = 0,
  SecurityIdentification = 1,
  SecurityImpersonation = 2,
  SecurityDelegation = 3,
};

// Gives the calling thread a copy of the process token (its privileges adjusted separately from
// then on). Only SecurityImpersonation (else ERROR_INVALID_PARAMETER). Injectable:
// ShouldFail("ImpersonateSelf").
PLATFORM_API BOOL ImpersonateSelf(SECURITY_IMPERSONATION_LEVEL level);
// Ends the calling thread's impersonation (also when there is none).
PLATFORM_API BOOL RevertToSelf();

// Privileges.
struct LUID {
  DWORD LowPart;
  LONG HighPart;
};
using PLUID = LUID*;

struct LUID_AND_ATTRIBUTES {
  LUID Luid;
  DWORD Attributes;
};

constexpr DWORD ANYSIZE_ARRAY = 1;
struct TOKEN_PRIVILEGES {
  DWORD PrivilegeCount;
  LUID_AND_ATTRIBUTES Privileges[ANYSIZE_ARRAY];
};
using PTOKEN_PRIVILEGES = TOKEN_PRIVILEGES*;

constexpr DWORD SE_PRIVILEGE_ENABLED_BY_DEFAULT = 0x00000001u;
constexpr DWORD SE_PRIVILEGE_ENABLED = 0x00000002u;
constexpr DWORD SE_PRIVILEGE_REMOVED = 0x00000004u;

inline constexpr char16_t SE_DEBUG_NAME[] = u"SeDebugPrivilege";
inline constexpr char16_t SE_SHUTDOWN_NAME[] = u"SeShutdownPrivilege";
inline constexpr char16_t SE_BACKUP_NAME[] = u"SeBackupPrivilege";
inline constexpr char16_t SE_RESTORE_NAME[] = u"SeRestorePrivilege";

// systemName: NULL only (else ERROR_INVALID_PARAMETER). An unknown name: FALSE and
// ERROR_NO_SUCH_PRIVILEGE. Injectable: ShouldFail("LookupPrivilegeValueW", name).
PLATFORM_API BOOL LookupPrivilegeValueW(LPCWSTR systemName, LPCWSTR name, PLUID luid);

// Enables or disables the listed privileges (disableAll must be FALSE). Needs
// TOKEN_ADJUST_PRIVILEGES (else ERROR_ACCESS_DENIED). Succeeds also when the token lacks some of
// them: the last error is then ERROR_NOT_ALL_ASSIGNED (1300), else 0. previousState (optional)
// receives the former state of the privileges changed; bufferLength too small: FALSE,
// ERROR_INSUFFICIENT_BUFFER and *returnLength. Injectable: ShouldFail("AdjustTokenPrivileges").
PLATFORM_API BOOL AdjustTokenPrivileges(HANDLE token, BOOL disableAll, PTOKEN_PRIVILEGES newState,
                                        DWORD bufferLength, PTOKEN_PRIVILEGES previousState,
                                        DWORD* returnLength);

// Token information: the user, the groups and the primary group.
struct SID_AND_ATTRIBUTES {
  PSID Sid;
  DWORD Attributes;
};

struct TOKEN_USER {
  SID_AND_ATTRIBUTES User;
};

struct TOKEN_GROUPS {
  DWORD GroupCount;
  SID_AND_ATTRIBUTES Groups[ANYSIZE_ARRAY];
};

struct TOKEN_PRIMARY_GROUP {
  PSID PrimaryGroup;
};

// The owner the objects this process makes get (GetSecurityInfo): the Administrators for the
// accounts that administer the root, else the Linux account's own S-1-22-1-<uid>.
struct TOKEN_OWNER {
  PSID Owner;
};

constexpr DWORD SE_GROUP_MANDATORY = 0x00000001u;
constexpr DWORD SE_GROUP_ENABLED_BY_DEFAULT = 0x00000002u;
constexpr DWORD SE_GROUP_ENABLED = 0x00000004u;
constexpr DWORD SE_GROUP_OWNER = 0x00000008u;
constexpr DWORD SE_GROUP_USE_FOR_DENY_ONLY = 0x00000010u;

enum TOKEN_INFORMATION_CLASS {
  TokenUser = 1,
  TokenGroups = 2,
  TokenPrivileges = 3,
  TokenOwner = 4,
  TokenPrimaryGroup = 5,
};

// TokenUser, TokenGroups, TokenOwner and TokenPrimaryGroup only (else ERROR_INVALID_PARAMETER); needs
// TOKEN_QUERY. The SIDs lie in the buffer behind the structure. A buffer too small (or null):
// FALSE, ERROR_INSUFFICIENT_BUFFER (122) and *returnLength = the size needed.
// Groups: Everyone, Users, and Administrators for a member (enabled only when elevated; for deny
// only otherwise). The primary group is the user's domain group "...-513", or LocalSystem's own SID.
PLATFORM_API BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS informationClass,
                                      LPVOID information, DWORD informationLength, DWORD* returnLength);

// token NULL only: the calling thread's token, else the process's. *isMember is TRUE when the SID
// is an enabled group of the token (Administrators: only when elevated and a member) or its user.
PLATFORM_API BOOL CheckTokenMembership(HANDLE token, PSID sidToCheck, BOOL* isMember);

// "S-1-5-18" form; *stringSid is freed with LocalFree. An invalid SID: FALSE and
// ERROR_INVALID_SID.
PLATFORM_API BOOL ConvertSidToStringSidW(PSID sid, LPWSTR* stringSid);
// The binary SID of a text "S-1-<authority>-<sub>..." (1 to 15 sub-authorities); freed with
// LocalFree. Malformed: FALSE and ERROR_INVALID_SID.
PLATFORM_API BOOL ConvertStringSidToSidW(LPCWSTR stringSid, PSID* sid);

// Frees memory the system handed out (ConvertSidToStringSidW ...). Answers NULL.
using HLOCAL = void*;
PLATFORM_API HLOCAL LocalFree(HLOCAL memory);

}  // namespace platform
