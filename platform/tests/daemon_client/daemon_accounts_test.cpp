// Another Linux account at a root's platformd: it is its own user whatever it announces, opens only
// its own and LocalSystem's named objects, and may not change the machine for others; what it
// makes is closed to the owner's processes unless they act as LocalSystem. It reads the machine's
// registry keys and its own hive through platformd, never another user's hive, and writes none.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "daemon_test_support.h"
#include "platform/mapping.h"
#include "platform/named.h"
#include "platform/sync.h"
#include "platform/test/daemon.h"
#include "platform/test/process.h"
#include "platform/test/registry.h"
#include "platform/test/root.h"
#include "platform/text.h"

using namespace platform;
using daemon_test::Helper;

namespace {

constexpr char16_t kLocalSystem[] = u"S-1-5-18";

class DaemonAccounts : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!testsupport::OtherAccount(&stranger_, &why)) GTEST_SKIP() << why;
    // Only the daemon may keep the stranger out, not the root's folder.
    ASSERT_EQ(::chmod(root_.HostPath().c_str(), 0755), 0);
    // The stranger cannot start the root's daemon: this process does.
    running_.reset(CreateEventW(nullptr, TRUE, FALSE, u"Global\\DaemonRuns"));
    ASSERT_TRUE(running_);
  }
  // The first line of daemon_helper run with `args`, as the stranger announcing `sid` or as this
  // process's user.
  std::string Run(std::vector<std::string> args, bool asStranger, const std::u16string& sid) {
    Helper helper(std::move(args), asStranger ? &stranger_ : nullptr, {"PLATFORM_USER_SID=" + ToUtf8(sid)});
    return helper.ReadLine();
  }

  test::TempRoot root_;
  testsupport::Account stranger_;
  UniqueHandle running_;
};

TEST_F(DaemonAccounts, AnotherAccountGetsOnlyWhatItsOwnUserMayWhateverItAnnounces) {
  const std::u16string owner = test::GetProcessIdentity().userSid;
  UniqueHandle ownersEvent(CreateEventW(nullptr, TRUE, FALSE, u"Global\\OwnersEvent"));
  UniqueHandle ownersMapping(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, u"Global\\OwnersMapping"));
  test::ForeignProcess system(0xFFFFFFFFu, kLocalSystem);
  UniqueHandle systemsEvent(system.CreateEventW(TRUE, FALSE, u"Global\\SystemsEvent"));
  ASSERT_TRUE(ownersEvent && ownersMapping && systemsEvent);

  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool asStranger;
    const char16_t* announced;
    std::string first;  // the helper's first line
  } cases[] = {
      {"the owner's event, by the stranger announcing the owner", {"set", "Global\\OwnersEvent"}, true, owner.c_str(), "error open 5"},
      {"the owner's event, by the owner", {"set", "Global\\OwnersEvent"}, false, owner.c_str(), "set"},
      {"the owner's mapping, by the stranger announcing the owner", {"map", "Global\\OwnersMapping", "x"}, true, owner.c_str(), "error open 5"},
      {"the owner's mapping, by the stranger announcing LocalSystem", {"map", "Global\\OwnersMapping", "x"}, true, kLocalSystem, "error open 5"},
      {"the owner's mapping, by the owner", {"map", "Global\\OwnersMapping", "x"}, false, owner.c_str(), "ready"},
      {"an event LocalSystem made is everyone's", {"set", "Global\\SystemsEvent"}, true, owner.c_str(), "set"},
      {"a device plugged by the stranger", {"plug", "\\\\?\\usb#stranger", "/nonexistent"}, true, owner.c_str(), "error plug 5"},
      {"a device plugged by the owner", {"plug", "\\\\?\\usb#owner", "/nonexistent"}, false, owner.c_str(), "ready"},
      {"the session table is read by everyone", {"console"}, true, owner.c_str(), "console 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Run(c.args, c.asStranger, c.announced), c.first);
  }

  // What the stranger makes is its own: the owner's processes do not open it, LocalSystem does.
  Helper strangers({"event", "Global\\StrangersEvent", "1", "0"}, &stranger_, {"PLATFORM_USER_SID=" + ToUtf8(owner)});
  ASSERT_EQ(strangers.ReadLine(), "ready");
  UniqueHandle byOwner(OpenEventW(SYNCHRONIZE, FALSE, u"Global\\StrangersEvent"));
  EXPECT_FALSE(byOwner);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  UniqueHandle bySystem(system.OpenEventW(SYNCHRONIZE, u"Global\\StrangersEvent"));
  EXPECT_TRUE(bySystem);
}

TEST_F(DaemonAccounts, AnotherAccountReadsTheMachinesKeysAndItsOwnHiveOnly) {
  const std::u16string owner = test::GetProcessIdentity().userSid;
  const std::string own = "S-1-22-1-" + std::to_string(stranger_.uid);
  ASSERT_EQ(test::SeedRegistry({test::SeedSz(u"HKLM\\SOFTWARE\\Shared", u"V", u"machine"),
                                test::SeedSz(u"HKU\\" + owner + u"\\Software\\Private", u"V", u"owner"),
                                test::SeedSz(u"HKU\\" + FromUtf8(own) + u"\\Software\\Own", u"V", u"own")}),
            ERROR_SUCCESS);
  const std::string ownersKey = ToUtf8(owner) + "\\Software\\Private";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool asStranger;
    std::string first;
  } cases[] = {
      {"a machine value, by the stranger", {"read", "HKLM", "SOFTWARE\\Shared", "V"}, true, "value machine"},
      {"its own hive", {"read", "HKU", own + "\\Software\\Own", "V"}, true, "value own"},
      {"its own hive is its current user's, whatever it announces", {"read", "HKCU", "Software\\Own", "V"}, true, "value own"},
      {"the owner's hive, announcing the owner", {"read", "HKU", ownersKey, "V"}, true, "error open 2"},
      {"the owner's hive, by the owner", {"read", "HKU", ownersKey, "V"}, false, "value owner"},
      {"a machine value written by the stranger", {"write", "HKLM", "SOFTWARE\\Shared", "W"}, true, "error write 5"},
      {"a machine value written by the owner", {"write", "HKLM", "SOFTWARE\\Shared", "W"}, false, "written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Run(c.args, c.asStranger, owner), c.first);
  }
}

}  // namespace
