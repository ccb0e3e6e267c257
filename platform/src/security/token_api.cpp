// Access tokens: the process token and impersonation tokens of threads, their privileges, user,
// groups and membership checks.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/detail/kernel_object.h"
#include "platform/faults.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "platform/token.h"
#include "token_identity.h"
#include "impersonation_internal.h"
#include "token_sid.h"

namespace platform {
namespace detail {
namespace {

// Implements tokens as kernel objects whose handles share a TokenState, so a privilege changed
// through one handle shows through the others on the same token. The process token is cached until
// the identity's generation moves, and an impersonation token lives in a thread-local that takes
// precedence in membership checks. Queries copy the identity under the token's lock and then
// derive SIDs and groups from the copy. Opening, impersonating, looking up and adjusting consult
// ShouldFail after their argument checks, so a failure can be injected there.
HANDLE const kCurrentThreadPseudo = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-2));

struct Privilege {
  const char16_t* name;
  DWORD luid;
  // Such a privilege is missing from a token without elevation, not merely disabled, so trying to
  // enable it reports ERROR_NOT_ALL_ASSIGNED.
  bool elevatedOnly;
  bool enabledByDefault;
};

// The privileges a token may hold, with their locally unique ids.
constexpr Privilege kPrivileges[] = {
    {u"SeCreateTokenPrivilege", 2, true, false},
    {u"SeAssignPrimaryTokenPrivilege", 3, true, false},
    {u"SeLockMemoryPrivilege", 4, true, false},
    {u"SeIncreaseQuotaPrivilege", 5, true, false},
    {u"SeTcbPrivilege", 7, true, false},
    {u"SeSecurityPrivilege", 8, true, false},
    {u"SeTakeOwnershipPrivilege", 9, true, false},
    {u"SeLoadDriverPrivilege", 10, true, false},
    {u"SeSystemProfilePrivilege", 11, true, false},
    {u"SeSystemtimePrivilege", 12, true, false},
    {u"SeProfileSingleProcessPrivilege", 13, true, false},
    {u"SeIncreaseBasePriorityPrivilege", 14, true, false},
    {u"SeCreatePagefilePrivilege", 15, true, false},
    {u"SeCreatePermanentPrivilege", 16, true, false},
    {u"SeBackupPrivilege", 17, true, false},
    {u"SeRestorePrivilege", 18, true, false},
    {u"SeShutdownPrivilege", 19, false, false},
    {u"SeDebugPrivilege", 20, true, false},
    {u"SeAuditPrivilege", 21, true, false},
    {u"SeSystemEnvironmentPrivilege", 22, true, false},
    {u"SeChangeNotifyPrivilege", 23, false, true},
    {u"SeRemoteShutdownPrivilege", 24, true, false},
    {u"SeUndockPrivilege", 25, false, false},
    {u"SeManageVolumePrivilege", 28, true, false},
    {u"SeImpersonatePrivilege", 29, true, true},
    {u"SeCreateGlobalPrivilege", 30, true, true},
    {u"SeIncreaseWorkingSetPrivilege", 33, false, false},
    {u"SeTimeZonePrivilege", 34, false, false},
    {u"SeCreateSymbolicLinkPrivilege", 35, true, false},
};

// One token: the identity it was made from and the state of its privileges (luid -> enabled).
struct TokenState {
  // Guards the privileges, which handles on several threads may change, and is also held while the
  // identity is copied.
  std::mutex lock;
  test::ProcessIdentity identity;
  // A missing key means the token does not hold the privilege; false means it is held but switched
  // off.
  std::map<DWORD, bool> privileges;
  bool client = false;  // a thread's token of the client it impersonates
};

// Without elevation the token holds five privileges, of which only SeChangeNotifyPrivilege (23)
// starts enabled. With elevation it holds the whole table, and 29 and 30 start enabled too.
std::shared_ptr<TokenState> NewToken(const test::ProcessIdentity& identity) {
  auto token = std::make_shared<TokenState>();
  token->identity = identity;
  for (const Privilege& p : kPrivileges)
    if (identity.elevated || !p.elevatedOnly) token->privileges[p.luid] = p.enabledByDefault;
  return token;
}

// The object behind a token handle. Each open makes a new object around the same state, so access
// rights belong to the handle and privileges to the token. Waiting on it is not supported.
class TokenObject : public KernelObject {
 public:
  explicit TokenObject(std::shared_ptr<TokenState> state) : state_(std::move(state)) {}
  bool IsWaitable() const override { return false; }
  bool TryAcquire() override { return false; }
  const std::shared_ptr<TokenState>& State() const { return state_; }

 private:
  std::shared_ptr<TokenState> state_;
};

struct ProcessToken {
  std::mutex lock;
  std::shared_ptr<TokenState> token;
  // The identity generation the token was built for. A mismatch makes TheProcessToken build a new
  // one.
  unsigned generation = 0;
};

// The process token, made again when a test changes the identity.
std::shared_ptr<TokenState> TheProcessToken() {
  // Allocated once and never deleted, so it stays usable by threads that still run during exit.
  static ProcessToken* p = new ProcessToken;
  // The generation is read before the identity. If the identity changes in between, the new
  // identity is stored under the old number and the next call rebuilds; the reverse order could
  // keep an old identity under the new number. Both reads also happen before the lock is taken.
  unsigned generation = IdentityGeneration();
  test::ProcessIdentity identity = CurrentIdentity();
  std::lock_guard<std::mutex> guard(p->lock);
  if (!p->token || p->generation != generation) {
    // Handles opened earlier keep the old state through their own shared pointers; only later
    // opens see the new token.
    p->token = NewToken(identity);
    p->generation = generation;
  }
  return p->token;
}

// Null means the thread is not impersonating. A new thread starts that way, whatever its creator
// was doing.
thread_local std::shared_ptr<TokenState> t_impersonation;

// The token a membership check looks at: the thread's, else the process's.
std::shared_ptr<TokenState> EffectiveToken() {
  return t_impersonation ? t_impersonation : TheProcessToken();
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// What platformd records as the owner of what this process makes (object_owner.cpp): it goes by
// the kernel's user, not by the identity the process carries.
std::u16string DefaultOwnerSid() {
  const uid_t uid = ::geteuid();
  struct stat root {};
  // Root and the user who owns the machine root directory both count as the Administrators group.
  // If stat fails, a user other than root falls through to the SID made from the uid.
  if (uid == 0 || (::stat(MachineRootHostPath().c_str(), &root) == 0 && root.st_uid == uid)) return u"S-1-5-32-544";
  // Uid 1000 gives S-1-22-1-1000. The text is pure ASCII, so widening it character by character
  // below is exact.
  const std::string text = "S-1-22-1-" + std::to_string(uid);
  return std::u16string(text.begin(), text.end());
}

// Returns null with a reason in *error. The shared pointer keeps the state alive even if another
// thread closes the handle during the call.
std::shared_ptr<TokenState> TokenFromHandle(HANDLE token, DWORD needed, DWORD* error) {
  DWORD access = 0;
  auto object = LookupHandleAs<TokenObject>(token, &access);
  if (!object) {
    *error = ERROR_INVALID_HANDLE;
    return nullptr;
  }
  // Every needed right must have been granted when the handle was opened; having some of them is
  // not enough.
  if ((access & needed) != needed) {
    *error = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  return object->State();
}

struct Group {
  std::u16string sid;
  DWORD attributes;
};

std::vector<Group> GroupsOf(const test::ProcessIdentity& identity) {
  constexpr DWORD kOn = SE_GROUP_MANDATORY | SE_GROUP_ENABLED_BY_DEFAULT | SE_GROUP_ENABLED;
  std::vector<Group> groups{{u"S-1-1-0", kOn}, {u"S-1-5-32-545", kOn}};
  // An administrator without elevation still lists the group, but for deny only. It lacks
  // SE_GROUP_ENABLED, so CheckTokenMembership does not count it.
  if (identity.adminMember)
    groups.push_back({u"S-1-5-32-544", identity.elevated ? kOn | SE_GROUP_OWNER : SE_GROUP_USE_FOR_DENY_ONLY});
  return groups;
}

// A domain user's primary group is its domain's users group; other accounts are their own.
std::u16string PrimaryGroupOf(const std::u16string& userSid) {
  // The prefix test picks domain-style SIDs, and the last number is replaced: S-1-5-21-1-2-3-1001
  // becomes S-1-5-21-1-2-3-513.
  if (userSid.rfind(u"S-1-5-21-", 0) == 0) {
    std::size_t dash = userSid.rfind(u'-');
    return userSid.substr(0, dash) + u"-513";
  }
  return userSid;
}

std::vector<BYTE> UserSidBytes(const test::ProcessIdentity& identity) {
  std::vector<BYTE> sid;
  // A user SID that does not parse is replaced by the local system account's.
  if (!ParseSidText(identity.userSid, &sid)) ParseSidText(u"S-1-5-18", &sid);
  if (TokenUserSidInvalid()) sid[0] = 0;  // revision 0: IsValidSid says no
  return sid;
}

}  // namespace

// Replaces whatever the calling thread was impersonating. The privileges start from the defaults
// for this identity, not from the process token's current state.
void ImpersonateClientIdentity(const test::ProcessIdentity& identity) {
  auto token = NewToken(identity);
  token->client = true;
  t_impersonation = std::move(token);
}

bool ImpersonatedClientSid(std::u16string* userSid) {
  // A token from ImpersonateSelf also answers false, because only ImpersonateClientIdentity sets
  // the client mark. *userSid is then left alone.
  if (!t_impersonation || !t_impersonation->client) return false;
  std::lock_guard<std::mutex> guard(t_impersonation->lock);
  *userSid = t_impersonation->identity.userSid;
  return true;
}

}  // namespace detail

HANDLE GetCurrentThread() { return detail::kCurrentThreadPseudo; }

BOOL OpenProcessToken(HANDLE process, DWORD desiredAccess, HANDLE* token) {
  detail::EnterPlatformCall();
  if (!token) return detail::Fail(ERROR_INVALID_PARAMETER);
  *token = nullptr;
  // Only the current process can be opened. The output was cleared just before, so this failure
  // and an injected one both leave a null handle.
  if (process != GetCurrentProcess() || (desiredAccess & ~TOKEN_ALL_ACCESS) != 0)
    return detail::Fail(ERROR_INVALID_PARAMETER);
  DWORD error = 0;
  if (detail::ShouldFail("OpenProcessToken", u"", &error)) return detail::Fail(error);
  *token = detail::AddHandle(std::make_shared<detail::TokenObject>(detail::TheProcessToken()), desiredAccess);
  return TRUE;
}

BOOL OpenThreadToken(HANDLE thread, DWORD desiredAccess, BOOL openAsSelf, HANDLE* token) {
  detail::EnterPlatformCall();
  (void)openAsSelf;
  if (!token) return detail::Fail(ERROR_INVALID_PARAMETER);
  *token = nullptr;
  if (thread != GetCurrentThread() || (desiredAccess & ~TOKEN_ALL_ACCESS) != 0)
    return detail::Fail(ERROR_INVALID_PARAMETER);
  DWORD error = 0;
  if (detail::ShouldFail("OpenThreadToken", u"", &error)) return detail::Fail(error);
  // Without impersonation there is no thread token to open, and the process token is not
  // substituted. Callers can take ERROR_NO_TOKEN as the cue to open that one themselves.
  if (!detail::t_impersonation) return detail::Fail(ERROR_NO_TOKEN);
  *token = detail::AddHandle(std::make_shared<detail::TokenObject>(detail::t_impersonation), desiredAccess);
  return TRUE;
}

BOOL ImpersonateSelf(SECURITY_IMPERSONATION_LEVEL level) {
  detail::EnterPlatformCall();
  if (level != SecurityImpersonation) return detail::Fail(ERROR_INVALID_PARAMETER);
  DWORD error = 0;
  if (detail::ShouldFail("ImpersonateSelf", u"", &error)) return detail::Fail(error);
  // The thread gets its own copy with the privileges as they stand now, so later adjustments to
  // the thread's token do not reach the process token.
  auto process = detail::TheProcessToken();
  auto copy = std::make_shared<detail::TokenState>();
  {
    // Another thread may be adjusting the process token, so identity and privileges are copied
    // under its lock.
    std::lock_guard<std::mutex> guard(process->lock);
    copy->identity = process->identity;
    copy->privileges = process->privileges;
  }
  detail::t_impersonation = std::move(copy);
  return TRUE;
}

BOOL RevertToSelf() {
  detail::EnterPlatformCall();
  // Drops only this thread's reference; handles from OpenThreadToken keep the token alive. It also
  // succeeds when nothing was impersonated.
  detail::t_impersonation.reset();
  return TRUE;
}

BOOL LookupPrivilegeValueW(LPCWSTR systemName, LPCWSTR name, PLUID luid) {
  detail::EnterPlatformCall();
  // Only the local system can be asked, so a system name is refused.
  if (systemName || !name || !luid) return detail::Fail(ERROR_INVALID_PARAMETER);
  DWORD error = 0;
  if (detail::ShouldFail("LookupPrivilegeValueW", name, &error)) return detail::Fail(error);
  for (const auto& p : detail::kPrivileges) {
    if (EqualsNoCase(p.name, name)) {
      luid->LowPart = p.luid;
      luid->HighPart = 0;
      return TRUE;
    }
  }
  return detail::Fail(ERROR_NO_SUCH_PRIVILEGE);
}

BOOL AdjustTokenPrivileges(HANDLE token, BOOL disableAll, PTOKEN_PRIVILEGES newState, DWORD bufferLength,
                           PTOKEN_PRIVILEGES previousState, DWORD* returnLength) {
  detail::EnterPlatformCall();
  if (disableAll || !newState) return detail::Fail(ERROR_INVALID_PARAMETER);
  DWORD error = 0;
  auto state = detail::TokenFromHandle(token, TOKEN_ADJUST_PRIVILEGES, &error);
  if (!state) return detail::Fail(error);
  if (previousState && !returnLength) return detail::Fail(ERROR_INVALID_PARAMETER);
  if (detail::ShouldFail("AdjustTokenPrivileges", u"", &error)) return detail::Fail(error);
  // Held over both passes, so the previous state reported is exactly the one the second pass
  // changes.
  std::lock_guard<std::mutex> guard(state->lock);
  // The first pass only records what would change and the second applies it. This lets a short
  // buffer be reported before the token is touched.
  std::vector<LUID_AND_ATTRIBUTES> changed;
  for (DWORD i = 0; i < newState->PrivilegeCount; ++i) {
    const LUID_AND_ATTRIBUTES& p = newState->Privileges[i];
    auto it = p.Luid.HighPart == 0 ? state->privileges.find(p.Luid.LowPart) : state->privileges.end();
    if (it == state->privileges.end()) continue;
    bool enable = (p.Attributes & SE_PRIVILEGE_ENABLED) != 0;
    // The old setting is stored, not the new one, so handing previousState back as newState undoes
    // the change. Privileges already in the requested state are left out.
    if (it->second != enable) changed.push_back({p.Luid, it->second ? SE_PRIVILEGE_ENABLED : 0u});
  }
  if (previousState) {
    // Room for one entry is required even when nothing changes, matching the one-element array in
    // the structure. With 12-byte entries behind a 4-byte count, 0 or 1 changes need 16 bytes and
    // 3 need 40.
    DWORD needed = static_cast<DWORD>(offsetof(TOKEN_PRIVILEGES, Privileges) +
                                      std::max<std::size_t>(changed.size(), 1) * sizeof(LUID_AND_ATTRIBUTES));
    *returnLength = needed;
    if (bufferLength < needed) return detail::Fail(ERROR_INSUFFICIENT_BUFFER);
    previousState->PrivilegeCount = static_cast<DWORD>(changed.size());
    for (std::size_t i = 0; i < changed.size(); ++i) previousState->Privileges[i] = changed[i];
  }
  bool notAll = false;
  for (DWORD i = 0; i < newState->PrivilegeCount; ++i) {
    const LUID_AND_ATTRIBUTES& p = newState->Privileges[i];
    auto it = p.Luid.HighPart == 0 ? state->privileges.find(p.Luid.LowPart) : state->privileges.end();
    if (it == state->privileges.end()) {
      // A privilege the token does not hold does not stop the others from being applied.
      notAll = true;
      continue;
    }
    it->second = (p.Attributes & SE_PRIVILEGE_ENABLED) != 0;
  }
  // The call returns TRUE either way, so a caller has to read the last error to learn whether
  // every privilege was set.
  SetLastError(notAll ? ERROR_NOT_ALL_ASSIGNED : ERROR_SUCCESS);
  return TRUE;
}

BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS informationClass, LPVOID information,
                         DWORD informationLength, DWORD* returnLength) {
  detail::EnterPlatformCall();
  if (!returnLength) return detail::Fail(ERROR_INVALID_PARAMETER);
  DWORD error = 0;
  auto state = detail::TokenFromHandle(token, TOKEN_QUERY, &error);
  if (!state) return detail::Fail(error);
  // Working on a copy lets the SIDs be built without holding the token's lock.
  test::ProcessIdentity identity;
  {
    std::lock_guard<std::mutex> guard(state->lock);
    identity = state->identity;
  }
  // The structure first, then the SIDs it points at.
  std::size_t head = 0;
  std::vector<std::vector<BYTE>> sids;
  std::vector<DWORD> attributes;
  // Each case supplies the size of its fixed structure plus matching lists of SIDs and attributes;
  // the sizing and copying below are shared.
  switch (informationClass) {
    case TokenUser:
      head = sizeof(TOKEN_USER);
      sids.push_back(detail::UserSidBytes(identity));
      attributes.push_back(0);
      break;
    case TokenOwner: {
      head = sizeof(TOKEN_OWNER);
      std::vector<BYTE> sid;
      detail::ParseSidText(detail::DefaultOwnerSid(), &sid);
      sids.push_back(std::move(sid));
      attributes.push_back(0);
      break;
    }
    case TokenPrimaryGroup: {
      head = sizeof(TOKEN_PRIMARY_GROUP);
      std::vector<BYTE> sid;
      detail::ParseSidText(detail::PrimaryGroupOf(identity.userSid), &sid);
      // The primary group is derived from the user SID text, so it needs the same fallback as the
      // user when that does not parse.
      if (sid.empty()) detail::ParseSidText(u"S-1-5-18", &sid);
      sids.push_back(std::move(sid));
      attributes.push_back(0);
      break;
    }
    case TokenGroups: {
      auto groups = detail::GroupsOf(identity);
      // Counted from the array's offset because the structure declares one element. On a 64-bit
      // build three groups take 8 + 3 * 16 = 56 bytes.
      head = offsetof(TOKEN_GROUPS, Groups) + groups.size() * sizeof(SID_AND_ATTRIBUTES);
      for (const auto& g : groups) {
        std::vector<BYTE> sid;
        detail::ParseSidText(g.sid, &sid);
        sids.push_back(std::move(sid));
        attributes.push_back(g.attributes);
      }
      break;
    }
    default:
      return detail::Fail(ERROR_INVALID_PARAMETER);
  }
  // Rounds up to a multiple of 8, so 20 becomes 24 and 16 stays 16. The SIDs start there.
  head = (head + 7) & ~std::size_t{7};
  std::size_t total = head;
  for (const auto& s : sids) total += s.size();
  *returnLength = static_cast<DWORD>(total);
  // The needed size has already been stored, so a first call with a null buffer serves as a size
  // query.
  if (!information || informationLength < total) return detail::Fail(ERROR_INSUFFICIENT_BUFFER);
  BYTE* base = static_cast<BYTE*>(information);
  std::vector<PSID> placed;
  std::size_t offset = head;
  for (const auto& s : sids) {
    std::memcpy(base + offset, s.data(), s.size());
    // These pointers lead into the caller's own buffer. The SIDs last as long as it does, and a
    // byte copy of the buffer would still point into the original.
    placed.push_back(base + offset);
    offset += s.size();
  }
  if (informationClass == TokenUser) {
    auto* user = static_cast<TOKEN_USER*>(information);
    user->User.Sid = placed[0];
    user->User.Attributes = 0;
  } else if (informationClass == TokenOwner) {
    static_cast<TOKEN_OWNER*>(information)->Owner = placed[0];
  } else if (informationClass == TokenPrimaryGroup) {
    static_cast<TOKEN_PRIMARY_GROUP*>(information)->PrimaryGroup = placed[0];
  } else {
    auto* groups = static_cast<TOKEN_GROUPS*>(information);
    groups->GroupCount = static_cast<DWORD>(placed.size());
    for (std::size_t i = 0; i < placed.size(); ++i) {
      groups->Groups[i].Sid = placed[i];
      groups->Groups[i].Attributes = attributes[i];
    }
  }
  return TRUE;
}

BOOL CheckTokenMembership(HANDLE token, PSID sidToCheck, BOOL* isMember) {
  detail::EnterPlatformCall();
  // Only a null token is accepted; the check then uses the thread's token or, failing that, the
  // process token.
  if (token || !sidToCheck || !isMember) return detail::Fail(ERROR_INVALID_PARAMETER);
  std::u16string text;
  if (!detail::FormatSidText(sidToCheck, &text)) return detail::Fail(ERROR_INVALID_SID);
  auto state = detail::EffectiveToken();
  test::ProcessIdentity identity;
  {
    std::lock_guard<std::mutex> guard(state->lock);
    identity = state->identity;
  }
  *isMember = FALSE;
  if (EqualsNoCase(text, identity.userSid)) *isMember = TRUE;
  // Groups count only while enabled. Asking for S-1-5-32-544 as an administrator without elevation
  // therefore gives FALSE.
  for (const auto& g : detail::GroupsOf(identity))
    if ((g.attributes & SE_GROUP_ENABLED) && EqualsNoCase(text, g.sid)) *isMember = TRUE;
  return TRUE;
}

BOOL ConvertSidToStringSidW(PSID sid, LPWSTR* stringSid) {
  detail::EnterPlatformCall();
  if (!stringSid) return detail::Fail(ERROR_INVALID_PARAMETER);
  *stringSid = nullptr;
  std::u16string text;
  if (!sid || !detail::FormatSidText(sid, &text)) return detail::Fail(ERROR_INVALID_SID);
  // Allocated with malloc, including room for the terminator, so the caller releases it with
  // LocalFree.
  auto* out = static_cast<LPWSTR>(std::malloc((text.size() + 1) * sizeof(WCHAR)));
  if (!out) return detail::Fail(ERROR_NOT_ENOUGH_MEMORY);
  std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
  *stringSid = out;
  return TRUE;
}

BOOL ConvertStringSidToSidW(LPCWSTR stringSid, PSID* sid) {
  detail::EnterPlatformCall();
  if (!sid) return detail::Fail(ERROR_INVALID_PARAMETER);
  *sid = nullptr;
  std::vector<BYTE> bytes;
  if (!stringSid || !detail::ParseSidText(stringSid, &bytes)) return detail::Fail(ERROR_INVALID_SID);
  // This SID also belongs to LocalFree and must not go to FreeSid, which uses delete[].
  void* out = std::malloc(bytes.size());
  if (!out) return detail::Fail(ERROR_NOT_ENOUGH_MEMORY);
  std::memcpy(out, bytes.data(), bytes.size());
  *sid = out;
  return TRUE;
}

// Matches the malloc in the two conversion functions. Null is accepted, and the null result lets a
// caller clear its pointer in the same statement.
HLOCAL LocalFree(HLOCAL memory) {
  std::free(memory);
  return nullptr;
}

}  // namespace platform
