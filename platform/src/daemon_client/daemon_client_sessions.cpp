// The console session and the session table, kept by platformd so that every process of the root
// sees a change at once.
#include "daemon_client.h"

namespace platform::detail {

using platformd::wire::Op;
using platformd::wire::Writer;

// Starts from DefaultSessionState() and changes it only after a reply has decoded in full, so a
// missing connection, a failed call, a failing status or a malformed reply gives the caller the
// defaults, with no sign that the daemon was not heard.
sessions::SessionState ReadDaemonSessions() {
  sessions::SessionState state = sessions::DefaultSessionState();
  DWORD error = 0;
  auto connection = CurrentDaemon(&error);
  if (!connection) return state;
  Writer w = Encode(wire::GetSessions{});
  DaemonReply reply;
  if (!connection->Call(w, &reply, &error) || reply.status != ERROR_SUCCESS) return state;
  auto fields = reply.Fields();
  auto [known, console, entries] = DecodeReply<Op::kGetSessions>(fields);
  if (!fields.ok()) return state;
  std::vector<sessions::SessionEntry> table;
  for (wire::SessionEntry& entry : entries) {
    sessions::SessionEntry e;
    e.id = entry.id;
    e.userName = std::move(entry.userName);
    e.userSid = std::move(entry.userSid);
    table.push_back(std::move(e));
  }
  state.consoleSession = console;
  // The console id comes from any well-formed reply, but the table replaces the default one only
  // when `known` is set. An empty table with `known` set does replace it.
  if (known) state.sessions = std::move(table);
  return state;
}

// Sends the console id and the full table in one request, not a difference; true only when the
// daemon answered ERROR_SUCCESS.
bool WriteDaemonSessions(const sessions::SessionState& state) {
  DWORD error = 0;
  auto connection = CurrentDaemon(&error);
  if (!connection) return false;
  std::vector<wire::SessionEntry> entries;
  for (const auto& e : state.sessions) entries.push_back({.id = e.id, .userName = e.userName, .userSid = e.userSid});
  Writer w = Encode(wire::SetSessions{.console = state.consoleSession, .sessions = std::move(entries)});
  DaemonReply reply;
  return connection->Call(w, &reply, &error) && reply.status == ERROR_SUCCESS;
}

}  // namespace platform::detail
