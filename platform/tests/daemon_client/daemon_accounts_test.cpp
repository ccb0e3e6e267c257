// Another Linux account at a root's platformd: it is its own user whatever it announces or names to
// act for, opens only its own and LocalSystem's named objects, ends only its own processes, and may not change the machine for others; what it
// makes is closed to the owner's processes unless they act as LocalSystem. It reads the machine's
// registry keys and its own hive through platformd, never another user's hive, and writes none.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <cstring>

#include "daemon/messages.h"
#include "daemon_test_support.h"
#include "platform/mapping.h"
#include "platform/named.h"
#include "platform/security.h"
#include "platform/sync.h"
#include "platform/test/daemon.h"
#include "platform/test/process.h"
#include "platform/test/registry.h"
#include "platform/test/root.h"
#include "platform/token.h"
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
  // A process of the owner's, for the stranger to try to end before the owner ends it.
  Helper ownersProcess({"event", "Global\\OwnersProcess", "1", "0"});
  ASSERT_EQ(ownersProcess.ReadLine(), "ready");
  const std::string ownersPid = std::to_string(ownersProcess.Pid());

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
      {"the owner's process, ended by the stranger", {"end", ownersPid}, true, owner.c_str(), "error end 5"},
      {"the owner's process, ended by the owner", {"end", ownersPid}, false, owner.c_str(), "ended"},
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

// The frames of one connection written by hand, as any program of the account can: the
// identity it announces and the identity it names to act for are claims, never proof.
class RawClient {
 public:
  explicit RawClient(std::string socketPath) : path_(std::move(socketPath)) {}
  // withConnection: the frame carries a connection the test process made to an endpoint of the
  // child's (the child's accepted end), as a server passes the connection of the call it serves.
  template <class M>
  void Add(const M& message, bool withConnection = false) {
    frames_.push_back(platformd::wire::EncodeWithId(static_cast<std::uint32_t>(frames_.size() + 1), message).Frame());
    if (withConnection) {
      const std::uint16_t flags = platformd::wire::kFlagFd;
      std::memcpy(frames_.back().data() + 10, &flags, 2);
    }
    passes_.push_back(withConnection);
  }
  // Each frame's reply status, sent from a child that has become `account`; -1 for no reply.
  std::vector<long long> Run(const testsupport::Account& account) {
    std::vector<long long> statuses(frames_.size(), -1);
    int report[2];
    if (::pipe(report) != 0) return statuses;
    int ready[2];
    if (::pipe(ready) != 0) return statuses;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path_.c_str(), std::min(path_.size() + 1, sizeof addr.sun_path - 1));
    sockaddr_un endpoint{};
    endpoint.sun_family = AF_UNIX;
    const std::string name = "daemon-accounts-" + std::to_string(::getpid()) + "-" + std::to_string(account.uid);
    std::memcpy(endpoint.sun_path + 1, name.data(), name.size());
    const auto endpointLength = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    const pid_t child = testsupport::StartAsAccount(account, [&] {
      // Only system calls here: the frames are made, the statuses go through the pipe.
      const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
      if (::bind(listener, reinterpret_cast<const sockaddr*>(&endpoint), endpointLength) != 0 ||
          ::listen(listener, 1) != 0 || ::write(ready[1], "L", 1) != 1)
        return 7;
      pollfd incoming{listener, POLLIN, 0};
      if (::poll(&incoming, 1, 5000) != 1) return 8;
      const int accepted = ::accept(listener, nullptr, nullptr);
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return 2;
      for (std::size_t i = 0; i < frames_.size(); ++i) {
        const std::vector<char>& frame = frames_[i];
        const ssize_t sent = passes_[i] ? platformd::wire::SendWithDescriptor(fd, frame.data(), frame.size(), accepted)
                                        : ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
        if (sent != static_cast<ssize_t>(frame.size())) return 3;
        char head[16];
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) != 1 || ::recv(fd, head, sizeof head, MSG_WAITALL) != sizeof head) return 4;
        std::uint32_t length = 0;
        std::memcpy(&length, head, 4);
        char rest[512];
        for (std::uint32_t left = length - 12; left > 0;) {
          const ssize_t n = ::recv(fd, rest, std::min<std::size_t>(left, sizeof rest), 0);
          if (n <= 0) return 5;
          left -= static_cast<std::uint32_t>(n);
        }
        if (::write(report[1], head + 12, 4) != 4) return 6;
      }
      return 0;
    });
    ::close(report[1]);
    ::close(ready[1]);
    // This process calls the child's endpoint, and stays connected while the child runs.
    char listening = 0;
    const int caller = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::read(ready[0], &listening, 1) == 1) {
      EXPECT_EQ(::connect(caller, reinterpret_cast<const sockaddr*>(&endpoint), endpointLength), 0);
    }
    ::close(ready[0]);
    std::uint32_t status = 0;
    for (std::size_t i = 0; i < statuses.size() && ::read(report[0], &status, 4) == 4; ++i) statuses[i] = status;
    ::close(report[0]);
    testsupport::EndChild(child, 10000);
    ::close(caller);
    return statuses;
  }

 private:
  std::string path_;
  std::vector<std::vector<char>> frames_;
  std::vector<bool> passes_;
};

TEST_F(DaemonAccounts, ARawHelloClaimingTheOwnersIdentityOpensNothingOfTheOwners) {
  namespace wire = platformd::wire;
  const std::u16string owner = test::GetProcessIdentity().userSid;
  UniqueHandle ownersEvent(CreateEventW(nullptr, TRUE, FALSE, u"Global\\OwnersEvent"));
  UniqueHandle ownersMapping(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, u"Global\\OwnersMapping"));
  ASSERT_TRUE(ownersEvent && ownersMapping);

  const auto open = [](wire::Kind kind, std::uint32_t access, const char16_t* name, std::u16string actingFor) {
    return wire::OpenObject{.kind = kind, .access = access, .name = name, .actingUserSid = std::move(actingFor)};
  };
  struct Row {
    const char* what;
    std::uint32_t stranger, owner;  // the status each one's frame gets
  } rows[] = {
      {"the hello claiming the owner", ERROR_SUCCESS, ERROR_SUCCESS},
      {"the owner's event as itself", ERROR_ACCESS_DENIED, ERROR_SUCCESS},
      {"the owner's event acting for the owner", ERROR_ACCESS_DENIED, ERROR_SUCCESS},
      {"the owner's mapping acting for LocalSystem", ERROR_ACCESS_DENIED, ERROR_SUCCESS},
      {"the owner's mapping acting for the owner", ERROR_ACCESS_DENIED, ERROR_SUCCESS},
      {"the owner's event made again", ERROR_ACCESS_DENIED, ERROR_ALREADY_EXISTS},
      // The owner's process is connected to the stranger, but not in a call to a class it published.
      {"the owner's event acting for the owner, with the owner's connection", ERROR_ACCESS_DENIED, ERROR_SUCCESS},
      {"becoming the owner", ERROR_ACCESS_DENIED, ERROR_SUCCESS},
      {"the owner's event after that", ERROR_ACCESS_DENIED, ERROR_SUCCESS},
  };
  RawClient client(root_.HostPath() + "/platformd.sock");
  client.Add(wire::Hello{.version = wire::kVersion, .session = 0xFFFFFFFFu, .userSid = owner});
  client.Add(open(wire::Kind::kEvent, EVENT_MODIFY_STATE, u"Global\\OwnersEvent", u""));
  client.Add(open(wire::Kind::kEvent, EVENT_MODIFY_STATE, u"Global\\OwnersEvent", owner));
  client.Add(open(wire::Kind::kMapping, FILE_MAP_READ | FILE_MAP_WRITE, u"Global\\OwnersMapping", kLocalSystem));
  client.Add(open(wire::Kind::kMapping, FILE_MAP_READ, u"Global\\OwnersMapping", owner));
  client.Add(wire::CreateEvent{.name = u"Global\\OwnersEvent", .manualReset = true, .initiallySet = false,
                               .hasDescriptor = false, .inheritable = false});
  client.Add(open(wire::Kind::kEvent, EVENT_MODIFY_STATE, u"Global\\OwnersEvent", owner), true);
  client.Add(wire::SetClientUser{.userSid = owner});
  client.Add(open(wire::Kind::kEvent, EVENT_MODIFY_STATE, u"Global\\OwnersEvent", u""));

  const std::vector<long long> byStranger = client.Run(stranger_);
  const std::vector<long long> byOwner = client.Run(testsupport::Account{::getuid(), ::getgid()});
  ASSERT_EQ(byStranger.size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].what);
    EXPECT_EQ(byStranger[i], rows[i].stranger);
    EXPECT_EQ(byOwner[i], rows[i].owner);
  }
}

// The owner of an object is the account whose process made it, from the kernel's user: the
// Administrators for the root's, the account itself for any other, whatever either announces.
TEST_F(DaemonAccounts, AnObjectsOwnerIsTheAccountThatMadeIt) {
  const std::u16string owner = test::GetProcessIdentity().userSid;
  Helper strangers({"semaphore", "Global\\StrangersSemaphore", "0", "1"}, &stranger_,
                   {"PLATFORM_USER_SID=" + ToUtf8(kLocalSystem)});
  ASSERT_EQ(strangers.ReadLine(), "ready");
  test::ForeignProcess system(0xFFFFFFFFu, kLocalSystem);
  UniqueHandle ownersEvent(CreateEventW(nullptr, TRUE, FALSE, u"Global\\OwnersEvent"));
  UniqueHandle systemsEvent(system.CreateEventW(TRUE, FALSE, u"Global\\SystemsEvent"));
  // Only LocalSystem opens the stranger's object; any handle reads its owner.
  UniqueHandle strangersSemaphore(system.OpenSemaphoreW(SYNCHRONIZE, u"Global\\StrangersSemaphore"));
  ASSERT_TRUE(ownersEvent && systemsEvent && strangersSemaphore);

  const std::string strangersSid = "S-1-22-1-" + std::to_string(stranger_.uid);
  struct Case {
    const char* what;
    HANDLE object;
    std::string sid, name;
  } cases[] = {
      {"made by the owner", ownersEvent.get(), "S-1-5-32-544", "Administrators"},
      {"made by the owner's process acting as LocalSystem", systemsEvent.get(), "S-1-5-32-544", "Administrators"},
      {"made by the stranger announcing LocalSystem", strangersSemaphore.get(), strangersSid, testsupport::kOtherAccount},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PSID sid = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetSecurityInfo(c.object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &sid, nullptr, nullptr, nullptr,
                              &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    LPWSTR text = nullptr;
    ASSERT_TRUE(ConvertSidToStringSidW(sid, &text));
    EXPECT_EQ(ToUtf8(text), c.sid);
    LocalFree(text);
    WCHAR name[64], domain[64];
    DWORD nameLength = 64, domainLength = 64;
    SID_NAME_USE use{};
    ASSERT_TRUE(LookupAccountSidW(nullptr, sid, name, &nameLength, domain, &domainLength, &use));
    EXPECT_EQ(ToUtf8(name), c.name);
    LocalFree(descriptor);
  }
}
