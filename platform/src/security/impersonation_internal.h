// The thread's impersonation of a client as the rest of libplatform sees it (private).
#pragma once

#include <string>
#include <string_view>

#include "platform/base.h"
#include "platform/test/process.h"

namespace platform::detail {

// Gives the calling thread a token of `identity`, marked as its client's (token_api.cpp).
void ImpersonateClientIdentity(const test::ProcessIdentity& identity);
// The user SID of the client the calling thread impersonates; false when it does not impersonate
// a client (ImpersonateSelf is acting as itself).
bool ImpersonatedClientSid(std::u16string* userSid);

// Tells platformd the user this process now runs as (a changed identity).
void AnnounceUserSid(std::u16string_view userSid);

// What platformd checks an open against: the impersonated client's SID, empty when none.
std::u16string ActingUserSid();
// What proves that identity to platformd: the server's end of the connection of the call this
// thread serves, when the thread impersonates that call's client; -1 otherwise.
int ActingProof();

// A write (create, truncate, append, delete, new folder) at a Windows path by the calling thread:
// false with ERROR_ACCESS_DENIED when it impersonates a client that may not write there.
bool ImpersonationMayWrite(std::u16string_view windowsPath, DWORD* error);

}  // namespace platform::detail
