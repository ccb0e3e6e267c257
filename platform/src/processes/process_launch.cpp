// CreateProcessW, TerminateProcess, the Windows command line of the process and the program entry.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "daemon_client_remote.h"
#include "platform/env.h"
#include "platform/faults.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/test/clock.h"
#include "platform/test/process.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "process_launch.h"
#include "token_identity.h"

namespace platform {
namespace detail {
namespace {

using platformd::wire::Op;
using platformd::wire::Writer;

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

struct Started {
  std::mutex lock;
  std::vector<test::StartedProcess> list;
};

Started& StartedList() {
  // Allocated once and never destroyed, so that threads still running at exit can use the list and
  // its lock.
  static Started* s = new Started;
  return *s;
}

// The Windows-style environment block passed in, as PLATFORM_WINENV carries it.
bool EncodeGivenBlock(LPVOID environment, DWORD flags, std::string* out) {
  // Only UTF-16 blocks are accepted; without the flag the caller's launch fails.
  if (!(flags & CREATE_UNICODE_ENVIRONMENT)) return false;
  const WCHAR* p = static_cast<const WCHAR*>(environment);
  out->clear();
  constexpr std::size_t kMaxBlock = 1 << 20;
  // Counts UTF-16 units including each terminator, so a block of more than 1,048,576 units is
  // refused.
  std::size_t total = 0;
  // The block is a run of null-terminated entries closed by an empty one, which is where this loop
  // stops.
  while (*p) {
    std::u16string entry(p);
    total += entry.size() + 1;
    if (total > kMaxBlock) return false;
    // For "=C:=C:\dir" the search from index 1 finds the second "=" at index 3, giving the name
    // "=C:" and the value "C:\dir".
    std::size_t eq = entry.find(u'=', 1);  // a name may start with "="
    if (eq == std::u16string::npos) return false;
    if (!out->empty()) *out += '\n';
    *out += EscapeForEnvironment(std::u16string_view(entry).substr(0, eq));
    *out += '=';
    *out += EscapeForEnvironment(std::u16string_view(entry).substr(eq + 1));
    p += entry.size() + 1;
  }
  return true;
}

// Waits for the child and reports its status with platformd before reaping it, so that
// GetExitCodeProcess has a code once the zombie is gone.
void ReapLater(pid_t pid) {
  // The thread is detached and owns nothing but its copy of the pid, so the launching call neither
  // waits for the child nor has to join anything.
  std::thread([pid] {
    siginfo_t info{};
    // WNOWAIT keeps the child a zombie until the report is made, so its status stays readable for
    // ChildExitCode and its pid cannot be reused meanwhile.
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    DWORD code = info.si_code == CLD_EXITED ? static_cast<DWORD>(info.si_status)
                                             : 128u + static_cast<DWORD>(info.si_status);
    DWORD error = 0;
    // Without a daemon the report is skipped, but the child is still reaped below.
    if (auto connection = CurrentDaemon(&error)) {
      Writer w = Encode(wire::RecordChildExit{.pid = static_cast<DWORD>(pid), .exitCode = code});
      DaemonReply reply;
      connection->Call(w, &reply, &error);
    }
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

// Rebuilds a command line from the process's own arguments, for when none was handed down by the
// launcher. The arguments "/x/app", "a b" and "c" become the program's Windows path, then "a b" in
// quotes, then c.
std::u16string CommandLineFromArguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  std::string raw = buffer.str();
  std::u16string line;
  std::size_t start = 0;
  bool first = true;
  while (start < raw.size()) {
    // Each argument ends with a null byte, so after the last one start equals the size and no
    // extra empty word is added.
    std::size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    std::u16string word = FromUtf8(raw.substr(start, end - start));
    // Only the first word is a host path to translate; the others are arguments and stay as given.
    if (first) word = HostPathToWindows(raw.substr(start, end - start));
    if (!line.empty()) line += u' ';
    if (word.empty() || word.find_first_of(u" \t") != std::u16string::npos)
      line += u"\"" + word + u"\"";
    else
      line += word;
    first = false;
    start = end + 1;
  }
  return line;
}

}  // namespace
}  // namespace detail

// Checks the request, resolves program and directory, builds environment and arguments, spawns the
// child, then opens two handles on it. Each failure sets the last error and returns FALSE. Options
// that are not supported are refused, except startupInfo, which is ignored.
BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                    LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                    LPVOID environment, LPCWSTR currentDirectory, LPSTARTUPINFOW startupInfo,
                    LPPROCESS_INFORMATION processInformation) {
  detail::EnterPlatformCall();
  (void)startupInfo;
  if (processAttributes || threadAttributes || inheritHandles || !processInformation ||
      (!applicationName && !commandLine) ||
      (creationFlags & ~(CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT)) != 0)
    return detail::Fail(ERROR_INVALID_PARAMETER);
  // From here on, a failed launch leaves the caller with null handles and zero ids instead of
  // stale ones.
  std::memset(processInformation, 0, sizeof *processInformation);
  std::u16string line = commandLine ? std::u16string(commandLine) : std::u16string();
  DWORD error = 0;
  if (detail::ShouldFail("CreateProcessW", line.empty() ? std::u16string(applicationName) : line, &error))
    return detail::Fail(error);

  auto words = detail::SplitCommandLine(line);
  std::u16string windowsPath;
  std::string hostPath;
  // A given application name decides the program; otherwise it is found from the command line.
  // Both ways yield the Windows path and the host path.
  bool found = applicationName ? detail::ResolveProgram(applicationName, &windowsPath, &hostPath, &error)
                               : detail::ResolveCommandLineProgram(line, &windowsPath, &hostPath, &error);
  if (!found) return detail::Fail(error);
  // With an application name alone, the child still gets a command line: its quoted Windows path
  // as the only word.
  if (line.empty()) {
    line = u"\"" + windowsPath + u"\"";
    words = {windowsPath};
  }

  std::string directory;
  std::u16string windowsDirectory;
  if (currentDirectory) {
    // A directory that cannot be found is reported as ERROR_DIRECTORY, which lets the caller tell
    // it from a missing program.
    if (!GetFullWindowsPath(currentDirectory, &windowsDirectory, &error) ||
        !MapWindowsPath(windowsDirectory, &directory, &error))
      return detail::Fail(error == ERROR_PATH_NOT_FOUND ? ERROR_DIRECTORY : error);
    struct stat st {};
    if (::stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return detail::Fail(ERROR_DIRECTORY);
  } else {
    // Here directory stays empty, so the child inherits the current one without a change. The
    // Windows form is fetched only for the record of started processes, and stays empty if it does
    // not fit.
    WCHAR buffer[1024];
    DWORD n = GetCurrentDirectoryW(1024, buffer);
    if (n > 0 && n < 1024) windowsDirectory.assign(buffer, n);
  }

  std::string block;
  if (environment) {
    if (!detail::EncodeGivenBlock(environment, creationFlags, &block)) return detail::Fail(ERROR_INVALID_PARAMETER);
  } else {
    // The child gets a snapshot; later changes in this process do not reach it.
    block = EncodeEnvironmentBlock();
  }
  test::ProcessIdentity identity = detail::CurrentIdentity();
  DWORD session = identity.sessionId;
  // An identity with this session value takes the session of the daemon connection; if there is
  // none, the value is passed on unchanged.
  if (session == 0xFFFFFFFFu)
    if (auto connection = detail::CurrentDaemon(&error)) session = connection->Session();
  std::vector<std::string> extra = detail::IdentityEnvironment(identity, session);
  extra.push_back(std::string(kEnvironmentBlockVariable) + "=" + block);
  // Carries the line itself, since argv holds only the split words and would lose the original
  // quoting and spacing. The child's GetCommandLineW reads it back.
  extra.push_back(std::string(detail::kCommandLineVariable) + "=" + detail::EscapeForEnvironment(line));
  extra.push_back("PLATFORM_ROOT=" + MachineRootHostPath());
  char scale[64];
  // 17 significant digits are enough for a double to be read back as exactly the same value. The
  // name takes 20 characters and the number at most 24, so the buffer suffices.
  std::snprintf(scale, sizeof scale, "PLATFORM_TIME_SCALE=%.17g", test::GetTimeScale());
  extra.push_back(scale);
  std::vector<std::string> env = detail::ChildEnvironment(extra);

  std::vector<std::string> args;
  // The host path takes the place of the command line's first word, which is why the loop below
  // starts at 1.
  args.push_back(hostPath);
  for (std::size_t i = 1; i < words.size(); ++i) args.push_back(ToUtf8(words[i]));
  std::vector<char*> argv;
  // The pointers refer into args, and those below into env, so neither vector may change until
  // posix_spawn has returned.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  // A new program inherits the signal mask of the thread that spawns it. The empty mask, put into
  // effect by the flag below, keeps signals blocked here from staying blocked in the child.
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, hostPath.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns its error rather than setting errno. A missing file is told apart; other
  // errors become ERROR_ACCESS_DENIED.
  if (rc != 0) return detail::Fail(rc == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);

  // Opened before the reaping thread starts: a child that ends at once is then still a zombie, so
  // the pid cannot have passed to another process.
  HANDLE process = OpenProcess(PROCESS_ALL_ACCESS, FALSE, static_cast<DWORD>(pid));
  // The thread handle is a second handle on the process with fewer rights: it can be waited on and
  // asked for the exit code, but TerminateProcess refuses it.
  HANDLE thread = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  // Started before the handles are checked, so that a child killed on the failure path is reaped
  // as well.
  detail::ReapLater(pid);
  if (!process || !thread) {
    // Read before the CloseHandle calls, which could overwrite it.
    error = GetLastError();
    if (process) CloseHandle(process);
    if (thread) CloseHandle(thread);
    ::kill(pid, SIGKILL);
    return detail::Fail(error ? error : ERROR_NOT_ENOUGH_MEMORY);
  }
  processInformation->hProcess = process;
  processInformation->hThread = thread;
  processInformation->dwProcessId = static_cast<DWORD>(pid);
  processInformation->dwThreadId = static_cast<DWORD>(pid);  // the main thread's id is the process id
  {
    detail::Started& s = detail::StartedList();
    std::lock_guard<std::mutex> guard(s.lock);
    // Only launches that succeeded completely are recorded, in the order in which they finished.
    s.list.push_back({windowsPath, line, windowsDirectory, static_cast<DWORD>(pid)});
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL TerminateProcess(HANDLE process, UINT exitCode) {
  detail::EnterPlatformCall();
  DWORD access = 0;
  // Looked up by the base type, because RemoteProcess is private to the file that defines it.
  auto object = detail::LookupHandleAs<detail::RemoteObject<detail::KernelObject>>(process, &access);
  if (!object) return detail::Fail(ERROR_INVALID_HANDLE);
  if (!(access & PROCESS_TERMINATE)) return detail::Fail(ERROR_ACCESS_DENIED);
  DWORD error = 0;
  // The process id names the call for fault rules; a handle with the terminate right alone may
  // not read it, and needs no more to end the process.
  std::u16string pidText;
  detail::DaemonReply state;
  if (access & (PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION)) {
    if (!object->Ref().Call(detail::wire::ProcessState{.handle = object->Ref().Handle()}, &state, &error))
      return detail::Fail(error);
    auto fields = state.Fields();
    pidText = FromUtf8(std::to_string(detail::DecodeReply<detail::Op::kProcessState>(fields).pid));
  }
  if (detail::ShouldFail("TerminateProcess", pidText, &error)) return detail::Fail(error);
  detail::DaemonReply reply;
  // The exit code goes along with the request, because a signal sent from here could not carry
  // one.
  if (!object->Ref().Call(detail::wire::TerminateProcess{.handle = object->Ref().Handle(), .exitCode = exitCode},
                          &reply, &error))
    return detail::Fail(error);
  return TRUE;
}

LPWSTR GetCommandLineW() {
  // Built at the first call, once even with several threads calling, and never freed, so the
  // returned pointer stays valid. If the inherited text is malformed, the assignment replaces
  // whatever part of it was already decoded.
  static std::u16string* line = [] {
    auto* text = new std::u16string;  // lives for the process, as the system's copy does
    const char* inherited = std::getenv(detail::kCommandLineVariable);
    if (!inherited || !detail::UnescapeFromEnvironment(inherited, text)) *text = detail::CommandLineFromArguments();
    return text;
  }();
  return line->data();
}

int RunProgram(ProgramEntry entry) {
  int code = entry(GetCommandLineW());
  // Recorded before the return because the system keeps only the low 8 bits of an exit status: a
  // code of 259 would reach a waiting parent as 3.
  detail::RecordProcessExitCode(static_cast<DWORD>(code));
  return code;
}

namespace test {

std::vector<StartedProcess> StartedProcesses() {
  detail::Started& s = detail::StartedList();
  // The list is copied under the lock, so the caller can walk its copy while other threads start
  // processes.
  std::lock_guard<std::mutex> guard(s.lock);
  return s.list;
}

void ClearStartedProcesses() {
  detail::Started& s = detail::StartedList();
  std::lock_guard<std::mutex> guard(s.lock);
  s.list.clear();
}

}  // namespace test
}  // namespace platform
