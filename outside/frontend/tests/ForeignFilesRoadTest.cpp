// Root's front end scanning into a folder another account may write: the other account's links
// at the names the front end writes under lead nowhere, and the folder swapped for a link once
// the job runs gets none of its pages. The other account is made when missing (the test runs as
// the superuser, as CI does); elsewhere the tests are skipped.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ScannerRoad.h"
#include "testsupport/OtherAccount.h"
#include "testsupport/Polling.h"

namespace frontend_test {
namespace {

namespace fs = std::filesystem;

// Sides under 1000 lines from a 14-in window: a raster header first written for the window's lines
// is rewritten shorter, the path that moves the rows into a second file.
constexpr std::uint32_t kCardLines = 900;
constexpr char kArguments[] = "--dpi 100 --format pnm --paper auto";
constexpr char kSecretText[] = "root-only, keep intact";

class ForeignFilesRoadTest : public ScannerRoadTest {
 protected:
  void SetUp() override {
    ScannerRoadTest::SetUp();
    std::string why;
    if (!testsupport::OtherAccount(&stranger_, &why)) GTEST_SKIP() << why;
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    // The other account's own folder, the scans' folder in it; a root-only file beside them.
    ASSERT_TRUE(fs::create_directory(Folder("stranger")));
    ASSERT_TRUE(fs::create_directory(Folder("stranger/scans")));
    for (const char* folder : {"stranger", "stranger/scans"})
      ASSERT_EQ(::chown(Folder(folder).c_str(), stranger_.uid, stranger_.gid), 0);
    const int fd = ::open(Folder("secret").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, kSecretText, sizeof kSecretText - 1), static_cast<ssize_t>(sizeof kSecretText - 1));
    ::close(fd);
    ASSERT_NO_FATAL_FAILURE(StartRoad());
  }

  void LoadCards(int sheets) {
    std::vector<enginesim::Sheet> cards(static_cast<std::size_t>(sheets));
    for (enginesim::Sheet& card : cards) card.lengthLines = kCardLines;
    Engine().LoadSheets(cards);
  }

  // The front end into stranger/scans, held before its exec until Go(): its process id is known
  // before it runs.
  pid_t StartHeld(const std::string& log) {
    std::vector<std::string> words{std::string(TT35_BIN_DIR) + "/tt35-frontend", Folder("stranger/scans")};
    std::istringstream split(kArguments);
    for (std::string word; split >> word;) words.push_back(word);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    if (::pipe2(gate_, O_CLOEXEC) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
      char go = 0;
      if (::read(gate_[0], &go, 1) != 1) ::_exit(126);
      const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(gate_[0]);
    return pid;
  }
  void Go() {
    const char go = 'g';
    EXPECT_EQ(::write(gate_[1], &go, 1), 1);
    ::close(gate_[1]);
  }

  // Runs `body` (system calls only) as the other account; its exit status.
  int AsStranger(const std::function<int()>& body) {
    return testsupport::EndChild(testsupport::StartAsAccount(stranger_, body), 60000);
  }

  static int Wait(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::string Output(const std::string& log) {
    const std::vector<std::uint8_t> text = roadimages::ReadFile(log);
    return std::string(text.begin(), text.end());
  }

  std::vector<ExpectedSide> Cards(int sheets) {
    std::vector<ExpectedSide> sides;
    for (int sheet = 1; sheet <= sheets; ++sheet)
      for (const enginesim::Side side : {enginesim::Side::kFront, enginesim::Side::kBack})
        sides.push_back({sheet, static_cast<std::uint32_t>(sheet), side, false, kCardLines});
    return sides;
  }

  testsupport::Account stranger_;
  int gate_[2] = {-1, -1};
};

TEST_F(ForeignFilesRoadTest, LinksPlantedAtTheNamesTheFrontEndWritesUnderLeadNowhere) {
  constexpr int kSheets = 2;
  LoadCards(kSheets);
  const std::string log = Folder("scan.log");
  const pid_t frontEnd = StartHeld(log);
  ASSERT_GT(frontEnd, 0);
  // Links to the root-only file at every name of this process's unfinished files, and of the
  // second file a shortened raster header moves the rows into; the sides' own names stay free.
  std::vector<std::string> links;
  for (int sheet = 1; sheet <= kSheets; ++sheet)
    for (const char* side : {"front", "back"})
      for (int attempt = 0; attempt < 100; ++attempt) {
        char hidden[128];
        std::snprintf(hidden, sizeof hidden, "/.page-%03d-%s.pnm.%d%s.part", sheet, side, static_cast<int>(frontEnd),
                      attempt == 0 ? "" : ("-" + std::to_string(attempt)).c_str());
        links.push_back(Folder("stranger/scans") + hidden + "-moved");
        if (attempt >= 50) links.push_back(Folder("stranger/scans") + hidden);
      }
  const std::string secret = Folder("secret");
  ASSERT_EQ(AsStranger([&] {
              for (const std::string& link : links)
                if (::symlink(secret.c_str(), link.c_str()) != 0) return 1;
              return 0;
            }),
            0);
  Go();
  EXPECT_EQ(Wait(frontEnd), 0) << Output(log);

  std::error_code ec;
  EXPECT_EQ(fs::file_size(secret, ec), sizeof kSecretText - 1);
  const std::string now = Output(secret);
  EXPECT_TRUE(now == kSecretText) << "the root-only file now starts \"" << now.substr(0, 2) << "\"";
  for (const std::string& link : links) {
    EXPECT_TRUE(fs::is_symlink(link) && fs::read_symlink(link) == secret) << link;
    fs::remove(link);
  }
  output_ = Output(log);
  ExpectSides("stranger/scans", Cards(kSheets), "pnm");
}

TEST_F(ForeignFilesRoadTest, AFolderSwappedForALinkMidJobGetsNoneOfItsPages) {
  constexpr int kSheets = 6;
  LoadCards(kSheets);
  // Sheets that take a while to come, so that the job is still running when the first is saved.
  Engine().SetFeedDelay(250);
  ASSERT_TRUE(fs::create_directory(Folder("stranger/mine")));
  ASSERT_EQ(::chown(Folder("stranger/mine").c_str(), stranger_.uid, stranger_.gid), 0);
  const std::string log = Folder("scan.log");
  const pid_t frontEnd = StartHeld(log);
  ASSERT_GT(frontEnd, 0);
  Go();
  // Once the first sheet is saved, the job is held while the other account moves the folder away
  // and puts a link to its own folder in its place.
  const std::string first = Folder("stranger/scans/page-001-back.pnm");
  ASSERT_TRUE(testsupport::WaitUntil([&] { return fs::exists(first); }, 120000, 1)) << Output(log);
  ASSERT_EQ(::kill(frontEnd, SIGSTOP), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(frontEnd, &status, WUNTRACED), frontEnd);
  ASSERT_TRUE(WIFSTOPPED(status)) << "the job ended before the swap";
  const std::string scans = Folder("stranger/scans"), moved = Folder("stranger/scans-moved"),
                    mine = Folder("stranger/mine");
  ASSERT_EQ(AsStranger([&] {
              if (::rename(scans.c_str(), moved.c_str()) != 0) return 1;
              return ::symlink(mine.c_str(), scans.c_str()) == 0 ? 0 : 2;
            }),
            0);
  ASSERT_EQ(::kill(frontEnd, SIGCONT), 0);
  EXPECT_EQ(Wait(frontEnd), 0) << Output(log);

  EXPECT_EQ(Files("stranger/mine"), std::vector<std::string>{});
  output_ = Output(log);
  ExpectSides("stranger/scans-moved", Cards(kSheets), "pnm");
}

}  // namespace
}  // namespace frontend_test
