// Handles on other processes: liveness watched by platformd (a process's end signals them) and
// exit codes.
#include <sys/wait.h>

#include <string>

#include "daemon_client_remote.h"
#include "platform/faults.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/thread.h"

namespace platform {
namespace detail {
namespace {

using platformd::wire::Op;
using platformd::wire::Writer;

class RemoteProcess : public RemoteObject<KernelObject> {
 public:
  using RemoteObject::RemoteObject;
};

// The status of a child of this process that ended, left for its parent to reap.
bool ChildExitCode(DWORD pid, DWORD* code) {
  // With WNOHANG, waitid also returns 0 when the child is still running and then reports no pid,
  // hence the zeroed struct and the comparison of si_pid below. WNOWAIT leaves the zombie for the
  // thread that reaps it. A child killed by signal 9 gives 128 + 9 = 137.
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
  if (info.si_pid != static_cast<pid_t>(pid)) return false;
  *code = info.si_code == CLD_EXITED ? static_cast<DWORD>(info.si_status)
                                     : 128u + static_cast<DWORD>(info.si_status);
  return true;
}

}  // namespace

// Best effort: without a connection the code is simply not recorded, and neither that nor a failed
// call is reported to the caller.
void RecordProcessExitCode(DWORD exitCode) {
  DWORD error = 0;
  auto connection = CurrentDaemon(&error);
  if (!connection) return;
  Writer w = Encode(wire::RecordExitCode{.exitCode = exitCode});
  DaemonReply reply;
  connection->Call(w, &reply, &error);
}

}  // namespace detail

HANDLE OpenProcess(DWORD desiredAccess, BOOL inheritHandle, DWORD processId) {
  detail::EnterPlatformCall();
  // Inheritable handles are refused rather than ignored, as are process id 0 and access bits
  // outside PROCESS_ALL_ACCESS.
  if (inheritHandle || processId == 0 || (desiredAccess & ~PROCESS_ALL_ACCESS) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  DWORD error = 0;
  if (detail::ShouldFail("OpenProcess", FromUtf8(std::to_string(processId)), &error)) {
    SetLastError(error);
    return nullptr;
  }
  auto connection = detail::CurrentDaemon(&error);
  if (!connection) {
    SetLastError(error);
    return nullptr;
  }
  detail::Writer w = detail::Encode(detail::wire::OpenProcess{.pid = processId, .access = desiredAccess});
  detail::DaemonReply reply;
  if (!connection->Call(w, &reply, &error)) {
    SetLastError(error);
    return nullptr;
  }
  auto fields = reply.Fields();
  auto [handle] = detail::DecodeReply<detail::Op::kOpenProcess>(fields);
  // A reply counts only if its status is success, its fields decode and the handle is not 0. The
  // daemon's own status is passed on when it has one.
  if (reply.status != ERROR_SUCCESS || !fields.ok() || handle == 0) {
    SetLastError(reply.status != ERROR_SUCCESS ? reply.status : ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return detail::AddRemoteHandle(connection, std::make_shared<detail::RemoteProcess>(connection, handle),
                                 desiredAccess);
}

// Asks platformd first and looks at the child's own status only when the process has ended without
// a recorded code. Either query right is enough.
BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode) {
  detail::EnterPlatformCall();
  DWORD access = 0;
  auto object = detail::LookupHandleAs<detail::RemoteProcess>(process, &access);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!exitCode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!(access & (PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION))) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  struct State {
    DWORD pid = 0, code = 0;
    bool ended = false, hasCode = false;
  };
  // Asks platformd for the state once; on failure it has already set the last error, so callers
  // just return FALSE. It is a lambda because the question may have to be put twice.
  auto query = [&](State* state) {
    detail::DaemonReply reply;
    DWORD error = 0;
    if (!object->Ref().Call(detail::wire::ProcessState{.handle = object->Ref().Handle()}, &reply, &error)) {
      SetLastError(error);
      return false;
    }
    auto fields = reply.Fields();
    auto [pid, ended, hasCode, code] = detail::DecodeReply<detail::Op::kProcessState>(fields);
    if (!fields.ok()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    *state = {pid, code, ended != 0, hasCode != 0};
    return true;
  };
  State state;
  if (!query(&state)) return FALSE;
  if (!state.ended) {
    *exitCode = STILL_ACTIVE;
  } else if (state.hasCode) {
    *exitCode = state.code;
  } else if (!detail::ChildExitCode(state.pid, exitCode)) {
    // A child of this process is reaped only after its code reached platformd, which may have
    // answered before that: the zombie gone, asking again finds the code.
    State again;
    // Example: the first answer says ended without a code, the reaping thread then reports code 3
    // and reaps the child, so ChildExitCode finds nothing; this second answer carries the 3.
    if (!query(&again)) return FALSE;
    *exitCode = again.hasCode ? again.code : 1;  // ended without telling: not a success
  }
  return TRUE;
}

}  // namespace platform
