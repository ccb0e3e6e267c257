// What another account can make the root's platformd hold: its share of connections, the replies
// it does not read, handles and names; past that it is refused or waits for itself, and the
// owner's new clients are served meanwhile. The other account speaks the wire by hand, as a
// hostile program would, from a child that makes only system calls.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstring>
#include <string>
#include <vector>

#include "daemon/AccountBounds.h"
#include "daemon/messages.h"
#include "daemon_test_support.h"
#include "platform/sync.h"
#include "platform/test/root.h"

using namespace platform;
using daemon_test::Helper;
namespace wire = platformd::wire;
namespace bounds = platformd::bounds;

namespace {

std::vector<char> Frame(wire::Writer w) { return w.Frame(); }

// The raw client's pieces: system calls only.
int RawConnect(const sockaddr_un& address) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool SendAll(int fd, const std::vector<char>& bytes) {
  for (std::size_t sent = 0; sent < bytes.size();) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// The next frame's id and status; false when none comes.
bool ReadReply(int fd, std::uint32_t* id, std::uint32_t* status) {
  char frame[4096];
  std::uint32_t length = 0;
  if (::recv(fd, &length, 4, MSG_WAITALL) != 4 || length < 12 || length > sizeof frame) return false;
  if (::recv(fd, frame, length, MSG_WAITALL) != static_cast<ssize_t>(length)) return false;
  std::memcpy(id, frame, 4);
  std::memcpy(status, frame + 8, 4);
  return true;
}

// A request and its status; ~0u when the connection failed.
std::uint32_t Ask(int fd, const std::vector<char>& request) {
  std::uint32_t id = 0, status = 0;
  if (!SendAll(fd, request) || !ReadReply(fd, &id, &status)) return ~0u;
  return status;
}

// The other account's child: it runs `body`, writes what body filled in to the test, and holds
// what it made until the test lets it go.
template <class Report>
class Stranger {
 public:
  Stranger(const testsupport::Account& account, const std::function<void(Report*)>& body) {
    int report[2], go[2];
    if (::pipe2(report, O_CLOEXEC) != 0 || ::pipe2(go, O_CLOEXEC) != 0) return;
    pid_ = testsupport::StartAsAccount(account, [&] {
      ::close(report[0]);
      ::close(go[1]);
      Report filled{};
      body(&filled);
      if (::write(report[1], &filled, sizeof filled) != static_cast<ssize_t>(sizeof filled)) return 3;
      char byte;
      return ::read(go[0], &byte, 1) >= 0 ? 0 : 4;  // until the test closes its end
    });
    ::close(report[1]);
    ::close(go[0]);
    report_ = report[0];
    go_ = go[1];
  }
  ~Stranger() {
    Release();
    testsupport::EndChild(pid_, 10000);
    if (report_ >= 0) ::close(report_);
  }
  // What the child reported; false when it did not within `ms`.
  bool Read(Report* report, int ms = 60000) {
    pollfd p{report_, POLLIN, 0};
    return ::poll(&p, 1, ms) == 1 && ::read(report_, report, sizeof *report) == static_cast<ssize_t>(sizeof *report);
  }
  // The child lets everything go and ends.
  int Release() {
    if (go_ >= 0) ::close(go_);
    go_ = -1;
    const int status = testsupport::EndChild(pid_, 10000);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int report_ = -1;
  int go_ = -1;
};

class DaemonBounds : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!testsupport::OtherAccount(&stranger_, &why)) GTEST_SKIP() << why;
    ASSERT_EQ(::chmod(root_.HostPath().c_str(), 0755), 0);
    // This process starts the daemon and stays its client.
    running_.reset(CreateEventW(nullptr, TRUE, FALSE, u"Global\\DaemonRuns"));
    ASSERT_TRUE(running_);
    const std::string path = root_.HostPath() + "/platformd.sock";
    ASSERT_LT(path.size(), sizeof address_.sun_path);
    address_.sun_family = AF_UNIX;
    std::memcpy(address_.sun_path, path.c_str(), path.size() + 1);
    hello_ = Frame(wire::EncodeWithId(1, wire::Hello{.version = wire::kVersion, .session = 0xFFFFFFFFu, .userSid = {}}));
  }
  // A new client of the owner is served at once: a fresh process with a connection of its own.
  void ExpectOwnerServed() {
    Helper owner({"set", "Global\\DaemonRuns"});
    EXPECT_EQ(owner.ReadLine(), "set");
  }
  // What a new program of the stranger gets: its open of the owner's event, refused as another
  // account's ("error open 5") when the daemon serves it.
  std::string StrangersOpen() {
    Helper program({"set", "Global\\DaemonRuns"}, &stranger_);
    return program.ReadLine();
  }

  test::TempRoot root_;
  testsupport::Account stranger_;
  UniqueHandle running_;
  sockaddr_un address_{};
  std::vector<char> hello_;
};

TEST_F(DaemonBounds, AnAccountPastItsShareOfConnectionsIsRefusedWhileTheOwnerIsServed) {
  constexpr int kTried = static_cast<int>(bounds::kConnectionsPerAccount) + 40;
  struct Counts {
    int answered, refused, other;
  };
  Stranger<Counts> strangers(stranger_, [&](Counts* counts) {
    for (int i = 0; i < kTried; ++i) {
      const int fd = RawConnect(address_);
      const std::uint32_t status = fd < 0 ? ~0u : Ask(fd, hello_);
      if (status == ERROR_SUCCESS) {
        ++counts->answered;  // held until the test ends
        continue;
      }
      ++(status == ERROR_NOT_ENOUGH_QUOTA ? counts->refused : counts->other);
      if (fd >= 0) ::close(fd);
    }
  });
  Counts counts{};
  ASSERT_TRUE(strangers.Read(&counts));
  EXPECT_EQ(counts.answered, static_cast<int>(bounds::kConnectionsPerAccount));
  EXPECT_EQ(counts.refused, kTried - counts.answered);
  EXPECT_EQ(counts.other, 0);

  ExpectOwnerServed();
  // The stranger's next program is told at once that its account is full, not left to retry.
  EXPECT_EQ(StrangersOpen(), "error open " + std::to_string(ERROR_NOT_ENOUGH_QUOTA));

  EXPECT_EQ(strangers.Release(), 0);
  EXPECT_EQ(StrangersOpen(), "error open 5");
}

TEST_F(DaemonBounds, AConnectionThatDoesNotReadIsHeldBackThenAnsweredInFull) {
  // Many more replies than the bound and the sockets' buffers hold together.
  constexpr std::uint32_t kPings = 300000;
  constexpr std::uint32_t kBatch = 1000;
  std::vector<char> pings;
  for (std::uint32_t i = 0; i < kBatch; ++i) {
    const std::vector<char> ping = Frame(wire::EncodeWithId(i + 2, wire::Ping{}));
    pings.insert(pings.end(), ping.begin(), ping.end());
  }
  const std::size_t total = pings.size() * (kPings / kBatch);
  struct Report {
    bool answeredHello, held;
    std::size_t sentUnread;
    std::uint32_t answered, outOfOrder;
  };
  int toTest[2], go[2];
  ASSERT_EQ(::pipe(toTest), 0);
  ASSERT_EQ(::pipe(go), 0);
  const pid_t child = testsupport::StartAsAccount(stranger_, [&] {
    ::close(toTest[0]);
    ::close(go[1]);
    Report r{};
    const int fd = RawConnect(address_);
    r.answeredHello = fd >= 0 && Ask(fd, hello_) == ERROR_SUCCESS;
    // Sends `pings` round and round from *sent on, as far as the socket takes them.
    auto sendSome = [&](std::size_t* sent) {
      const std::size_t at = *sent % pings.size();
      const ssize_t n = ::send(fd, pings.data() + at, std::min(pings.size() - at, total - *sent), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) *sent += static_cast<std::size_t>(n);
      return n > 0 || errno == EAGAIN;
    };
    // Pings sent and never read: the sends stall once the daemon stops reading.
    while (r.answeredHello && r.sentUnread < total) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, 2000) == 0) {
        r.held = true;
        break;
      }
      if (!sendSome(&r.sentUnread)) break;
    }
    if (::write(toTest[1], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) return 3;
    char byte;
    if (::read(go[0], &byte, 1) != 1) return 4;
    // The rest, every reply read, in order.
    std::size_t sent = r.sentUnread;
    while (r.answered < kPings) {
      pollfd p{fd, static_cast<short>(POLLIN | (sent < total ? POLLOUT : 0)), 0};
      if (::poll(&p, 1, 10000) <= 0) break;
      if ((p.revents & POLLOUT) && !sendSome(&sent)) break;
      if (p.revents & POLLIN) {
        std::uint32_t id = 0, status = 0;
        if (!ReadReply(fd, &id, &status)) break;
        if (status != ERROR_SUCCESS || id != r.answered % kBatch + 2) ++r.outOfOrder;
        ++r.answered;
      }
    }
    return ::write(toTest[1], &r, sizeof r) == static_cast<ssize_t>(sizeof r) ? 0 : 5;
  });
  ::close(toTest[1]);
  ::close(go[0]);
  auto read = [&](Report* r) {
    pollfd p{toTest[0], POLLIN, 0};
    return ::poll(&p, 1, 60000) == 1 && ::read(toTest[0], r, sizeof *r) == static_cast<ssize_t>(sizeof *r);
  };
  Report held{};
  EXPECT_TRUE(read(&held));
  EXPECT_TRUE(held.answeredHello);
  EXPECT_TRUE(held.held) << "all " << kPings << " pings were taken without a reply read";
  EXPECT_LT(held.sentUnread, total);

  ExpectOwnerServed();

  EXPECT_EQ(::write(go[1], "g", 1), 1);
  Report answered{};
  EXPECT_TRUE(read(&answered));
  EXPECT_EQ(answered.answered, kPings);
  EXPECT_EQ(answered.outOfOrder, 0u);
  ::close(go[1]);
  ::close(toTest[0]);
  EXPECT_EQ(testsupport::EndChild(child, 10000), 0);
}

// Connections held back each at their bound still add up: past the account's bytes its largest
// connections go, the others stay, and the owner is served.
TEST_F(DaemonBounds, AnAccountsUnreadRepliesTogetherAreBoundedByDroppingItsLargestConnections) {
  constexpr int kConnections = 48;  // each held at 256 KiB: 12 MiB against the account's 8
  std::vector<char> pings;
  for (std::uint32_t i = 0; i < 1000; ++i) {
    const std::vector<char> ping = Frame(wire::EncodeWithId(i + 2, wire::Ping{}));
    pings.insert(pings.end(), ping.begin(), ping.end());
  }
  struct Counts {
    int connected, dropped;
  };
  Stranger<Counts> stranger(stranger_, [&](Counts* c) {
    std::vector<int> fds;
    for (int i = 0; i < kConnections; ++i) {
      const int fd = RawConnect(address_);
      if (fd >= 0 && Ask(fd, hello_) == ERROR_SUCCESS) fds.push_back(fd);
    }
    c->connected = static_cast<int>(fds.size());
    // Pings on every connection, never a reply read, until none takes more for a while.
    for (bool more = true; more;) {
      more = false;
      for (int fd : fds) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 200) == 1 && (p.revents & POLLOUT) &&
            ::send(fd, pings.data(), pings.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0)
          more = true;
      }
    }
    for (int fd : fds) {
      pollfd p{fd, POLLRDHUP, 0};
      if (::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP))) ++c->dropped;
    }
  });
  Counts counts{};
  ASSERT_TRUE(stranger.Read(&counts));
  EXPECT_EQ(counts.connected, kConnections);
  EXPECT_GT(counts.dropped, 0) << "the account held every connection's unread replies";
  EXPECT_LT(counts.dropped, kConnections / 2) << "more went than the bound needs";
  ExpectOwnerServed();
}

TEST_F(DaemonBounds, HandlesAndServiceHandlesPastTheShareAreRefusedAndUnknownNamesLeaveNothing) {
  const std::vector<char> event = Frame(wire::EncodeWithId(
      2, wire::CreateEvent{.name = u"Global\\StrangersMany", .manualReset = true, .initiallySet = false, .hasDescriptor = false, .inheritable = false}));
  const std::vector<char> manager = Frame(wire::EncodeWithId(3, wire::ScmOpenManager{.access = 1}));
  const std::vector<char> timeline = Frame(wire::EncodeWithId(4, wire::ScmTimeline{.name = u"TT35-NoSuchService"}));
  struct Counts {
    std::uint32_t events, eventsRefused, managers, managersRefused;
    std::uint32_t unknownWhileOpen, unknownOnceClosed;
  };
  Stranger<Counts> stranger(stranger_, [&](Counts* c) {
    const int fd = RawConnect(address_);
    if (fd < 0 || Ask(fd, hello_) != ERROR_SUCCESS) return;
    // One name: each create after the first opens it again, one handle more.
    for (std::size_t i = 0; i < bounds::kHandlesPerAccount + 10; ++i) {
      const std::uint32_t status = Ask(fd, event);
      if (status == ERROR_NOT_ENOUGH_QUOTA) ++c->eventsRefused;
      else if (status == ERROR_SUCCESS || status == ERROR_ALREADY_EXISTS) ++c->events;
      else return;
    }
    // The manager's handles: the reply carries the handle after the status.
    std::uint64_t managers[2] = {};
    for (std::size_t i = 0; i < bounds::kServiceHandlesPerConnection + 5; ++i) {
      char frame[256];
      std::uint32_t length = 0;
      if (!SendAll(fd, manager) || ::recv(fd, &length, 4, MSG_WAITALL) != 4 || length > sizeof frame ||
          ::recv(fd, frame, length, MSG_WAITALL) != static_cast<ssize_t>(length))
        return;
      std::uint32_t status = 0;
      std::memcpy(&status, frame + 8, 4);
      if (status == ERROR_SUCCESS && c->managers < 2) std::memcpy(&managers[c->managers], frame + 12, 8);
      ++(status == ERROR_SUCCESS ? c->managers : c->managersRefused);
    }
    // A service name nobody installed, opened through a manager handle once another made room.
    if (Ask(fd, Frame(wire::EncodeWithId(5, wire::ScmClose{.handle = managers[0]}))) != ERROR_SUCCESS) return;
    char frame[256];
    std::uint32_t length = 0;
    const std::vector<char> open = Frame(wire::EncodeWithId(
        7, wire::ScmOpenService{.manager = managers[1], .name = u"TT35-NoSuchService", .access = 4, .create = false}));
    if (!SendAll(fd, open) || ::recv(fd, &length, 4, MSG_WAITALL) != 4 || length > sizeof frame ||
        ::recv(fd, frame, length, MSG_WAITALL) != static_cast<ssize_t>(length))
      return;
    std::uint64_t service = 0;
    std::memcpy(&service, frame + 12, 8);
    c->unknownWhileOpen = Ask(fd, timeline);
    Ask(fd, Frame(wire::EncodeWithId(8, wire::ScmClose{.handle = service})));
    c->unknownOnceClosed = Ask(fd, timeline);
  });
  Counts counts{};
  ASSERT_TRUE(stranger.Read(&counts));
  EXPECT_EQ(counts.events, bounds::kHandlesPerAccount);
  EXPECT_EQ(counts.eventsRefused, 10u);
  EXPECT_EQ(counts.managers, bounds::kServiceHandlesPerConnection);
  EXPECT_EQ(counts.managersRefused, 5u);
  EXPECT_EQ(counts.unknownWhileOpen, ERROR_SUCCESS);
  EXPECT_EQ(counts.unknownOnceClosed, ERROR_SERVICE_DOES_NOT_EXIST) << "the name stayed in the service table";

  // The owner makes handles as before, with the stranger at its bound.
  UniqueHandle owners(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  EXPECT_TRUE(owners);
  ExpectOwnerServed();
}

}  // namespace
