// The process snapshot: every process of the host with its executable's file name.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/detail/kernel_object.h"
#include "platform/faults.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/thread.h"

namespace platform {
namespace detail {
namespace {

// Lists the host's processes once, from /proc, and lets callers step through that fixed list with
// the Toolhelp calls. CreateToolhelp32Snapshot has ReadProcesses build the rows and puts them
// behind a handle as a Snapshot object. Process32FirstW and Process32NextW both go to Fill, which
// copies one row into the caller's entry and moves the cursor stored in the object. Processes that
// start or end later do not change an existing snapshot.
struct ProcessRow {
  DWORD pid = 0;
  DWORD parent = 0;
  DWORD threads = 0;
  std::u16string exe;
};

class Snapshot : public KernelObject {
 public:
  explicit Snapshot(std::vector<ProcessRow> rows) : rows_(std::move(rows)) {}
  // The object cannot be waited on, and TryAcquire accordingly refuses.
  bool IsWaitable() const override { return false; }
  bool TryAcquire() override { return false; }
  std::vector<ProcessRow> rows_;
  // Index of the row to hand out next; it belongs to the object, so users of the same handle share
  // one position.
  std::size_t next_ = 0;
};

// The file name of the executable; the kernel's short name when the link cannot be read.
std::u16string ExecutableName(const std::string& dir) {
  char target[4096];
  // readlink does not terminate its result, so one byte of the buffer is held back for the zero.
  ssize_t n = ::readlink((dir + "/exe").c_str(), target, sizeof target - 1);
  std::string name;
  if (n > 0) {
    target[n] = '\0';
    std::string path(target);
    // Linux appends this suffix to the link of an executable that has been unlinked: "/opt/a/b
    // (deleted)" must yield "b".
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
      path.resize(path.size() - deleted.size());
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, which keeps the whole text.
    name = path.substr(path.rfind('/') + 1);
  } else {
    // Reached for instance for kernel threads, which have no executable link; the kernel cuts this
    // name to 15 characters.
    std::ifstream comm(dir + "/comm");
    std::getline(comm, name);
  }
  return FromUtf8(name);
}

std::vector<ProcessRow> ReadProcesses() {
  std::vector<ProcessRow> rows;
  DIR* proc = ::opendir("/proc");
  // An unreadable /proc gives an empty list, so the first Process32FirstW answers
  // ERROR_NO_MORE_FILES.
  if (!proc) return rows;
  while (dirent* e = ::readdir(proc)) {
    char* end = nullptr;
    unsigned long pid = std::strtoul(e->d_name, &end, 10);
    // Keeps only entries whose whole name is a number: for "self" the conversion stops at once and
    // *end is not the terminator.
    if (*end != '\0' || pid == 0) continue;
    std::string dir = std::string("/proc/") + e->d_name;
    std::ifstream status(dir + "/status");
    if (!status) continue;  // ended meanwhile
    ProcessRow row;
    row.pid = static_cast<DWORD>(pid);
    std::string line;
    while (std::getline(status, line)) {
      // Skips the five characters of "PPid:"; strtoul itself passes over the whitespace before the
      // number.
      if (line.rfind("PPid:", 0) == 0) row.parent = static_cast<DWORD>(std::strtoul(line.c_str() + 5, nullptr, 10));
      if (line.rfind("Threads:", 0) == 0) row.threads = static_cast<DWORD>(std::strtoul(line.c_str() + 8, nullptr, 10));
    }
    row.exe = ExecutableName(dir);
    rows.push_back(std::move(row));
  }
  ::closedir(proc);
  return rows;
}

// Fills one entry for both calls; first rewinds the cursor, so a listing can be restarted on the
// same handle.
BOOL Fill(HANDLE snapshot, PROCESSENTRY32W* entry, bool first) {
  auto object = LookupHandleAs<Snapshot>(snapshot);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The caller must set dwSize before the call; a size other than that of this structure is
  // refused.
  if (!entry || entry->dwSize != sizeof(PROCESSENTRY32W)) {
    SetLastError(ERROR_BAD_LENGTH);
    return FALSE;
  }
  if (first) object->next_ = 0;
  if (object->next_ >= object->rows_.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  const ProcessRow& row = object->rows_[object->next_++];
  // Clears all that follows dwSize, so nothing of an earlier, longer name remains when the caller
  // reuses the entry.
  std::memset(reinterpret_cast<char*>(entry) + sizeof entry->dwSize, 0, sizeof *entry - sizeof entry->dwSize);
  entry->cntUsage = 0;
  entry->th32ProcessID = row.pid;
  entry->cntThreads = row.threads;
  entry->th32ParentProcessID = row.parent;
  entry->pcPriClassBase = 8;
  // Longer names are cut to MAX_PATH - 1 units, which leaves room for the terminator.
  std::size_t n = std::min<std::size_t>(row.exe.size(), MAX_PATH - 1);
  std::memcpy(entry->szExeFile, row.exe.data(), n * sizeof(WCHAR));
  entry->szExeFile[n] = 0;
  return TRUE;
}

}  // namespace
}  // namespace detail

HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD processId) {
  detail::EnterPlatformCall();
  (void)processId;
  // The flag must stand alone; combinations with other snapshot kinds are refused.
  if (flags != TH32CS_SNAPPROCESS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  DWORD error = 0;
  if (detail::ShouldFail("CreateToolhelp32Snapshot", u"", &error)) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  // The list is read here in full, before the handle is given out.
  return detail::AddHandle(std::make_shared<detail::Snapshot>(detail::ReadProcesses()), 0);
}

BOOL Process32FirstW(HANDLE snapshot, PROCESSENTRY32W* entry) { return detail::Fill(snapshot, entry, true); }

BOOL Process32NextW(HANDLE snapshot, PROCESSENTRY32W* entry) { return detail::Fill(snapshot, entry, false); }

}  // namespace platform
