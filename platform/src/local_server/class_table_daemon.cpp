// platformd's running class table as this process uses it.
#include <chrono>
#include <cstring>
#include <thread>

#include "com_local.h"
#include "daemon_client.h"
#include "platform/test/comserver.h"

namespace platform::detail::comlocal {

using platformd::wire::Writer;
using WireOp = platformd::wire::Op;
// Asks platformd about running class objects, with one request and one reply per operation and no
// table kept here. A request is encoded and passed to Call, which sends it over the current
// connection and turns the outcome into an HRESULT; functions that expect an answer then decode
// its fields and write their outputs only if these are valid. DaemonCall makes Call reachable from
// outside the unnamed namespace, for the test helpers at the end, which list the running classes
// or poll until one appears.
HRESULT DaemonCall(Writer& request, DaemonReply* reply);

namespace {

// Sends the GUID as its 16 bytes in memory order, the form ListRunningClasses copies back.
std::string GuidBytes(REFCLSID clsid) {
  std::string bytes(sizeof(GUID), '\0');
  std::memcpy(bytes.data(), &clsid, sizeof(GUID));
  return bytes;
}

// The daemon's status (Win32) as an HRESULT; a daemon out of reach is a failed server start.
HRESULT Call(Writer& request, DaemonReply* reply) {
  DWORD error = 0;
  auto connection = CurrentDaemon(&error);
  if (!connection || !connection->Call(request, reply, &error)) return CO_E_SERVER_EXEC_FAILURE;
  // A status from the daemon keeps its Win32 code: ERROR_FILE_NOT_FOUND (2) becomes 0x80070002,
  // which DaemonLookupClass looks for.
  if (reply->status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(reply->status);
  return S_OK;
}

}  // namespace

HRESULT DaemonCall(Writer& request, DaemonReply* reply) { return Call(request, reply); }

// The cookie is all that DaemonRevokeClass sends later, so the caller must keep it to withdraw
// this class.
HRESULT DaemonRegisterClass(REFCLSID clsid, DWORD cookie, const std::string& endpoint, bool suspended) {
  Writer w = Encode(
      wire::RegisterClass{.clsid = GuidBytes(clsid), .cookie = cookie, .endpoint = endpoint, .suspended = suspended});
  DaemonReply reply;
  return Call(w, &reply);
}

// The request names no class or cookie, so a caller cannot use it to resume a single class.
HRESULT DaemonResumeClasses() {
  Writer w = Encode(wire::ResumeClasses{});
  DaemonReply reply;
  return Call(w, &reply);
}

HRESULT DaemonRevokeClass(DWORD cookie) {
  Writer w = Encode(wire::RevokeClass{.cookie = cookie});
  DaemonReply reply;
  return Call(w, &reply);
}

HRESULT DaemonLookupClass(REFCLSID clsid, std::string* endpoint, DWORD* processId) {
  Writer w = Encode(wire::LookupClass{.clsid = GuidBytes(clsid)});
  DaemonReply reply;
  HRESULT hr = Call(w, &reply);
  // Tested before FAILED, since a class that nobody serves is an ordinary answer. S_FALSE also
  // passes SUCCEEDED, so callers must compare with S_OK before using the endpoint.
  if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) return S_FALSE;
  if (FAILED(hr)) return hr;
  auto fields = reply.Fields();
  auto [pid, where] = DecodeReply<WireOp::kLookupClass>(fields);
  // A reply that does not decode, or has no endpoint to connect to, is an error, and the outputs
  // stay untouched.
  if (!fields.ok() || where.empty()) return E_UNEXPECTED;
  *endpoint = std::move(where);
  if (processId) *processId = pid;
  return S_OK;
}

bool DaemonProcessSession(DWORD processId, DWORD* session, std::u16string* userSid) {
  Writer w = Encode(wire::ProcessSession{.pid = processId});
  DaemonReply reply;
  // An unreachable daemon and a process it does not know both give false; the caller cannot tell
  // them apart.
  if (FAILED(Call(w, &reply))) return false;
  auto fields = reply.Fields();
  auto [s, sid] = DecodeReply<WireOp::kProcessSession>(fields);
  if (!fields.ok()) return false;
  *session = s;
  *userSid = std::move(sid);
  return true;
}

}  // namespace platform::detail::comlocal


namespace platform::test {

bool ListRunningClasses(std::vector<RunningClass>* classes) {
  using namespace detail::comlocal;
  if (!classes) return false;
  Writer w = detail::Encode(detail::wire::ListClasses{});
  detail::DaemonReply reply;
  if (FAILED(DaemonCall(w, &reply))) return false;
  auto fields = reply.Fields();
  auto [listed] = detail::DecodeReply<WireOp::kListClasses>(fields);
  if (!fields.ok()) return false;
  // Collected apart from the caller's list, which is replaced only when every entry was good.
  std::vector<RunningClass> out;
  // The names are bound by position, so their order must follow the fields of the wire record.
  for (auto& [clsid, processId, suspended, cookie, endpoint] : listed) {
    RunningClass c{};
    c.processId = processId;
    c.suspended = suspended != 0;
    c.cookie = cookie;
    c.endpoint = std::move(endpoint);
    // The copy below takes exactly 16 bytes, so an identifier of another length fails the whole
    // list.
    if (clsid.size() != sizeof(GUID)) return false;
    std::memcpy(&c.clsid, clsid.data(), sizeof(GUID));
    out.push_back(c);
  }
  *classes = std::move(out);
  return true;
}

DWORD WaitForRunningClass(REFCLSID clsid, DWORD timeoutMs) {
  // A steady clock keeps the wait right when the system time is changed.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    std::string endpoint;
    DWORD pid = 0;
    // Errors are retried just like S_FALSE, so a daemon that cannot be reached yet is waited for
    // too.
    if (detail::comlocal::DaemonLookupClass(clsid, &endpoint, &pid) == S_OK) return pid;
    // Tested after the lookup, so a timeout of 0 still asks once. The result 0 means that no
    // server appeared in time.
    if (std::chrono::steady_clock::now() >= deadline) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace platform::test
