// platformd's own life: started on first use of a root, one per root, gone after its last client.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "daemon_test_support.h"
#include "platform/named.h"
#include "platform/sync.h"
#include "platform/test/daemon.h"
#include "platform/test/root.h"

using namespace platform;
using daemon_test::Eventually;
using daemon_test::Helper;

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
  EXPECT_TRUE(Eventually([&] { return !LockHeld(root.HostPath()); }));
  ::unsetenv("PLATFORMD_IDLE_MS");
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

}  // namespace
