// Clients that hold connections to the running service without calling: announcing large requests
// they never send, many connections per process, lengths out of range. The service's memory and
// threads stay within fixed bounds, its clients still scan, and a begun request that stops coming
// is dropped within its time.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include "HalControl.h"
#include "ScannerRoad.h"
#include "platform/com.h"
#include "platform/registry.h"
#include "platform/guid.h"
#include "platform/test/comserver.h"
#include "platform/text.h"

namespace frontend_test {
namespace {

// Figures of /proc/<pid>/status.
struct ProcessFigures {
  long threads = -1;
  long residentKiB = -1;
};

ProcessFigures Figures(platform::DWORD pid) {
  ProcessFigures f;
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string key;
    long value = 0;
    words >> key >> value;
    if (key == "Threads:") f.threads = value;
    if (key == "VmRSS:") f.residentKiB = value;
  }
  return f;
}

// A flooding client (frontend_com_flood) and the count of its connections the service keeps.
class Flood {
 public:
  Flood(const std::string& clsid, int count, std::uint32_t length, long sent) {
    int toChild[2], fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    const std::string path = std::string(TT35_BIN_DIR) + "/frontend_com_flood";
    std::vector<std::string> words{path, clsid, std::to_string(count), std::to_string(length), std::to_string(sent)};
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    in_ = toChild[1];
    out_ = ::fdopen(fromChild[0], "r");
  }
  ~Flood() {
    if (in_ >= 0) ::close(in_);
    if (out_) std::fclose(out_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // Connections still open: the first answer, then one per call.
  int Open() {
    if (asked_ && (in_ < 0 || ::write(in_, "?\n", 2) != 2)) return -1;
    asked_ = true;
    int n = -1;
    if (!out_ || std::fscanf(out_, "%d", &n) != 1) return -1;
    return n;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  FILE* out_ = nullptr;
  bool asked_ = false;
};

constexpr int kMaxConnections = 64;      // the service's connections in all
constexpr int kMaxPeerConnections = 16;  // and of one process
constexpr std::uint32_t kMaxRequest = 16u << 20;
constexpr int kFrameMs = 10000;          // a begun request's time

class ServiceBoundsTest : public ScannerRoadTest {};

TEST_F(ServiceBoundsTest, IdleClientsAnnouncingLargeRequestsCostFixedMemoryAndThreadsAndScansStillRun) {
  ASSERT_NO_FATAL_FAILURE(StartRoad());
  std::vector<platform::test::RunningClass> classes;
  ASSERT_TRUE(platform::test::ListRunningClasses(&classes));
  std::string clsid;
  for (const auto& c : classes)
    if (c.processId == servicePid_ && !c.suspended) {
      platform::WCHAR text[64] = {};
      ASSERT_GT(platform::StringFromGUID2(c.clsid, text, 64), 0);
      clsid = platform::ToUtf8(text);
    }
  ASSERT_FALSE(clsid.empty()) << "the service publishes no class";
  const ProcessFigures before = Figures(servicePid_);
  ASSERT_GT(before.threads, 0);

  // Six processes ask for 24 connections each, announce the largest request and send 1 KiB of it;
  // another announces more than any request may be.
  std::vector<std::unique_ptr<Flood>> floods;
  for (int i = 0; i < 6; ++i) floods.push_back(std::make_unique<Flood>(clsid, 24, kMaxRequest, 1024));
  Flood tooLong(clsid, 8, 64u << 20, 16);
  int open = 0;
  for (auto& f : floods) {
    const int n = f->Open();
    EXPECT_GE(n, 0);
    EXPECT_LE(n, kMaxPeerConnections) << "one process holds at most its share";
    open += n;
  }
  const auto flooded = std::chrono::steady_clock::now();  // every request has begun
  EXPECT_LE(open, kMaxConnections);
  EXPECT_GT(open, 0) << "the flooders were not admitted at all: nothing was measured";
  EXPECT_EQ(tooLong.Open(), 0) << "a length beyond any request ends its connection";

  const ProcessFigures during = Figures(servicePid_);
  EXPECT_LE(during.threads - before.threads, kMaxConnections + 2) << "threads: " << before.threads << " -> " << during.threads;
  // Each held connection costs its thread's stack pages and its first 64 KiB of buffer, never its
  // announced 16 MiB (64 of them would be 1 GiB).
  EXPECT_LE(during.residentKiB - before.residentKiB, 32 * 1024) << "resident KiB: " << before.residentKiB << " -> "
                                                                 << during.residentKiB;

  // A client scans while the flood holds its connections.
  Engine().LoadSheets(std::vector<enginesim::Sheet>(2));
  ASSERT_EQ(Scan("while-flooded", "--dpi 100 --format pnm --paper letter"), 0u) << LastOutput();
  std::vector<ExpectedSide> sides;
  for (std::uint32_t sheet = 1; sheet <= 2; ++sheet)
    for (const enginesim::Side side : {enginesim::Side::kFront, enginesim::Side::kBack})
      sides.push_back({static_cast<long>(sheet), sheet, side, false, SideLines("letter")});
  ExpectSides("while-flooded", sides, "pnm");

  // Requests begun and never finished are dropped within their time (plus a second).
  const auto deadline = flooded + std::chrono::milliseconds(kFrameMs + 1000);
  std::this_thread::sleep_until(deadline);
  for (auto& f : floods) EXPECT_EQ(f->Open(), 0) << "a stalled request outlived its time";
  StopRoad();
}

// A settings request far beyond any real one (a megabyte of attributes on one element) is answered
// as refused at once, and the next request of the same client and another client's scan go through.
TEST_F(ServiceBoundsTest, AHugeSettingsRequestIsRefusedAndTheClientsGoOn) {
  ASSERT_NO_FATAL_FAILURE(StartRoad());
  ASSERT_TRUE(platform::SUCCEEDED(platform::CoInitialize(nullptr)));
  {
    platform::RegKey device;
    std::u16string inprocText, halText;
    ASSERT_EQ(device.Open(platform::HKEY_LOCAL_MACHINE,
                          u"SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0001",
                          platform::KEY_READ),
              platform::ERROR_SUCCESS);
    ASSERT_EQ(device.QueryString(u"INPROC_CLSID", &inprocText), platform::ERROR_SUCCESS);
    ASSERT_EQ(device.QueryString(u"HAL_CLSID", &halText), platform::ERROR_SUCCESS);
    platform::CLSID inproc{};
    ASSERT_TRUE(platform::SUCCEEDED(platform::CLSIDFromString(inprocText.c_str(), &inproc)));
    platform::ComPtr<platform::IQSNHAL> hal;
    ASSERT_EQ(platform::CoCreateInstance(inproc, nullptr, platform::CLSCTX_ALL, platform::IID_IQSNHAL,
                                         reinterpret_cast<void**>(hal.ReleaseAndGetAddressOf())),
              platform::S_OK);
    std::u16string answer;
    ASSERT_EQ(frontend::ControlWithText(hal.Get(), 0, u"", &answer), platform::S_OK);
    ASSERT_EQ(frontend::ControlWithText(hal.Get(), 14, u"<HAL_CLSID>" + halText + u"</HAL_CLSID>", &answer),
              platform::S_OK);

    std::u16string huge = u"<Scanner";
    for (int i = 0; i < 100000; ++i) {
      const std::string n = std::to_string(i);
      huge += u" a" + std::u16string(n.begin(), n.end()) + u"=\"1\"";
    }
    huge += u"/>";
    // 12: the driver did not take the request as it stands (the result of an adjusted one, too).
    EXPECT_EQ(frontend::ControlWithText(hal.Get(), 8, huge, &answer), 12);
    EXPECT_EQ(frontend::ControlWithText(hal.Get(), 8, u"<Scanner/>", &answer), platform::S_OK);
    EXPECT_EQ(frontend::ControlWithText(hal.Get(), 15, u"", &answer), platform::S_OK);
  }
  platform::CoUninitialize();

  Engine().LoadSheets(std::vector<enginesim::Sheet>(1));
  ASSERT_EQ(Scan("after", "--dpi 100 --format pnm --paper letter"), 0u) << LastOutput();
  StopRoad();
}

}  // namespace
}  // namespace frontend_test
