// A second local account beside a root and a service owned by the superuser. It reaches platformd
// and the service only as itself: its front end scans through the service, while the owner's
// buffers, events and registry hive stay closed to it whatever identity it announces; a raw peer
// that never said hello to platformd gets no answer from the service; and once the service has
// died, the account binding its endpoint's name catches no front end's request. The account is made
// when missing (the test runs as the superuser, as CI does); elsewhere the tests are skipped.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <thread>

#include "PacedClient.h"
#include "ScannerRoad.h"
#include "platform/mapping.h"
#include "platform/test/comserver.h"
#include "platform/test/daemon.h"
#include "platform/test/process.h"
#include "platform/test/service.h"
#include "platform/text.h"
#include "testsupport/OtherAccount.h"
#include "testsupport/Polling.h"

namespace frontend_test {
namespace {

constexpr char kSheetArguments[] = "--dpi 100 --format pnm --paper letter";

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

// The abstract socket address of a local server's endpoint.
sockaddr_un EndpointAddress(const std::string& endpoint, socklen_t* len) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path + 1, endpoint.data(), std::min(endpoint.size(), sizeof addr.sun_path - 1));
  *len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + endpoint.size());
  return addr;
}

class ForeignAccountTest : public ScannerRoadTest {
 protected:
  void SetUp() override {
    ScannerRoadTest::SetUp();
    std::string why;
    if (!testsupport::OtherAccount(&stranger_, &why)) GTEST_SKIP() << why;
    // Only the sockets' and files' own modes and platformd may keep the stranger out, not folders.
    ASSERT_EQ(::chmod(root_.HostPath().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  }

  // The service's published class.
  platform::test::RunningClass ServiceClass() {
    std::vector<platform::test::RunningClass> classes;
    EXPECT_TRUE(platform::test::ListRunningClasses(&classes));
    for (const auto& c : classes)
      if (c.processId == servicePid_ && !c.suspended) return c;
    ADD_FAILURE() << "the service publishes no class";
    return {};
  }

  // Runs a program of the build's bin folder as the stranger, its output into `log`, with the
  // test's environment and `env` before it; its exit status (-1: killed after `timeoutMs`).
  int RunAsStranger(const std::string& program, const std::vector<std::string>& arguments, const std::string& log,
                    std::vector<std::string> env = {}, int timeoutMs = 180000) {
    std::string libraries, why;
    const std::string path = testsupport::ReachableProgram(std::string(TT35_BIN_DIR) + "/" + program, &libraries, &why);
    if (path.empty()) {
      ADD_FAILURE() << why;
      return -1;
    }
    env.push_back("LD_LIBRARY_PATH=" + libraries);
    std::vector<std::string> words{path};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());  // first, so they are the ones found
    for (char** e = environ; *e; ++e) envp.push_back(*e);
    envp.push_back(nullptr);
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) return -1;
    const pid_t child = testsupport::StartAsAccount(stranger_, [&] {
      ::dup2(out, 1);
      ::dup2(out, 2);
      ::execve(path.c_str(), argv.data(), envp.data());
      return 127;
    });
    ::close(out);
    return testsupport::EndChild(child, timeoutMs);
  }

  // Every side of `sheets` sheets, in the folder the front end wrote.
  void ExpectSheets(const std::string& folder, std::uint32_t sheets) {
    std::vector<ExpectedSide> sides;
    for (std::uint32_t sheet = 1; sheet <= sheets; ++sheet)
      for (const enginesim::Side side : {enginesim::Side::kFront, enginesim::Side::kBack})
        sides.push_back({static_cast<long>(sheet), sheet, side, false, SideLines("letter")});
    ExpectSides(folder, sides, "pnm");
  }

  // What the object probe met for each of its arguments, run as the stranger announcing `sid` or
  // as the owner.
  std::map<std::string, unsigned> Probe(const std::vector<std::string>& arguments, bool asStranger,
                                        const std::u16string& sid) {
    const std::string log = Folder(asStranger ? "probe-stranger.log" : "probe-owner.log");
    if (asStranger) {
      EXPECT_EQ(RunAsStranger("frontend_object_probe", arguments, log, {"PLATFORM_USER_SID=" + platform::ToUtf8(sid)}, 60000), 0);
    } else {
      std::string joined;
      for (const std::string& a : arguments) joined += a + " ";
      EXPECT_EQ(RunTool("frontend_object_probe", joined, 60000, log), 0u);
    }
    std::map<std::string, unsigned> met;
    const std::vector<std::uint8_t> text = roadimages::ReadFile(log);
    std::istringstream lines(std::string(text.begin(), text.end()));
    unsigned error = 0;
    for (std::string argument; lines >> error >> argument;) met[argument] = error;
    return met;
  }

  testsupport::Account stranger_;
};

// Runs the attempts in a child process that has become the stranger. Everything the child needs
// is made before the fork: it only makes system calls.
Attempts AsStranger(const testsupport::Account& stranger, const std::string& root, const std::string& endpoint,
                    const platform::CLSID& clsid) {
  sockaddr_un daemonAddr{};
  daemonAddr.sun_family = AF_UNIX;
  const std::string daemonPath = root + "/platformd.sock";
  const std::string registryPath = root + "/registry.sqlite";
  std::memcpy(daemonAddr.sun_path, daemonPath.c_str(), std::min(daemonPath.size() + 1, sizeof daemonAddr.sun_path - 1));
  socklen_t serviceLen = 0;
  const sockaddr_un serviceAddr = EndpointAddress(endpoint, &serviceLen);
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
  const pid_t child = testsupport::StartAsAccount(stranger, [&] {
    Attempts a;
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
    return ::write(pipeFds[1], &a, sizeof a) == static_cast<ssize_t>(sizeof a) ? 0 : 1;
  });
  ::close(pipeFds[1]);
  Attempts a;
  if (child > 0 && ::read(pipeFds[0], &a, sizeof a) != static_cast<ssize_t>(sizeof a)) a = Attempts{};
  testsupport::EndChild(child, 30000);
  ::close(pipeFds[0]);
  return a;
}

TEST_F(ForeignAccountTest, ARawPeerOfAnotherAccountGetsNoAnswerAndTheRegistryFileStaysClosed) {
  ASSERT_NO_FATAL_FAILURE(StartRoad());
  const platform::test::RunningClass service = ServiceClass();
  ASSERT_FALSE(service.endpoint.empty());

  const Attempts a = AsStranger(stranger_, root_.HostPath(), service.endpoint, service.clsid);
  EXPECT_EQ(a.daemonConnect, 0) << "platformd admits every account, as that account";
  // The endpoint may let the connection be made, but not a single request of a process platformd
  // has never heard of be answered.
  if (a.serviceConnect == 0) {
    EXPECT_EQ(a.serviceReply, 0) << "the service answered a peer that never said hello";
  } else {
    EXPECT_NE(a.serviceConnect, -1) << "the stranger never tried";
  }
  EXPECT_EQ(a.registryOpen, EACCES) << "the registry holds every user's hive";

  // The owner scans as before, every side of every sheet.
  Engine().LoadSheets(std::vector<enginesim::Sheet>(2));
  ASSERT_EQ(Scan("owner", kSheetArguments), 0u) << LastOutput();
  ExpectSheets("owner", 2);
  StopRoad();
}

// Another account's front end scans through the service, into its own folder.
TEST_F(ForeignAccountTest, APlainAccountsFrontEndScansThroughTheService) {
  ASSERT_NO_FATAL_FAILURE(StartRoad());
  Engine().LoadSheets(std::vector<enginesim::Sheet>(2));
  const std::string folder = Folder("stranger");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  ASSERT_EQ(::chown(folder.c_str(), stranger_.uid, stranger_.gid), 0);
  std::istringstream split(kSheetArguments);
  std::vector<std::string> arguments{folder};
  for (std::string word; split >> word;) arguments.push_back(word);
  const std::string log = Folder("stranger.log");
  const int status = RunAsStranger("tt35-frontend", arguments, log);
  const std::vector<std::uint8_t> text = roadimages::ReadFile(log);
  output_.assign(text.begin(), text.end());
  ASSERT_EQ(status, 0) << LastOutput();
  ExpectSheets("stranger", 2);
  StopRoad();
}

TEST_F(ForeignAccountTest, AnnouncingTheScanningUsersIdentityOpensNoneOfItsBuffersEventsOrHive) {
  ASSERT_NO_FATAL_FAILURE(StartRoad());
  const std::u16string owner = platform::test::GetProcessIdentity().userSid;
  platform::UniqueHandle ownersEvent(platform::CreateEventW(nullptr, TRUE, FALSE, u"Global\\OwnersEvent"));
  ASSERT_TRUE(ownersEvent);
  constexpr std::uint32_t kSheets = 12;  // long enough a scan to look into while it runs
  Engine().LoadSheets(std::vector<enginesim::Sheet>(kSheets));
  auto scan = std::async(std::launch::async, [&] { return Scan("owner", kSheetArguments); });

  // While the owner's front end scans: its buffers' names, and the event the service made.
  int probed = 0;
  while (scan.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    std::vector<platform::test::NamedObjectInfo> objects;
    ASSERT_TRUE(platform::test::ListNamedObjects(&objects));
    std::string raster, meta, online;
    for (const auto& o : objects) {
      const std::string name = platform::ToUtf8(o.name);
      if (name.rfind("Global\\RasterBlocks-", 0) == 0) raster = name;
      if (name.rfind("Global\\Meta-", 0) == 0) meta = name;
      if (name.rfind("Global\\QSN_", 0) == 0 && name.size() > 3 && name.substr(name.size() - 3) == "_ON") online = name;
    }
    if (raster.empty() || meta.empty() || online.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    const std::vector<std::string> arguments{"m:" + raster, "m:" + meta, "e:Global\\OwnersEvent", "e:" + online,
                                             "k:" + platform::ToUtf8(owner)};
    const auto stranger = Probe(arguments, true, owner);
    const auto own = Probe(arguments, false, owner);
    // The owner itself opens its buffers; when they went between the two runs, the scan ended.
    if (own.count(arguments[0]) == 0 || own.at(arguments[0]) != 0 || own.at(arguments[1]) != 0) continue;
    ++probed;
    EXPECT_EQ(stranger.at(arguments[0]), 5u) << "the stranger opened the raster blocks";
    EXPECT_EQ(stranger.at(arguments[1]), 5u) << "the stranger opened the metadata buffer";
    EXPECT_EQ(stranger.at(arguments[2]), 5u) << "the stranger opened the owner's event";
    EXPECT_EQ(stranger.at(arguments[3]), 0u) << "an event the service made is everyone's";
    EXPECT_NE(stranger.at(arguments[4]), 0u) << "the stranger opened the owner's hive";
    EXPECT_EQ(own.at(arguments[2]), 0u);
    break;
  }
  ASSERT_EQ(scan.get(), 0u) << LastOutput();
  EXPECT_EQ(probed, 1) << "the scan ended before its buffers could be tried";
  ExpectSheets("owner", kSheets);
  StopRoad();
}

// The front end holds the lock between two calls when the service dies; the stranger binds the
// dead service's endpoint name at once. The front end's next call must neither go to the stranger
// nor wait for it: the front end ends with the service disconnected, and a front end started
// after the service was started again scans.
TEST_F(ForeignAccountTest, ADeadServicesEndpointTakenByAnotherAccountCatchesNoFrontEnd) {
  ASSERT_NO_FATAL_FAILURE(StartRoad());
  Engine().LoadSheets(std::vector<enginesim::Sheet>(3));
  const platform::test::RunningClass service = ServiceClass();
  ASSERT_FALSE(service.endpoint.empty());
  PacedClient client(Folder("cut"), 10000);
  ASSERT_TRUE(client.Started());
  ASSERT_TRUE(client.Await("lock", std::chrono::seconds(60))) << "the front end never asked for the lock";
  client.Go();
  ASSERT_TRUE(client.Await("locked", std::chrono::seconds(60))) << "the front end never held the lock";

  platform::UniqueHandle serviceProcess(platform::OpenProcess(platform::SYNCHRONIZE, FALSE, servicePid_));
  ASSERT_TRUE(serviceProcess);
  ASSERT_EQ(::kill(static_cast<pid_t>(servicePid_), SIGKILL), 0);
  ASSERT_EQ(platform::WaitForSingleObject(serviceProcess.get(), 20000), platform::WAIT_OBJECT_0);

  // The stranger listens at the name, takes every connection and never answers; it reports what
  // reached it.
  int report = -1;
  const pid_t squatter = testsupport::SquatEndpoint(stranger_, service.endpoint, &report);
  ASSERT_GT(squatter, 0);
  ASSERT_TRUE(testsupport::SquatterListens(report, 10000)) << "the stranger could not bind the endpoint's name";

  client.Go();
  const bool ended = client.Await("end", std::chrono::seconds(60)).has_value();
  EXPECT_TRUE(ended) << "the front end still waits for the stranger";
  ::kill(squatter, SIGKILL);
  testsupport::EndChild(squatter, 10000);
  EXPECT_EQ(testsupport::SquatterReceived(report).size(), 0u) << "a request of the front end reached the stranger";
  EXPECT_NE(client.Line("end").find("the scanner's service has ended"), std::string::npos)
      << "the front end did not meet a disconnected service: " << client.Line("end");
  client.Reap(std::chrono::seconds(30));

  // The service started again serves the next front end.
  ASSERT_EQ(RunTool("tt35-install", "start", 60000), 0u);
  servicePid_ = ServiceProcessId();
  ASSERT_NE(servicePid_, 0u);
  Engine().ClearTray();
  Engine().LoadSheets(std::vector<enginesim::Sheet>(2));
  ASSERT_EQ(Scan("again", kSheetArguments), 0u) << LastOutput();
  EXPECT_EQ(Files("again").size(), 4u);
  StopRoad();
}

// Idle clients of another account, one connection in each of 70 processes, hold only that
// account's share of the service's connections: the owner scans beside them, and the other
// account's own front end is told that the service is full (not that the scanner is unplugged).
TEST_F(ForeignAccountTest, AnotherAccountsIdleClientsHoldOnlyItsShareOfTheServiceAndTheOwnerScans) {
  constexpr int kIdleClients = 70;
  constexpr int kAccountShare = 32;  // of the service's 64 connections
  ASSERT_NO_FATAL_FAILURE(StartRoad());
  platform::WCHAR clsid[64] = {};
  ASSERT_GT(platform::StringFromGUID2(ServiceClass().clsid, clsid, 64), 0);
  std::string libraries, why;
  std::string path = testsupport::ReachableProgram(std::string(TT35_BIN_DIR) + "/frontend_com_flood", &libraries, &why);
  ASSERT_FALSE(path.empty()) << why;
  // Each holds one connection that sends nothing, reports how many the service kept, and holds it
  // until its standard input closes.
  std::vector<std::string> words{path, platform::ToUtf8(clsid), "1", "0", "-1"};
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::string libraryPath = "LD_LIBRARY_PATH=" + libraries;
  std::vector<char*> envp{libraryPath.data()};
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  envp.push_back(nullptr);
  int hold[2], counts[2];
  ASSERT_EQ(::pipe2(hold, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(counts, O_CLOEXEC), 0);
  std::vector<pid_t> idle;
  for (int i = 0; i < kIdleClients; ++i)
    idle.push_back(testsupport::StartAsAccount(stranger_, [&] {
      ::dup2(hold[0], 0);
      ::dup2(counts[1], 1);
      ::execve(path.c_str(), argv.data(), envp.data());
      return 127;
    }));
  ::close(hold[0]);
  ::close(counts[1]);
  FILE* reports = ::fdopen(counts[0], "r");
  int kept = 0;
  for (int i = 0, n = 0; i < kIdleClients && std::fscanf(reports, "%d", &n) == 1; ++i) kept += n;
  EXPECT_EQ(kept, kAccountShare);

  // The stranger's own front end first, while its share is surely still held.
  const std::string folder = Folder("stranger");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  ASSERT_EQ(::chown(folder.c_str(), stranger_.uid, stranger_.gid), 0);
  std::istringstream split(kSheetArguments);
  std::vector<std::string> arguments{folder};
  for (std::string word; split >> word;) arguments.push_back(word);
  const std::string log = Folder("stranger.log");
  EXPECT_EQ(RunAsStranger("tt35-frontend", arguments, log), 1);
  const std::vector<std::uint8_t> text = roadimages::ReadFile(log);
  const std::string said(text.begin(), text.end());
  EXPECT_NE(said.find("the scanner cannot be opened: the scanner's service is full"), std::string::npos) << said;
  EXPECT_EQ(said.find("connected"), std::string::npos) << said;

  Engine().LoadSheets(std::vector<enginesim::Sheet>(2));
  EXPECT_EQ(Scan("owner", kSheetArguments), 0u) << LastOutput();
  ExpectSheets("owner", 2);

  ::close(hold[1]);
  for (pid_t child : idle) EXPECT_EQ(testsupport::EndChild(child, 30000), 0);
  std::fclose(reports);
  StopRoad();
}

}  // namespace
}  // namespace frontend_test

namespace frontend_test {
namespace {

// The object probe run as the stranger with "hold": it keeps what it made until Release().
class StrangersHolder {
 public:
  StrangersHolder(const testsupport::Account& stranger, const std::vector<std::string>& arguments) {
    std::string libraries, why;
    path_ = testsupport::ReachableProgram(std::string(TT35_BIN_DIR) + "/frontend_object_probe", &libraries, &why);
    if (path_.empty()) {
      ADD_FAILURE() << why;
      return;
    }
    // The reachable copy's libraries first, then the test's environment.
    env_ = {"LD_LIBRARY_PATH=" + libraries};
    for (char** e = environ; *e; ++e) env_.push_back(*e);
    words_ = {path_};
    words_.insert(words_.end(), arguments.begin(), arguments.end());
    words_.push_back("hold");
    std::vector<char*> argv, envp;
    for (std::string& w : words_) argv.push_back(w.data());
    argv.push_back(nullptr);
    for (std::string& e : env_) envp.push_back(e.data());
    envp.push_back(nullptr);
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    child_ = testsupport::StartAsAccount(stranger, [&] {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::execve(path_.c_str(), argv.data(), envp.data());
      return 127;
    });
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
  }
  ~StrangersHolder() {
    Release();
    if (output_ >= 0) ::close(output_);
  }
  // What it printed for each object, once all of them are made ("" after 30 s).
  std::string Made(std::size_t lines) {
    std::string text;
    char chunk[4096];
    for (std::size_t seen = 0; seen < lines;) {
      pollfd p{output_, POLLIN, 0};
      const ssize_t n = ::poll(&p, 1, 30000) == 1 ? ::read(output_, chunk, sizeof chunk) : -1;
      if (n <= 0) return "";
      text.append(chunk, static_cast<std::size_t>(n));
      seen += static_cast<std::size_t>(std::count(chunk, chunk + n, '\n'));
    }
    return text;
  }
  // It lets go of what it made and ends.
  void Release() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
    if (child_ > 0) testsupport::EndChild(child_, 10000);
    child_ = -1;
  }

 private:
  std::string path_;
  std::vector<std::string> words_, env_;
  pid_t child_ = -1;
  int input_ = -1, output_ = -1;
};

bool NamedObjectGone(const std::string& name) {
  return !platform::test::FindNamedObject(platform::FromUtf8(name), nullptr);
}

// The stranger makes the scanner's semaphore (never to be taken) and the online event before the
// service starts: the service still reaches running, refuses each name when it comes to use it and
// names the stranger in the event log; once the stranger has let go, the owner scans.
TEST_F(ForeignAccountTest, TheServicesNamesMadeFirstByAnotherAccountAreRefusedAndNamed) {
  // The names the service and the front end use, from a scan of the owner's.
  ASSERT_NO_FATAL_FAILURE(StartRoad());
  Engine().LoadSheets(std::vector<enginesim::Sheet>(1));
  ASSERT_EQ(Scan("first", kSheetArguments), 0u) << LastOutput();
  std::vector<platform::test::NamedObjectInfo> objects;
  ASSERT_TRUE(platform::test::ListNamedObjects(&objects));
  std::string semaphore, online;
  for (const auto& o : objects) {
    const std::string name = platform::ToUtf8(o.name);
    if (name.rfind("Global\\TT35LLD_", 0) == 0 && o.kind == platform::test::NamedKind::kSemaphore) semaphore = name;
    if (name.rfind("Global\\QSN_", 0) == 0 && name.size() > 3 && name.substr(name.size() - 3) == "_ON") online = name;
  }
  ASSERT_FALSE(semaphore.empty() || online.empty()) << "the service holds no scanner semaphore or online event";
  // The owner's names go with the service and its front ends; the stranger's stay while it holds them.
  bool semaphoreHeld = false, onlineHeld = false;
  const auto stop = [&] {
    StopRoad();
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return (semaphoreHeld || NamedObjectGone(semaphore)) && (onlineHeld || NamedObjectGone(online)); },
        20000));
  };
  const auto start = [&] {
    ASSERT_EQ(RunTool("tt35-install", "start", 60000), 0u) << "the service did not reach running";
    serviceStarted_ = true;
    servicePid_ = ServiceProcessId(u"TT35HS_0001_0");
  };
  const auto restart = [&] {
    ASSERT_NO_FATAL_FAILURE(stop());
    ASSERT_NO_FATAL_FAILURE(start());
  };
  const std::string holder = std::string(" was made by another account before it: ") + testsupport::kOtherAccount +
                             " (S-1-22-1-" + std::to_string(stranger_.uid) + ")";
  const auto logged = [&](const std::string& text) {
    for (const auto& entry : platform::test::ReadEventLog())
      if (platform::ToUtf8(entry.text) == text) return true;
    return false;
  };

  ASSERT_NO_FATAL_FAILURE(stop());
  StrangersHolder semaphoreSquatter(stranger_, {"S:" + semaphore});
  auto onlineSquatter = std::make_unique<StrangersHolder>(stranger_, std::vector<std::string>{"E:" + online});
  ASSERT_EQ(semaphoreSquatter.Made(1), "0 S:" + semaphore + "\n");
  ASSERT_EQ(onlineSquatter->Made(1), "0 E:" + online + "\n");
  semaphoreHeld = onlineHeld = true;
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_TRUE(logged("The online event " + online + holder));

  // With the online event its own again, the service comes to the semaphore at the owner's scan,
  // and refuses it: no sheet leaves the tray.
  onlineSquatter.reset();
  onlineHeld = false;
  ASSERT_NO_FATAL_FAILURE(restart());
  Engine().LoadSheets(std::vector<enginesim::Sheet>(2));
  EXPECT_NE(Scan("squatted", kSheetArguments), 0u) << LastOutput();
  EXPECT_TRUE(Files("squatted").empty());
  EXPECT_TRUE(logged("The scanner semaphore " + semaphore + holder));

  semaphoreSquatter.Release();
  semaphoreHeld = false;
  ASSERT_NO_FATAL_FAILURE(restart());
  ASSERT_EQ(Scan("owner", kSheetArguments), 0u) << LastOutput();
  // The engine's sheets 2 and 3 (the first scan's was 1) on pages 1 and 2.
  std::vector<ExpectedSide> sides;
  for (std::uint32_t page = 1; page <= 2; ++page)
    for (const enginesim::Side side : {enginesim::Side::kFront, enginesim::Side::kBack})
      sides.push_back({static_cast<long>(page), page + 1, side, false, SideLines("letter")});
  ExpectSides("owner", sides, "pnm");
  StopRoad();
}

// The stranger makes the name of the first buffer of each of the next 4000 processes, as the
// buffers' process id and order alone would name them (an event under the name is enough to
// refuse a mapping): the owner's front end started next scans all the same.
TEST_F(ForeignAccountTest, BufferNamesOfAFrontEndToComeCannotBeMadeFirst) {
  ASSERT_NO_FATAL_FAILURE(StartRoad());
  Engine().LoadSheets(std::vector<enginesim::Sheet>(2));
  unsigned last = 0;
  {
    std::ifstream in("/proc/sys/kernel/ns_last_pid");
    ASSERT_TRUE(in >> last);
  }
  std::vector<std::string> names;
  char name[64];
  for (unsigned pid = last + 1; pid <= last + 4000; ++pid) {
    std::snprintf(name, sizeof name, "E:Global\\RasterBlocks-%X-1", pid);
    names.push_back(name);
  }
  StrangersHolder squatter(stranger_, names);
  const std::string made = squatter.Made(names.size());
  ASSERT_EQ(std::count(made.begin(), made.end(), '\n'), static_cast<long>(names.size()));
  ASSERT_EQ(Scan("owner", kSheetArguments), 0u) << LastOutput();
  ExpectSheets("owner", 2);
  StopRoad();
}


// One platformd request as a program writes it by hand: u32 length, u32 id, u16 op, u16 flags, then
// the fields (strings as a u32 count of UTF-16 units and the units).
class RawFrame {
 public:
  RawFrame(std::uint32_t id, std::uint16_t op) {
    U32(0).U32(id);
    Put(&op, 2);
    const std::uint16_t flags = 0;
    Put(&flags, 2);
  }
  RawFrame& U8(std::uint8_t v) { return Put(&v, 1); }
  RawFrame& U32(std::uint32_t v) { return Put(&v, 4); }
  RawFrame& Str(const std::u16string& text) {
    U32(static_cast<std::uint32_t>(text.size()));
    return Put(text.data(), text.size() * 2);
  }
  std::vector<char> Bytes() const {
    std::vector<char> out = bytes_;
    const std::uint32_t length = static_cast<std::uint32_t>(out.size() - 4);
    std::memcpy(out.data(), &length, 4);
    return out;
  }

 private:
  RawFrame& Put(const void* data, std::size_t size) {
    bytes_.insert(bytes_.end(), static_cast<const char*>(data), static_cast<const char*>(data) + size);
    return *this;
  }
  std::vector<char> bytes_;
};

// The status of each frame's reply, sent in order on one connection to platformd by a child that
// has become `account` (only system calls there); -1 where no reply came.
std::vector<long long> RawRequests(const testsupport::Account& account, const std::string& root,
                                   const std::vector<std::vector<char>>& frames) {
  std::vector<long long> statuses(frames.size(), -1);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = root + "/platformd.sock";
  std::memcpy(addr.sun_path, path.c_str(), std::min(path.size() + 1, sizeof addr.sun_path - 1));
  int report[2];
  if (::pipe(report) != 0) return statuses;
  const pid_t child = testsupport::StartAsAccount(account, [&] {
    const int fd = ConnectTo(addr, sizeof addr);
    if (fd < 0) return 2;
    for (const std::vector<char>& frame : frames) {
      if (::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size())) return 3;
      char head[16], rest[512];
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 5000) != 1 || ::recv(fd, head, sizeof head, MSG_WAITALL) != sizeof head) return 4;
      std::uint32_t length = 0;
      std::memcpy(&length, head, 4);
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
  std::uint32_t status = 0;
  for (std::size_t i = 0; i < frames.size() && ::read(report[0], &status, 4) == 4; ++i) statuses[i] = status;
  ::close(report[0]);
  testsupport::EndChild(child, 10000);
  return statuses;
}

// While the owner scans, the stranger names the owner, or LocalSystem, as the identity it acts for
// in raw opens of the owner's buffers: each is refused, and the owner's scan is whole.
TEST_F(ForeignAccountTest, ActingForTheScanningUserOrLocalSystemOpensNoneOfItsBuffers) {
  ASSERT_NO_FATAL_FAILURE(StartRoad());
  const std::u16string owner = platform::test::GetProcessIdentity().userSid;
  constexpr std::uint32_t kSheets = 12;  // long enough a scan to look into while it runs
  Engine().LoadSheets(std::vector<enginesim::Sheet>(kSheets));
  auto scan = std::async(std::launch::async, [&] { return Scan("owner", kSheetArguments); });

  int probed = 0;
  while (probed == 0 && scan.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    std::vector<platform::test::NamedObjectInfo> objects;
    ASSERT_TRUE(platform::test::ListNamedObjects(&objects));
    std::u16string raster, meta;
    for (const auto& o : objects) {
      if (o.name.rfind(u"Global\\RasterBlocks-", 0) == 0) raster = o.name;
      if (o.name.rfind(u"Global\\Meta-", 0) == 0) meta = o.name;
    }
    if (raster.empty() || meta.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    constexpr std::uint8_t kMapping = 3;  // the object kind of a file mapping
    constexpr std::uint32_t kReadWrite = platform::FILE_MAP_READ | platform::FILE_MAP_WRITE;
    struct Open {
      const char* what;
      std::u16string name, actingFor;
    } opens[] = {
        {"the raster blocks acting for the owner", raster, owner},
        {"the raster blocks acting for LocalSystem", raster, u"S-1-5-18"},
        {"the metadata acting for the owner", meta, owner},
        {"the metadata acting for LocalSystem", meta, u"S-1-5-18"},
    };
    std::vector<std::vector<char>> frames{RawFrame(1, 2).U32(1).U32(0xFFFFFFFFu).Str(owner).Bytes()};  // hello
    for (const Open& o : opens)
      frames.push_back(RawFrame(static_cast<std::uint32_t>(frames.size() + 1), 12)
                           .U8(kMapping).U32(kReadWrite).Str(o.name).Str(o.actingFor).Bytes());
    const std::vector<long long> statuses = RawRequests(stranger_, root_.HostPath(), frames);
    // The buffers must still be there, or the scan ended between the look and the opens.
    if (!platform::test::FindNamedObject(raster, nullptr) || !platform::test::FindNamedObject(meta, nullptr)) continue;
    ++probed;
    EXPECT_EQ(statuses[0], 0) << "the hello";
    for (std::size_t i = 0; i < std::size(opens); ++i) EXPECT_EQ(statuses[i + 1], 5) << opens[i].what;
  }
  ASSERT_EQ(scan.get(), 0u) << LastOutput();
  EXPECT_EQ(probed, 1) << "the scan ended before its buffers could be tried";
  ExpectSheets("owner", kSheets);
  StopRoad();
}

}  // namespace
}  // namespace frontend_test
