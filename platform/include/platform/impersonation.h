// Calls acting with their caller's rights: a server thread running a call from another process
// takes on the caller's identity for as long as it impersonates.
//
// While a thread impersonates a caller, OpenThreadToken answers the caller's token (its user SID;
// not elevated and no administrator unless the caller is LocalSystem), platformd opens a file
// mapping for the thread only when the caller's user or LocalSystem created it (else
// ERROR_ACCESS_DENIED), and the thread cannot write below the Windows folder or the Program Files
// folders unless the caller is LocalSystem (ERROR_ACCESS_DENIED). RevertToSelf or CoRevertToSelf
// ends it.
#pragma once

#include "platform/base.h"

namespace platform {

constexpr HRESULT RPC_E_CALL_COMPLETE = static_cast<HRESULT>(0x80010117u);

// Inside a call from another process (GetCallerIdentity): the calling thread takes on the caller's
// identity, S_OK. Outside such a call: RPC_E_CALL_COMPLETE. A caller platformd does not know:
// E_ACCESSDENIED.
PLATFORM_API HRESULT CoImpersonateClient();
// Ends the thread's impersonation (also when there is none): S_OK.
PLATFORM_API HRESULT CoRevertToSelf();

// Owns one impersonation of the current call's client: reverts at the end of the scope.
class ClientImpersonation {
 public:
  ClientImpersonation() : result_(CoImpersonateClient()) {}
  ~ClientImpersonation() {
    if (SUCCEEDED(result_)) CoRevertToSelf();
  }
  ClientImpersonation(const ClientImpersonation&) = delete;
  ClientImpersonation& operator=(const ClientImpersonation&) = delete;
  HRESULT Result() const { return result_; }

 private:
  HRESULT result_;
};

}  // namespace platform
