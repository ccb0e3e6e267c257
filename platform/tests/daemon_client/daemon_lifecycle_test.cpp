// platformd's own life: started on first use of a root, one per root, gone after its last client.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "daemon_test_support.h"
#include "platform/named.h"
#include "platform/paths.h"
#include "platform/sync.h"
#include "platform/test/daemon.h"
#include "platform/test/root.h"
#include "testsupport/Polling.h"

using namespace platform;
using daemon_test::Helper;
using testsupport::WaitUntil;

namespace {

// True while some daemon holds the root's lock (asked without connecting, which would count as
// a client).
bool LockHeld(const std::string& root) {
  int fd = ::open((root + "/platformd.lock").c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  ::close(fd);
  return held;
}

TEST(DaemonLifecycle, StopsByItselfAfterItsLastClientLeft) {
  ::setenv("PLATFORMD_IDLE_MS", "50", 1);  // inherited by the helper and so by the daemon it starts
  test::TempRoot root;
  {
    Helper client({"console"});
    EXPECT_EQ(client.ReadLine(), "console 1");
    client.Reap();
  }
  EXPECT_TRUE(WaitUntil([&] { return !LockHeld(root.HostPath()); }));
  ::unsetenv("PLATFORMD_IDLE_MS");
}

// The daemon of a test's root ends when the process it was started for ends, however it ends and
// whatever clients remain (a test killed on its time-out leaves nothing running).
TEST(DaemonLifecycle, EndsWithTheProcessItWasStartedForThoughClientsRemain) {
  test::TempRoot root;
  const char* const previous = std::getenv("PLATFORMD_END_WITH");
  const std::string kept = previous ? previous : "";
  pid_t owner = ::fork();
  if (owner == 0) {
    ::pause();
    ::_exit(0);
  }
  ASSERT_GT(owner, 0);
  ::setenv("PLATFORMD_END_WITH", std::to_string(owner).c_str(), 1);  // inherited by the daemon

  Helper holder({"event", "Global\\Held", "1", "0"});
  EXPECT_EQ(holder.ReadLine(), "ready");
  EXPECT_TRUE(LockHeld(root.HostPath()));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(LockHeld(root.HostPath())) << "the daemon serves while its owner lives";
  ::kill(owner, SIGKILL);
  ::waitpid(owner, nullptr, 0);
  EXPECT_TRUE(WaitUntil([&] { return !LockHeld(root.HostPath()); }));
  holder.Kill();
  holder.Reap();

  // A leftover of that test still gets a daemon, which goes by the idle rule alone: its calls are
  // answered, and it can end.
  {
    ::setenv("PLATFORMD_IDLE_MS", "50", 1);
    Helper late({"console"});
    EXPECT_EQ(late.ReadLine(5000), "console 1");  // without a daemon it would wait its connect time-out
    late.Reap();
    ::unsetenv("PLATFORMD_IDLE_MS");
  }
  EXPECT_TRUE(WaitUntil([&] { return !LockHeld(root.HostPath()); }));
  ::setenv("PLATFORMD_END_WITH", kept.c_str(), 1);
}

TEST(DaemonLifecycle, ProcessesStartingAtOnceShareOneDaemon) {
  test::TempRoot root;
  // Each finds no daemon and may start one; one must serve them all.
  std::vector<std::unique_ptr<Helper>> racers;
  for (int i = 0; i < 6; ++i)
    racers.push_back(std::make_unique<Helper>(std::vector<std::string>{"semaphore", "Global\\Race", "0", "6"}));
  for (auto& h : racers) ASSERT_EQ(h->ReadLine(), "ready");
  test::NamedObjectInfo info;
  ASSERT_TRUE(test::FindNamedObject(u"Global\\Race", &info));
  EXPECT_EQ(info.handleCount, 6u);
}

// The daemon killed under a process: its listeners hear of it once, its handles are dead, and the
// next call starts a new daemon; a daemon the process lets go of on purpose is no loss.
TEST(DaemonLifecycle, AKilledDaemonIsHeardOfAndTheNextCallStartsAnother) {
  test::TempRoot root;
  UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, u"Global\\Held"));
  ASSERT_TRUE(event);
  std::atomic<int> losses{0};
  const unsigned token = detail::AddDaemonLossListener([&] { ++losses; });
  const DWORD daemon = test::DaemonProcessId();
  ASSERT_NE(daemon, 0u);
  ASSERT_EQ(::kill(static_cast<pid_t>(daemon), SIGKILL), 0);
  EXPECT_TRUE(WaitUntil([&] { return losses.load() == 1; }));
  EXPECT_FALSE(SetEvent(event.get())) << "the handle went with its daemon";
  UniqueHandle fresh(CreateEventW(nullptr, TRUE, FALSE, u"Global\\Held"));
  EXPECT_TRUE(fresh);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "a new daemon, without the old object";
  EXPECT_NE(test::DaemonProcessId(), daemon);
  ASSERT_TRUE(test::StopDaemon());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(losses.load(), 1);
  detail::RemoveDaemonLossListener(token);
}

}  // namespace
