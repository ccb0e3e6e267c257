// The console session and the session table, kept by platformd so that every process of the root
// sees a change at once.
#include "daemon_client.h"

namespace platform::detail {

using platformd::wire::Op;
using platformd::wire::Writer;

sessions::SessionState ReadDaemonSessions() {
  sessions::SessionState state = sessions::DefaultSessionState();
  DWORD error = 0;
  auto connection = CurrentDaemon(&error);
  if (!connection) return state;
  Writer w(0, Op::kGetSessions);
  DaemonReply reply;
  if (!connection->Call(w, &reply, &error) || reply.status != ERROR_SUCCESS) return state;
  auto fields = reply.Fields();
  bool known = fields.U8() != 0;
  DWORD console = fields.U32();
  std::uint32_t n = fields.U32();
  std::vector<sessions::SessionEntry> table;
  for (std::uint32_t i = 0; i < n && fields.ok(); ++i) {
    sessions::SessionEntry e;
    e.id = fields.U32();
    e.userName = fields.Str();
    e.userSid = fields.Str();
    table.push_back(std::move(e));
  }
  if (!fields.ok()) return state;
  state.consoleSession = console;
  if (known) state.sessions = std::move(table);
  return state;
}

bool WriteDaemonSessions(const sessions::SessionState& state) {
  DWORD error = 0;
  auto connection = CurrentDaemon(&error);
  if (!connection) return false;
  Writer w(0, Op::kSetSessions);
  w.U32(state.consoleSession).U32(static_cast<std::uint32_t>(state.sessions.size()));
  for (const auto& e : state.sessions) w.U32(e.id).Str(e.userName).Str(e.userSid);
  DaemonReply reply;
  return connection->Call(w, &reply, &error) && reply.status == ERROR_SUCCESS;
}

}  // namespace platform::detail
