// Who made a kernel object (GetSecurityInfo's owner), and the name of an account's SID
// (LookupAccountSidW). platformd keeps each named object's owner from its creator's kernel user,
// so a process can tell an object made by another account before it from its own.
#include <pwd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "daemon_client_remote.h"
#include "platform/faults.h"
#include "platform/security.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "token_identity.h"
#include "token_sid.h"

namespace platform {
namespace {

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Copies `text` and its terminator into a buffer of *length characters; too small: false with
// *length the characters needed.
bool CopyName(const std::u16string& text, LPWSTR buffer, DWORD* length) {
  const DWORD needed = static_cast<DWORD>(text.size() + 1);
  if (!buffer || *length < needed) {
    *length = needed;
    return false;
  }
  std::memcpy(buffer, text.c_str(), needed * sizeof(WCHAR));
  *length = needed - 1;
  return true;
}

}  // namespace

DWORD GetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE type, SECURITY_INFORMATION what, PSID* owner, PSID* group,
                      PACL* dacl, PACL* sacl, PSECURITY_DESCRIPTOR* descriptor) {
  detail::EnterPlatformCall();
  // The owner lies in the descriptor: without one to free, there is nowhere to put it.
  if (type != SE_KERNEL_OBJECT || what != OWNER_SECURITY_INFORMATION || group || dacl || sacl || !descriptor)
    return ERROR_INVALID_PARAMETER;
  if (owner) *owner = nullptr;
  *descriptor = nullptr;
  detail::RemoteRef* ref = nullptr;
  auto event = detail::LookupHandleAs<detail::RemoteObject<detail::EventObject>>(handle);
  auto semaphore = event ? nullptr : detail::LookupHandleAs<detail::RemoteObject<detail::SemaphoreObject>>(handle);
  if (event) ref = &event->Ref();
  else if (semaphore) ref = &semaphore->Ref();
  else return ERROR_INVALID_HANDLE;
  detail::DaemonReply reply;
  DWORD error = 0;
  if (!ref->Call(detail::wire::ObjectOwner{.handle = ref->Handle()}, &reply, &error)) return error;
  auto fields = reply.Fields();
  auto [ownerText] = detail::DecodeReply<platformd::wire::Op::kObjectOwner>(fields);
  std::vector<BYTE> sid;
  if (!fields.ok() || !detail::ParseSidText(ownerText, &sid)) return ERROR_INVALID_SID;
  // A self-relative descriptor holding the owner alone, freed with LocalFree.
  auto* block = static_cast<BYTE*>(std::calloc(1, SECURITY_DESCRIPTOR_RELATIVE_SIZE + sid.size()));
  if (!block) return ERROR_NOT_ENOUGH_MEMORY;
  block[0] = SECURITY_DESCRIPTOR_REVISION;
  const SECURITY_DESCRIPTOR_CONTROL control = SE_SELF_RELATIVE;
  std::memcpy(block + 2, &control, sizeof control);
  const DWORD ownerOffset = SECURITY_DESCRIPTOR_RELATIVE_SIZE;
  std::memcpy(block + 4, &ownerOffset, sizeof ownerOffset);
  std::memcpy(block + ownerOffset, sid.data(), sid.size());
  if (owner) *owner = block + ownerOffset;
  *descriptor = block;
  return ERROR_SUCCESS;
}

BOOL LookupAccountSidW(LPCWSTR systemName, PSID sid, LPWSTR name, DWORD* nameLength, LPWSTR domain,
                       DWORD* domainLength, SID_NAME_USE* use) {
  detail::EnterPlatformCall();
  std::u16string text;
  if (systemName || !nameLength || !domainLength || !sid) return Fail(ERROR_INVALID_PARAMETER);
  if (!detail::FormatSidText(sid, &text)) return Fail(ERROR_INVALID_SID);
  std::u16string account, authority;
  SID_NAME_USE kind = SidTypeUser;
  constexpr std::u16string_view kUnixUser = u"S-1-22-1-";
  if (text == u"S-1-5-18") {
    account = u"SYSTEM";
    authority = u"NT AUTHORITY";
    kind = SidTypeWellKnownGroup;
  } else if (text == u"S-1-5-32-544") {
    account = u"Administrators";
    authority = u"BUILTIN";
    kind = SidTypeAlias;
  } else if (text.starts_with(kUnixUser)) {
    char* end = nullptr;
    const std::string uid = ToUtf8(text.substr(kUnixUser.size()));
    const unsigned long number = std::strtoul(uid.c_str(), &end, 10);
    passwd entry{};
    passwd* found = nullptr;
    char buffer[1024];
    if (uid.empty() || *end != '\0' || ::getpwuid_r(static_cast<uid_t>(number), &entry, buffer, sizeof buffer, &found) != 0 ||
        !found)
      return Fail(ERROR_NONE_MAPPED);
    account = FromUtf8(found->pw_name);
    authority = u"Unix User";
  } else {
    const test::ProcessIdentity self = detail::CurrentIdentity();
    if (text != self.userSid || self.userName.empty()) return Fail(ERROR_NONE_MAPPED);
    account = self.userName;
  }
  const bool nameFits = CopyName(account, name, nameLength);
  const bool domainFits = CopyName(authority, domain, domainLength);
  if (!nameFits || !domainFits) {
    if (nameFits) *nameLength = static_cast<DWORD>(account.size() + 1);
    if (domainFits) *domainLength = static_cast<DWORD>(authority.size() + 1);
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  if (use) *use = kind;
  return TRUE;
}

}  // namespace platform
