// CoImpersonateClient and CoRevertToSelf: the thread of an incoming call takes on the identity of
// the calling process as platformd knows it from that process's own connection.
#include "platform/impersonation.h"
#include "daemon_client.h"
#include "impersonation_internal.h"
#include "platform/caller_identity.h"
#include "platform/thread.h"
#include "platform/token.h"

namespace platform {
namespace detail {
namespace {

constexpr char16_t kLocalSystem[] = u"S-1-5-18";

// The caller's token: its user and session. Elevation and group membership do not travel with
// the connection, so only LocalSystem is taken as elevated; any other caller has a plain user's
// rights.
test::ProcessIdentity ClientIdentity(const CallerIdentity& caller) {
  test::ProcessIdentity identity;
  identity.userSid = caller.userSid;
  identity.sessionId = caller.sessionId;
  const bool system = caller.userSid == kLocalSystem;
  identity.elevated = system;
  identity.adminMember = system;
  return identity;
}

}  // namespace

void AnnounceUserSid(std::u16string_view userSid) {
  DWORD error = 0;
  auto connection = CurrentDaemon(&error);
  if (!connection) return;  // the next connection's hello carries it
  platformd::wire::Writer w = Encode(wire::SetClientUser{.userSid = std::u16string(userSid)});
  DaemonReply reply;
  connection->Call(w, &reply, &error);
}

std::u16string ActingUserSid() {
  std::u16string sid;
  if (!ImpersonatedClientSid(&sid)) return {};
  return sid;
}

int ActingProof() {
  std::u16string sid;
  CallerIdentity caller;
  if (!ImpersonatedClientSid(&sid) || !GetCallerIdentity(&caller) || caller.userSid != sid) return -1;
  return caller.connection;
}

}  // namespace detail

HRESULT CoImpersonateClient() {
  detail::EnterPlatformCall();
  CallerIdentity caller;
  if (!GetCallerIdentity(&caller)) return RPC_E_CALL_COMPLETE;
  if (caller.userSid.empty()) return E_ACCESSDENIED;  // nobody to act as: refuse rather than act as us
  detail::ImpersonateClientIdentity(detail::ClientIdentity(caller));
  return S_OK;
}

HRESULT CoRevertToSelf() {
  detail::EnterPlatformCall();
  RevertToSelf();
  return S_OK;
}

}  // namespace platform
