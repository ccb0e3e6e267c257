// The event log of the machine root: one line per entry in <root>/eventlog.txt, appended whole, so
// entries of several processes never mix.
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

#include "platform/detail/kernel_object.h"
#include "platform/faults.h"
#include "platform/paths.h"
#include "platform/service.h"
#include "platform/test/service.h"
#include "platform/text.h"
#include "platform/thread.h"

namespace platform {
namespace {

constexpr WORD kMaxStrings = 8;

// The object behind an event log handle. It carries only the source name, and cannot be waited on.
class EventSource : public detail::KernelObject {
 public:
  explicit EventSource(std::u16string name) : name_(std::move(name)) {}
  bool IsWaitable() const override { return false; }
  bool TryAcquire() override { return false; }
  const std::u16string& Name() const { return name_; }

 private:
  std::u16string name_;
};

std::string LogPath() { return MachineRootHostPath() + "/eventlog.txt"; }

// Fields are separated by tabs; backslash, tab and line ends inside them are escaped.
std::string Escape(std::u16string_view text) {
  std::string out;
  // Working on UTF-8 bytes is sound here: the bytes of a multi-byte character are all above the
  // ASCII range and cannot match an escaped one.
  for (char c : ToUtf8(text)) {
    if (c == '\\') out += "\\\\";
    else if (c == '\t') out += "\\t";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out;
}

// Reads each backslash together with the character after it. An escaped backslash followed by
// "temp" therefore gives a backslash and "temp", not a tab and "emp". A lone backslash at the end
// is kept, and an unknown escape yields its second character.
std::u16string Unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    char c = text[++i];
    out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
  }
  return FromUtf8(out);
}

}  // namespace

HANDLE RegisterEventSourceW(LPCWSTR serverName, LPCWSTR sourceName) {
  detail::EnterPlatformCall();
  // Only the local log exists, so a server name is refused, as is an empty source name.
  if (serverName || !sourceName || !*sourceName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  DWORD error = 0;
  if (detail::ShouldFail("RegisterEventSourceW", sourceName, &error)) {
    SetLastError(error);
    return nullptr;
  }
  return detail::AddHandle(std::make_shared<EventSource>(sourceName), 0);
}

BOOL ReportEventW(HANDLE eventLog, WORD type, WORD category, DWORD eventId, PSID userSid, WORD numStrings,
                  DWORD dataSize, LPCWSTR* strings, LPVOID rawData) {
  detail::EnterPlatformCall();
  (void)category;
  auto source = detail::LookupHandleAs<EventSource>(eventLog);
  if (!source) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // A line has no field for a user SID or raw data, so these are refused instead of being dropped
  // silently. A null string array is accepted only with a count of zero.
  if (userSid || dataSize || rawData || numStrings > kMaxStrings || (numStrings && !strings) ||
      (type != EVENTLOG_SUCCESS && type != EVENTLOG_ERROR_TYPE && type != EVENTLOG_WARNING_TYPE &&
       type != EVENTLOG_INFORMATION_TYPE)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD error = 0;
  if (detail::ShouldFail("ReportEventW", source->Name(), &error)) {
    SetLastError(error);
    return FALSE;
  }
  // The strings are joined with line ends, which Escape then turns into two visible characters, so
  // the entry stays on one line. A null string fails the call before anything is written.
  std::u16string text;
  for (WORD i = 0; i < numStrings; ++i) {
    if (!strings[i]) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    if (i) text += u'\n';
    text += strings[i];
  }
  std::string line = Escape(source->Name()) + "\t" + std::to_string(type) + "\t" + std::to_string(eventId) +
                     "\t" + Escape(text) + "\n";
  // O_APPEND with a single write places the whole line at the current end of the file, even when
  // other processes write too. O_NOFOLLOW refuses a symbolic link at this path, and a newly
  // created file is open to its owner only.
  int fd = ::open(LogPath().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  ssize_t n = ::write(fd, line.data(), line.size());
  ::close(fd);
  // A short write counts as failure too.
  if (n != static_cast<ssize_t>(line.size())) {
    SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
  }
  return TRUE;
}

BOOL DeregisterEventSource(HANDLE eventLog) {
  detail::EnterPlatformCall();
  // The type is checked first, so a handle of another kind is not closed through this call.
  if (!detail::LookupHandleAs<EventSource>(eventLog)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return CloseHandle(eventLog);
}

namespace test {

std::vector<EventLogEntry> ReadEventLog() {
  std::vector<EventLogEntry> entries;
  std::ifstream in(LogPath());
  std::string line;
  while (std::getline(in, line)) {
    std::size_t a = line.find('\t');
    // A missing tab carries npos on through the next searches, so testing the third position
    // covers all three. Tabs inside fields are escaped, so each raw tab found here is a separator.
    std::size_t b = a == std::string::npos ? a : line.find('\t', a + 1);
    std::size_t c = b == std::string::npos ? b : line.find('\t', b + 1);
    if (c == std::string::npos) continue;
    EventLogEntry e;
    e.source = Unescape(std::string_view(line).substr(0, a));
    // For source "App", type 1, id 7 the tabs stand at 3, 5 and 7: the type is one character from
    // 4, the id one from 6, and the text starts at 8.
    e.type = static_cast<WORD>(std::stoul(line.substr(a + 1, b - a - 1)));
    e.eventId = static_cast<DWORD>(std::stoul(line.substr(b + 1, c - b - 1)));
    e.text = Unescape(std::string_view(line).substr(c + 1));
    entries.push_back(std::move(e));
  }
  return entries;
}

}  // namespace test
}  // namespace platform
