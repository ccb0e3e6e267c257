// CreateProcessW: the command line and its words, the inherited or given environment block, the
// current directory, the identity, exit codes; TerminateProcess; the process snapshot.
#include <gtest/gtest.h>

#include "platform/env.h"
#include "platform/faults.h"
#include "platform/system.h"
#include "platform/test/process.h"
#include "service_support.h"
#include "testsupport/Polling.h"

using namespace platform;

namespace {

// Launches a small probe program that writes what it received to probe.txt, and compares that
// file, the exit code and the record of started processes with what was asked for. SetUp installs
// the probe below the temporary root, Run starts it and waits for its end, and Probe then reads
// the lines back. Process identity is shared state that a test may change, so TearDown resets it.
// Tests that inject faults clear them again before they end.
class ProcessLaunch : public ::testing::Test {
 protected:
  void SetUp() override { program_ = service_test::Install(root_, "process_probe", u"probe.exe"); }
  void TearDown() override { test::ResetProcessIdentity(); }

  // Runs the probe to its end; answers its exit code.
  DWORD Run(std::u16string line, LPVOID environment = nullptr, DWORD flags = CREATE_NO_WINDOW,
            LPCWSTR directory = nullptr) {
    // The line is taken by value because CreateProcessW wants a writable buffer. A refused launch
    // is folded into the result: ERROR_FILE_NOT_FOUND, which is 2, comes back as 0xDEAD0002, so a
    // test can tell it from an exit code of the probe.
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, flags, environment, directory, &startup, &info))
      return 0xDEAD0000u | GetLastError();
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 10000), WAIT_OBJECT_0);
    // The thread handle must already be signalled once the process has ended, hence no waiting
    // time here.
    EXPECT_EQ(WaitForSingleObject(info.hThread, 0), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    return code;
  }
  std::vector<std::string> Probe() { return service_test::ReadLines(root_.HostPath() + "/probe.txt"); }

  test::TempRoot root_;
  std::u16string program_;
};

TEST_F(ProcessLaunch, TheChildGetsTheCommandLineTheBlockTheFolderAndReturnsAThirtyTwoBitCode) {
  // Run passes a null environment by default, so the child inherits this variable from the block
  // of the test process.
  SetEnvironmentVariableW(u"ProbeValue", u"caf\u00e9 = 100%");
  // Exercises the quoting rules. Three backslashes before a quote give one backslash and a literal
  // quote, so the third argument is a\"b; a doubled quote inside a quoted word gives one quote, so
  // the fourth is c"d.
  std::u16string line = u"\"" + program_ + u"\" plain \"two words\" a\\\\\\\"b \"c\"\"d\" --exit 0x80070002";
  EXPECT_EQ(Run(line, nullptr, CREATE_NO_WINDOW, u"C:\\Windows"), 0x80070002u);
  // One line for the command line, one for each of the six arguments, then five for the
  // surroundings. The é arrives as the two UTF-8 bytes C3 A9.
  EXPECT_EQ(Probe(), (std::vector<std::string>{
                         "commandline=" + ToUtf8(line),
                         "arg=plain",
                         "arg=two words",
                         "arg=a\\\"b",
                         "arg=c\"d",
                         "arg=--exit",
                         "arg=0x80070002",
                         "env=caf\xc3\xa9 = 100%",
                         "cwd=C:\\Windows",
                         "sid=" + ToUtf8(test::GetProcessIdentity().userSid),
                         "elevated=0",
                         "session=" + std::to_string(WTSGetActiveConsoleSessionId()),
                     }));
  auto started = test::StartedProcesses();
  ASSERT_FALSE(started.empty());
  EXPECT_EQ(started.back().commandLine, line);
  EXPECT_EQ(started.back().currentDirectory, u"C:\\Windows");
}

TEST_F(ProcessLaunch, AGivenBlockAndASetIdentityReachTheChild) {
  // The written \0 after the last entry and the literal's own terminator form the double null that
  // ends an environment block. Dropping the written one would leave the block without its end.
  const char16_t block[] = u"ProbeValue=given\0Other=x\0";
  test::ProcessIdentity id = test::GetProcessIdentity();
  id.userSid = u"S-1-5-21-7-8-9-1234";
  id.elevated = true;
  // The identity has to be set before the launch, since the child reports the one in force when it
  // was started.
  test::SetProcessIdentity(id);
  EXPECT_EQ(Run(u"\"" + program_ + u"\"", const_cast<char16_t*>(block), CREATE_UNICODE_ENVIRONMENT), 0u);
  auto lines = Probe();
  // Without arguments the probe writes six lines: command line, env, cwd, sid, elevated and
  // session. That fixes the indexes 1, 3 and 4 used below.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[1], "env=given");
  EXPECT_EQ(lines[3], "sid=S-1-5-21-7-8-9-1234");
  EXPECT_EQ(lines[4], "elevated=1");
}

// An unquoted program path with blanks is read as Windows reads it: the line up to each blank in
// turn names the program, so "C:\Program Files\...\probe.exe -UnregServer" starts the probe with
// that line, and a program file at an earlier blank wins.
TEST_F(ProcessLaunch, AnUnquotedProgramPathWithBlanksStartsTheProgramAtTheFirstBlankThatNamesOne) {
  const std::u16string line = program_ + u" -UnregServer";
  EXPECT_EQ(Run(line), 0u);
  auto lines = Probe();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "commandline=" + ToUtf8(line));
  ASSERT_FALSE(test::StartedProcesses().empty());
  EXPECT_EQ(test::StartedProcesses().back().application, program_);

  // No prefix of this line that ends at a blank names an existing program, nor does the whole
  // line, so the search runs out and the launch is refused.
  EXPECT_EQ(Run(u"C:\\Program Files\\Zendrel\\TT35\\none.exe -UnregServer"), 0xDEAD0000u | ERROR_FILE_NOT_FOUND);

  // A program "C:\Program.exe" comes first, as on Windows.
  std::filesystem::copy_file(service_test::BuiltProgram("process_probe"), root_.HostPathOf(u"C:\\Program.exe"));
  // The line is unchanged, but its first blank now ends at "C:\Program", which finds the copied
  // file. Both files are the same probe and exit with 0, so the recorded application is what shows
  // which one ran.
  EXPECT_EQ(Run(line), 0u);
  ASSERT_FALSE(test::StartedProcesses().empty());
  EXPECT_EQ(test::StartedProcesses().back().application, u"C:\\Program.exe");
}

TEST_F(ProcessLaunch, RefusalsCarryTheirErrors) {
  struct {
    const char* what;
    std::u16string line;
    DWORD flags;
    LPCWSTR directory;
    DWORD expected;
  } cases[] = {
      {"missing program", u"\"C:\\nowhere\\none.exe\" x", CREATE_NO_WINDOW, nullptr, ERROR_FILE_NOT_FOUND},
      {"missing folder", u"\"" + program_ + u"\"", 0, u"C:\\NoSuchFolder", ERROR_DIRECTORY},
      {"unsupported flag", u"\"" + program_ + u"\"", 0x10, nullptr, ERROR_INVALID_PARAMETER},
      {"no flags at all", u"\"" + program_ + u"\"", 0, nullptr, ERROR_SUCCESS},
  };
  // An expected 0 means that the launch succeeded and the probe returned 0; other values are
  // compared in the wrapped form that Run gives a refusal.
  for (auto& c : cases) EXPECT_EQ(Run(c.line, nullptr, c.flags, c.directory), c.expected == 0 ? 0 : 0xDEAD0000u | c.expected) << c.what;
  // The same line has just started without trouble in the table, so the error can come from the
  // injected fault alone.
  test::InjectFault({"CreateProcessW", u"", ERROR_ACCESS_DENIED});
  EXPECT_EQ(Run(u"\"" + program_ + u"\""), 0xDEAD0000u | ERROR_ACCESS_DENIED);
  test::ClearFaults();
}

TEST_F(ProcessLaunch, TerminateEndsTheProcessWithTheCodeAndTheSnapshotListsIt) {
  std::u16string line = u"\"" + program_ + u"\" --hold";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
  // The held probe has one argument, which makes seven lines. Waiting for all of them ensures that
  // it is fully up before it is listed and terminated.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return Probe().size() == 7; }, 10000));

  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  ASSERT_NE(snapshot, INVALID_HANDLE_VALUE);
  PROCESSENTRY32W entry{};
  // Process32FirstW requires the structure size to be filled in before the call.
  entry.dwSize = sizeof entry;
  bool found = false;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
    if (entry.th32ProcessID == info.dwProcessId) found = std::u16string(entry.szExeFile) == u"probe.exe";
  // Reaching the end of the list is reported as a failed call, and this error tells it from a real
  // failure. It must be read before another platform call can overwrite it.
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  EXPECT_TRUE(found);
  CloseHandle(snapshot);

  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(info.hProcess, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  // A code with all 32 bits set shows that the value is carried whole and not cut to the 8 bits of
  // an exit status.
  ASSERT_TRUE(TerminateProcess(info.hProcess, 0xFFFFFFFFu));
  ASSERT_EQ(WaitForSingleObject(info.hProcess, 10000), WAIT_OBJECT_0);
  ASSERT_TRUE(GetExitCodeProcess(info.hProcess, &code));
  EXPECT_EQ(code, 0xFFFFFFFFu);
  EXPECT_FALSE(TerminateProcess(info.hProcess, 1));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << "already ended";
  CloseHandle(info.hProcess);
  CloseHandle(info.hThread);

  test::InjectFault({"CreateToolhelp32Snapshot", u"", ERROR_ACCESS_DENIED});
  // Failure is INVALID_HANDLE_VALUE here and not null, unlike OpenProcess.
  EXPECT_EQ(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  test::ClearFaults();
}

}  // namespace
