// Terminal sessions: the console session and the user name of a session.

#include <cstdlib>
#include <cstring>

#include "platform/faults.h"
#include "platform/system.h"
#include "platform/test/system.h"
#include "platform/text.h"
#include "session_store.h"

namespace platform {

DWORD WTSGetActiveConsoleSessionId() { return sessions::ReadSessionState().consoleSession; }

BOOL WTSQuerySessionInformationW(HANDLE hServer, DWORD SessionId, WTS_INFO_CLASS WTSInfoClass, LPWSTR* ppBuffer,
                                 DWORD* pBytesReturned) {
  // Only the user name of a session on the current server can be queried.
  if (!ppBuffer || !pBytesReturned || hServer != WTS_CURRENT_SERVER_HANDLE || WTSInfoClass != WTSUserName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *ppBuffer = nullptr;
  *pBytesReturned = 0;
  DWORD err = 0;
  // The session id is passed as decimal text, so a fault rule can target one session, for example
  // "1".
  if (detail::ShouldFail("WTSQuerySessionInformationW", FromUtf8(std::to_string(SessionId)), &err)) {
    SetLastError(err);
    return FALSE;
  }
  // The loop binds to a member of the temporary state, which keeps the whole state alive until the
  // loop ends.
  for (const auto& s : sessions::ReadSessionState().sessions) {
    if (s.id != SessionId) continue;
    // Size in bytes with the terminator: "bob" gives 8. A session without a user succeeds with an
    // empty string of 2 bytes.
    size_t bytes = (s.userName.size() + 1) * sizeof(WCHAR);
    // The caller owns this buffer and returns it through WTSFreeMemory, so malloc here and free
    // there must stay a pair.
    auto* text = static_cast<LPWSTR>(std::malloc(bytes));
    if (!text) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return FALSE;
    }
    std::memcpy(text, s.userName.c_str(), bytes);
    *ppBuffer = text;
    *pBytesReturned = static_cast<DWORD>(bytes);
    return TRUE;
  }
  SetLastError(ERROR_FILE_NOT_FOUND);
  return FALSE;
}

void WTSFreeMemory(LPVOID pMemory) { std::free(pMemory); }

namespace test {

// The id is not checked against the table, so the console may name a session that has no entry.
void SetConsoleSession(DWORD sessionId) {
  sessions::SessionState s = sessions::ReadSessionState();
  s.consoleSession = sessionId;
  sessions::WriteSessionState(s);
}

// Updates the entry with this id or appends a new one, then writes the whole state back.
void SetSession(DWORD sessionId, std::u16string_view userName, std::u16string_view userSid) {
  sessions::SessionState s = sessions::ReadSessionState();
  bool found = false;
  for (auto& e : s.sessions) {
    if (e.id != sessionId) continue;
    e.userName = userName;
    e.userSid = userSid;
    found = true;
  }
  if (!found) s.sessions.push_back({sessionId, std::u16string(userName), std::u16string(userSid)});
  sessions::WriteSessionState(s);
}

// Either output may be null. Both are left untouched when the session is not found.
bool GetSession(DWORD sessionId, std::u16string* userName, std::u16string* userSid) {
  for (const auto& e : sessions::ReadSessionState().sessions) {
    if (e.id != sessionId) continue;
    if (userName) *userName = e.userName;
    if (userSid) *userSid = e.userSid;
    return true;
  }
  return false;
}

// The console session id stays as it was, even when that session is the one removed.
void RemoveSession(DWORD sessionId) {
  sessions::SessionState s = sessions::ReadSessionState();
  std::erase_if(s.sessions, [&](const sessions::SessionEntry& e) { return e.id == sessionId; });
  sessions::WriteSessionState(s);
}

}  // namespace test
}  // namespace platform
