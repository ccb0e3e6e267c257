// The scanner's lifetime counters when the disk that holds its state fills up. The engine's own
// program keeps its state on a small file system of its own, sheets are scanned through the whole
// road before and after that file system is full, and once the program is started again on it
// (writable again) it must report the counters of the last state written whole, never a lost one.
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <utility>

#include "InstalledRootTest.h"
#include "RoadImages.h"
#include "enginesim/Be.h"
#include "enginesim/Engine.h"
#include "enginesim/PageContent.h"
#include "enginesim/Profile.h"
#include "platform/named.h"
#include "platform/sync.h"
#include "testsupport/Polling.h"
#include "testsupport/SimulatedScanner.h"

namespace frontend_test {
namespace {

constexpr char kKeptText[] = "state file not written, the previous one is kept";

class FullDiskRoadTest : public InstalledRootTest {
 protected:
  void SetUp() override {
    dir_ = testsupport::MakeTempFolder("tt35-fulldisk");
    ASSERT_FALSE(dir_.empty());
    state_ = dir_ + "/state";
    std::filesystem::create_directory(state_);
    // A file system of a few pages, so that filling it takes no time and touches nobody else.
    if (::mount("tmpfs", state_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=64k,mode=0700") != 0)
      GTEST_SKIP() << "no file system of its own can be mounted here: " << std::strerror(errno);
    mounted_ = true;
    ASSERT_EQ(RunTool("tt35-install", "install", 120000), 0u);
  }
  void TearDown() override {
    if (engine_ > 0) {
      ::kill(engine_, SIGKILL);
      ::waitpid(engine_, nullptr, 0);
    }
    if (mounted_) {
      RunTool("tt35-install", "stop", 60000);
      ::umount2(state_.c_str(), MNT_DETACH);
    }
    testsupport::RemoveFolder(dir_);
  }

  // One request to the running engine program through its control tool: exit status and answer.
  std::pair<platform::DWORD, std::string> Control(const std::string& request) {
    const std::string out = dir_ + "/control.out";
    const platform::DWORD status = RunTool("tt35-engine-simctl", "--serial " + profile_.serial + " " + request, 120000, out);
    const std::vector<std::uint8_t> text = roadimages::ReadFile(out);
    return {status, std::string(text.begin(), text.end())};
  }

  // The engine's program with its state in the small file system, plugged into this root, once its
  // control socket answers.
  void StartEngine() {
    const std::string path = std::string(TT35_BIN_DIR) + "/tt35-engine-sim";
    std::vector<std::string> words{path, "--root", root_.HostPath(), "--state", state_};
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const std::string log = dir_ + "/engine-" + std::to_string(++starts_) + ".out";
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int spawned = ::posix_spawn(&engine_, path.c_str(), &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(spawned, 0);
    bool gone = false;
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return (gone = ::waitpid(engine_, nullptr, WNOHANG) == engine_) || Control("state").first == 0; }, 60000,
        20));
    if (gone) engine_ = 0;
    ASSERT_FALSE(gone) << "the engine's program ended at its start";
  }
  // Ends the engine's program as a user does ("quit") and waits until it is gone.
  void EndEngine() {
    ASSERT_EQ(Control("quit").first, 0u);
    int status = -1;
    ASSERT_TRUE(testsupport::WaitUntil([&] { return ::waitpid(engine_, &status, WNOHANG) == engine_; }, 60000));
    engine_ = 0;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }

  // The NVM record the engine reports now.
  enginesim::Bytes Nvm() {
    const auto [status, answer] = Control("nvm");
    EXPECT_EQ(status, 0u) << answer;
    enginesim::Bytes bytes;
    std::istringstream in(answer);
    for (std::string word; in >> word;)
      if (word.size() == 2 && word.find_first_not_of("0123456789abcdef") == std::string::npos)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(word, nullptr, 16)));
    return bytes;
  }
  // The sheets the engine has fed in its life (a counter of the NVM record).
  static std::uint32_t SheetsFed(const enginesim::Bytes& nvm) { return nvm.size() > 4 ? enginesim::GetBe32(&nvm[0]) : 0; }

  // `sheets` sheets fed and scanned by the front end into `out`: every side there, whole and stamped
  // with its own sheet (numbered on from `firstSheet`).
  void ScanSheets(const std::string& out, std::uint32_t firstSheet, std::uint32_t sheets) {
    ASSERT_EQ(Control("load " + std::to_string(sheets)).first, 0u);
    std::filesystem::create_directories(dir_ + "/" + out);
    ASSERT_EQ(RunTool("tt35-frontend", dir_ + "/" + out + " --raster --dpi 100", 180000), 0u);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir_ + "/" + out)) ++files;
    EXPECT_EQ(files, 2u * sheets);
    for (std::uint32_t page = 1; page <= sheets; ++page)
      for (const enginesim::Side side : {enginesim::Side::kFront, enginesim::Side::kBack}) {
        char name[48];
        std::snprintf(name, sizeof name, "/page-%03u-%s.pnm", page, roadimages::SideName(side).c_str());
        std::string why;
        const auto image = roadimages::ReadImage(dir_ + "/" + out + name, &why);
        ASSERT_TRUE(image.has_value()) << name << ": " << why;
        EXPECT_EQ(roadimages::CheckStampedRows(*image, firstSheet + page - 1, side), "") << name;
      }
  }

  // Fills the small file system to its last byte.
  void FillStateDisk() {
    const int fd = ::open((state_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const std::vector<char> block(4096, 'x');
    ssize_t n = 0;
    while ((n = ::write(fd, block.data(), block.size())) > 0) {
    }
    const int error = errno;
    ::close(fd);
    ASSERT_EQ(error, ENOSPC);
  }

  bool ServiceKnowsScanner() {
    return testsupport::WaitUntil(
        [&] {
          platform::UniqueHandle online(platform::OpenEventW(platform::SYNCHRONIZE, FALSE,
                                                             testsupport::DeviceOnlineEventName(profile_).c_str()));
          return online && platform::WaitForSingleObject(online.get(), 0) == platform::WAIT_OBJECT_0;
        },
        60000, 20);
  }

  enginesim::Profile profile_;
  std::string dir_, state_;
  bool mounted_ = false;
  pid_t engine_ = 0;
  int starts_ = 0;
};

TEST_F(FullDiskRoadTest, CountersOfSheetsScannedBeforeTheDiskFilledUpSurviveARestart) {
  ASSERT_NO_FATAL_FAILURE(StartEngine());
  ASSERT_EQ(RunTool("tt35-install", "start", 60000), 0u);
  ASSERT_TRUE(ServiceKnowsScanner());
  const std::uint32_t fedBefore = SheetsFed(Nvm());

  ASSERT_NO_FATAL_FAILURE(ScanSheets("writable", 1, 2));
  const enginesim::Bytes written = Nvm();
  ASSERT_EQ(written.size(), enginesim::kNvmSize);
  EXPECT_EQ(SheetsFed(written), fedBefore + 2);

  // Every state write of these sheets meets a full disk, and the engine says why it keeps the old file.
  ASSERT_NO_FATAL_FAILURE(FillStateDisk());
  const auto [markStatus, mark] = Control("mark");
  ASSERT_EQ(markStatus, 0u);
  std::string since;
  std::istringstream(mark) >> since;
  ASSERT_FALSE(since.empty());
  ASSERT_NO_FATAL_FAILURE(ScanSheets("full", 3, 3));
  EXPECT_EQ(SheetsFed(Nvm()), fedBefore + 5) << "the sheets are counted while the disk is full";
  EXPECT_EQ(Control("wait since=" + since + " kind=violation timeout=60000 text=" + kKeptText).first, 0u);
  const std::string told = Control("log since=" + since + " kind=violation").second;
  EXPECT_NE(told.find(kKeptText), std::string::npos) << told;
  EXPECT_NE(told.find(std::strerror(ENOSPC)), std::string::npos) << told;

  // Started again with room on its disk, it holds the counters of its last whole state.
  ASSERT_NO_FATAL_FAILURE(EndEngine());
  ASSERT_TRUE(std::filesystem::remove(state_ + "/filler"));
  ASSERT_NO_FATAL_FAILURE(StartEngine());
  const enginesim::Bytes restarted = Nvm();
  EXPECT_EQ(restarted, written);
  EXPECT_EQ(SheetsFed(restarted), fedBefore + 2);
  for (const auto& entry : std::filesystem::directory_iterator(state_))
    EXPECT_NE(entry.path().filename().string()[0], '.') << "left of a failed write: " << entry.path();
}

}  // namespace
}  // namespace frontend_test
