// A second local account against a root owned by another: it reaches neither platformd nor the
// service's endpoint nor the registry's file, and the owner's scan runs as before. The account is
// made when missing (the test runs as the superuser, as CI does); elsewhere the test is skipped.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "ScannerRoad.h"
#include "platform/test/comserver.h"

namespace frontend_test {
namespace {

constexpr char kAccount[] = "tt35-stranger";

// The second account's ids; false with the reason when there is none and none can be made.
bool StrangerAccount(uid_t* uid, gid_t* gid, std::string* why) {
  if (::geteuid() != 0) {
    *why = "making and becoming a second local account needs the superuser";
    return false;
  }
  if (::getpwnam(kAccount) == nullptr) {
    // Tests in parallel may both try; the loser finds the winner's account.
    const std::string command = std::string("useradd --system --no-create-home --home-dir /nonexistent "
                                            "--shell /usr/sbin/nologin ") + kAccount + " >/dev/null 2>&1";
    int ignored = std::system(command.c_str());
    (void)ignored;
  }
  const passwd* account = ::getpwnam(kAccount);
  if (account == nullptr) {
    *why = std::string("no account ") + kAccount + " and useradd could not make it";
    return false;
  }
  *uid = account->pw_uid;
  *gid = account->pw_gid;
  return true;
}

// What the stranger got at each door.
struct Attempts {
  int daemonConnect = -1;    // errno of connecting to platformd's socket (0: connected)
  int serviceConnect = -1;   // errno of connecting to the service's endpoint (0: connected)
  int serviceReply = -1;     // bytes of the reply to a create request (0: closed without one, -2: none in 5 s)
  int registryOpen = -1;     // errno of opening the registry's file for reading (0: opened)
};

int ConnectTo(const sockaddr_un& addr, socklen_t len) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -errno;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
    int e = errno;
    ::close(fd);
    return -e;
  }
  return fd;
}

// Runs the attempts in a child process that has become the stranger. Everything the child needs
// is made before the fork: it only makes system calls.
Attempts AsStranger(uid_t uid, gid_t gid, const std::string& root, const std::string& endpoint,
                    const platform::CLSID& clsid) {
  sockaddr_un daemonAddr{};
  daemonAddr.sun_family = AF_UNIX;
  const std::string daemonPath = root + "/platformd.sock";
  const std::string registryPath = root + "/registry.sqlite";
  std::memcpy(daemonAddr.sun_path, daemonPath.c_str(), std::min(daemonPath.size() + 1, sizeof daemonAddr.sun_path - 1));
  sockaddr_un serviceAddr{};
  serviceAddr.sun_family = AF_UNIX;
  std::memcpy(serviceAddr.sun_path + 1, endpoint.data(), std::min(endpoint.size(), sizeof serviceAddr.sun_path - 1));
  const auto serviceLen = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + endpoint.size());
  // A create request for the service's class: u32 length, u16 op 1, the class id as u32 count + bytes.
  char request[4 + 2 + 4 + sizeof clsid];
  const std::uint32_t length = sizeof request - 4, idBytes = sizeof clsid;
  const std::uint16_t op = 1;
  std::memcpy(request, &length, 4);
  std::memcpy(request + 4, &op, 2);
  std::memcpy(request + 6, &idBytes, 4);
  std::memcpy(request + 10, &clsid, sizeof clsid);

  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    Attempts a;
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(3);
    int fd = ConnectTo(daemonAddr, sizeof daemonAddr);
    a.daemonConnect = fd >= 0 ? 0 : -fd;
    if (fd >= 0) ::close(fd);
    fd = ConnectTo(serviceAddr, serviceLen);
    a.serviceConnect = fd >= 0 ? 0 : -fd;
    if (fd >= 0) {
      ::send(fd, request, sizeof request, MSG_NOSIGNAL);
      pollfd p{fd, POLLIN, 0};
      char reply[64];
      a.serviceReply = ::poll(&p, 1, 5000) == 1 ? static_cast<int>(std::max<ssize_t>(::recv(fd, reply, sizeof reply, 0), 0)) : -2;
      ::close(fd);
    }
    fd = ::open(registryPath.c_str(), O_RDONLY | O_CLOEXEC);
    a.registryOpen = fd >= 0 ? 0 : errno;
    if (fd >= 0) ::close(fd);
    ssize_t ignored = ::write(pipeFds[1], &a, sizeof a);
    (void)ignored;
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  Attempts a;
  if (child > 0) {
    if (::read(pipeFds[0], &a, sizeof a) != static_cast<ssize_t>(sizeof a)) a = Attempts{};
    int status = 0;
    ::waitpid(child, &status, 0);
  }
  ::close(pipeFds[0]);
  return a;
}

class ForeignAccountTest : public ScannerRoadTest {};

TEST_F(ForeignAccountTest, AnotherAccountReachesNeitherPlatformdNorTheServiceAndTheOwnersScanRuns) {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string why;
  if (!StrangerAccount(&uid, &gid, &why)) GTEST_SKIP() << why;
  // Only the sockets' and files' own modes may keep the stranger out, not the root's folder.
  ASSERT_EQ(::chmod(root_.HostPath().c_str(), 0755), 0);
  ASSERT_NO_FATAL_FAILURE(StartRoad());

  std::vector<platform::test::RunningClass> classes;
  ASSERT_TRUE(platform::test::ListRunningClasses(&classes));
  const platform::test::RunningClass* service = nullptr;
  for (const auto& c : classes)
    if (c.processId == servicePid_ && !c.suspended) service = &c;
  ASSERT_NE(service, nullptr) << "the service publishes no class";

  const Attempts a = AsStranger(uid, gid, root_.HostPath(), service->endpoint, service->clsid);
  EXPECT_EQ(a.daemonConnect, EACCES) << "platformd's socket refuses the stranger";
  // The endpoint may let the connection be made, but not a single request be answered.
  if (a.serviceConnect == 0) {
    EXPECT_EQ(a.serviceReply, 0) << "the service answered the stranger's create request";
  } else {
    EXPECT_NE(a.serviceConnect, -1) << "the stranger never tried";
  }
  EXPECT_EQ(a.registryOpen, EACCES) << "the registry holds every user's hive";

  // The owner scans as before, every side of every sheet.
  Engine().LoadSheets(std::vector<enginesim::Sheet>(2));
  ASSERT_EQ(Scan("owner", "--dpi 100 --format pnm --paper letter"), 0u) << LastOutput();
  const auto window = Engine().CurrentWindow();
  ASSERT_TRUE(window.has_value());
  std::vector<ExpectedSide> sides;
  for (std::uint32_t sheet = 1; sheet <= 2; ++sheet)
    for (const enginesim::Side side : {enginesim::Side::kFront, enginesim::Side::kBack})
      sides.push_back({static_cast<long>(sheet), sheet, side, false, window->LinesPerSide()});
  ExpectSides("owner", sides, "pnm");
  StopRoad();
}

}  // namespace
}  // namespace frontend_test
