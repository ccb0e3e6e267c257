// Handles on other processes: signalled at their end (also before the parent reaps them), exit
// codes, and the refusals.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include "daemon_test_support.h"
#include "platform/process.h"
#include "platform/sync.h"
#include "platform/test/root.h"

using namespace platform;
using daemon_test::Helper;

namespace {

// Opens handles on child processes and on the test process itself, then checks waiting, exit codes
// and access rights through them. A child is started first, a handle is opened by its pid, and the
// wait must succeed before the final code is read. The temporary root is set up for each test and
// outlives the helpers and handles declared in the test body.
class ProcessHandles : public ::testing::Test {
 protected:
  test::TempRoot root_;
};

TEST_F(ProcessHandles, AHandleIsSignalledWhenTheProcessEndsEvenBeforeItIsReaped) {
  Helper child({"event", "Global\\Hold", "1", "0"});
  // The line shows that the helper is up and holding, so the zero-timeout wait below finds a live
  // process.
  ASSERT_EQ(child.ReadLine(), "ready");
  UniqueHandle process(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, static_cast<DWORD>(child.Pid())));
  ASSERT_TRUE(process);
  EXPECT_EQ(WaitForSingleObject(process.get(), 0), WAIT_TIMEOUT);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(process.get(), &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  child.CloseInput();  // it ends; nobody reaps it yet
  EXPECT_EQ(WaitForSingleObject(process.get(), 10000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(process.get(), 0), WAIT_OBJECT_0);  // stays signalled
  ASSERT_TRUE(GetExitCodeProcess(process.get(), &code));
  EXPECT_EQ(code, 0u);
  int status = 0;
  // With WNOHANG, waitpid returns the pid only if the ended child has not been reaped yet. This
  // proves that neither the waits nor GetExitCodeProcess consumed its status.
  EXPECT_EQ(::waitpid(child.Pid(), &status, WNOHANG), child.Pid()) << "still the parent's to reap";
}

TEST_F(ProcessHandles, TheRecordedThirtyTwoBitCodeWinsOverTheExitStatus) {
  Helper child({"exit", "0x80070005"});
  UniqueHandle process(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                   static_cast<DWORD>(child.Pid())));
  ASSERT_TRUE(process);
  ASSERT_EQ(WaitForSingleObject(process.get(), 10000), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(process.get(), &code));
  // A POSIX exit status keeps just the low 8 bits, which would turn this code into 0x05. The full
  // value therefore has to come from a record beside the status.
  EXPECT_EQ(code, 0x80070005u);
}

TEST_F(ProcessHandles, RefusalsCarryTheWindowsErrors) {
  struct {
    const char* what;
    DWORD access;
    BOOL inherit;
    DWORD pid;
  } opens[] = {
      {"pid 0", SYNCHRONIZE, FALSE, 0},
      {"inheritable", SYNCHRONIZE, TRUE, static_cast<DWORD>(::getpid())},
      {"rights beyond PROCESS_ALL_ACCESS", 0x80000000u, FALSE, static_cast<DWORD>(::getpid())},
  };
  for (const auto& o : opens) {
    // Clears the error left by the previous case, so that a refusal which sets none cannot pass.
    SetLastError(0);
    EXPECT_EQ(OpenProcess(o.access, o.inherit, o.pid), nullptr) << o.what;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << o.what;
  }
  // A pid nobody has: a reaped child's.
  pid_t gone = ::fork();
  // _exit leaves the forked copy without running the test program's exit handlers or flushing its
  // copied buffers.
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  EXPECT_EQ(OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(gone)), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  UniqueHandle self(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, static_cast<DWORD>(::getpid())));
  ASSERT_TRUE(self);
  // Rights belong to the handle, not to the process: this one may query but not wait, and the next
  // one may wait but not query. Both refer to the same running process.
  EXPECT_EQ(WaitForSingleObject(self.get(), 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  UniqueHandle syncOnly(OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(::getpid())));
  DWORD code = 0;
  EXPECT_FALSE(GetExitCodeProcess(syncOnly.get(), &code));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(WaitForSingleObject(syncOnly.get(), 0), WAIT_TIMEOUT);
}

}  // namespace
