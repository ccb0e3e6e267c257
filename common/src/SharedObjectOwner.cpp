/*
 * Decides whether a kernel object that another process may have created first can be used, by
 * looking at the account that owns it. TakeSharedObject hands the handle to MadeByTrustedAccount,
 * which reads the owner SID and compares its text with two fixed SIDs and then with those of this
 * process's own token. An accepted handle is returned as it came; a refused one is closed,
 * reported to the event log, and answered with null and ERROR_ACCESS_DENIED.
 */
#include "common/SharedObjectOwner.h"

#include <mutex>
#include <set>
#include <vector>

#include "platform/named.h"
#include "platform/security.h"
#include "platform/service.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "platform/token.h"

using namespace platform;

namespace common {
namespace {

std::u16string SidText(PSID sid) {
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return u"an unreadable SID";
  std::u16string out(text);
  LocalFree(text);
  return out;
}

// The SIDs this process's token gives: its user and the owner of what it makes.
bool IsOwnAccount(const std::u16string& owner) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  bool own = false;
  for (TOKEN_INFORMATION_CLASS which : {TokenUser, TokenOwner}) {
    DWORD length = 0;
    // Called without a buffer, it only writes the needed size to length; the second call fills the
    // buffer.
    GetTokenInformation(token, which, nullptr, 0, &length);
    std::vector<BYTE> buffer(length);
    if (length == 0 || !GetTokenInformation(token, which, buffer.data(), length, &length)) continue;
    PSID sid = which == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid
                                  : reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner;
    if (SidText(sid) == owner) own = true;
  }
  CloseHandle(token);
  return own;
}

}  // namespace

bool MadeByTrustedAccount(HANDLE object, std::u16string* holder) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD error = GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                                      nullptr, nullptr, &descriptor);
  if (error != ERROR_SUCCESS) {
    const std::string digits = std::to_string(error);
    *holder = u"an account that cannot be told (error " + std::u16string(digits.begin(), digits.end()) + u")";
    return false;
  }
  const std::u16string text = SidText(owner);
  // S-1-5-32-544 is the built-in Administrators group and S-1-5-18 the local system account.
  const bool trusted = text == u"S-1-5-32-544" || text == u"S-1-5-18" || IsOwnAccount(text);
  if (!trusted) {
    WCHAR name[256], domain[256];
    DWORD nameLength = 256, domainLength = 256;
    SID_NAME_USE use{};
    *holder = LookupAccountSidW(nullptr, owner, name, &nameLength, domain, &domainLength, &use)
                  ? std::u16string(name) + u" (" + text + u")"
                  : text;
  }
  // owner points into descriptor, so this comes after the name lookup.
  LocalFree(descriptor);
  return trusted;
}

HANDLE TakeSharedObject(HANDLE object, const char16_t* what, const std::u16string& name, const char16_t* source) {
  // Null passes through with the last error untouched, so the caller can still read why its own
  // call failed.
  if (object == nullptr) return nullptr;
  std::u16string holder;
  if (MadeByTrustedAccount(object, &holder)) return object;
  CloseHandle(object);
  const std::u16string message =
      u"The " + std::u16string(what) + u" " + name + u" was made by another account before it: " + holder;
  // Each refusal is written once a process: a name asked for at every call must not fill the log.
  static std::mutex lock;
  static std::set<std::u16string> reported;
  bool first = false;
  {
    std::lock_guard<std::mutex> guard(lock);
    // insert gives false for a message already there, and the cap keeps the set at 64 entries; a
    // 65th different refusal is still refused but not logged.
    if (reported.size() < 64) first = reported.insert(message).second;
  }
  if (HANDLE log = first ? RegisterEventSourceW(nullptr, source) : nullptr) {
    LPCWSTR strings[1] = {message.c_str()};
    ReportEventW(log, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
    DeregisterEventSource(log);
  }
  // Set last, because the event log calls above can change the last error.
  SetLastError(ERROR_ACCESS_DENIED);
  return nullptr;
}

}  // namespace common
