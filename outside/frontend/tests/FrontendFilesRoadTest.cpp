// What the front end leaves in its folder when things do not go as planned: a write that fails,
// a folder that holds an earlier job's pages, a job stopped by a signal. Every name in the folder
// stands for a whole image, and the front end says what happened.
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "ScannerRoad.h"
#include "SheetCount.h"
#include "testsupport/Polling.h"

namespace frontend_test {
namespace {

class FrontendFilesRoadTest : public ScannerRoadTest {
 protected:
  // Starts the front end into Folder(folder), its output to `log`; with `fileSizeLimit` (bytes,
  // 0: none) no file it writes may grow past that. Its process id, or -1.
  pid_t Start(const std::string& folder, const std::vector<std::string>& arguments, const std::string& log,
              rlim_t fileSizeLimit = 0) {
    std::vector<std::string> words{std::string(TT35_BIN_DIR) + "/tt35-frontend", Folder(folder)};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (fileSizeLimit > 0) {
        const rlimit limit{fileSizeLimit, fileSizeLimit};
        ::setrlimit(RLIMIT_FSIZE, &limit);
      }
      const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    return pid;
  }

  // Whether the process has ended; its exit status (128 + the signal that ended it) then in `status`.
  static bool Ended(pid_t pid, int* status) {
    int raw = 0;
    if (::waitpid(pid, &raw, WNOHANG) != pid) return false;
    *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return true;
  }

  // Its exit status, or -1 when it did not end in time.
  static int Wait(pid_t pid) {
    int status = -1;
    if (!testsupport::WaitUntil([&] { return Ended(pid, &status); }, 180000, 10)) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return -1;
    }
    return status;
  }

  static std::string Text(const std::string& path) {
    const std::vector<std::uint8_t> bytes = roadimages::ReadFile(path);
    return std::string(bytes.begin(), bytes.end());
  }

  // Sheets 1..sheets, both sides, the engine's sheets from `firstSheet` on, numbered from `firstPage`.
  std::vector<ExpectedSide> Sheets(int sheets, std::uint32_t firstSheet, long firstPage = 1) {
    std::vector<ExpectedSide> sides;
    for (int i = 0; i < sheets; ++i)
      for (const enginesim::Side side : {enginesim::Side::kFront, enginesim::Side::kBack})
        sides.push_back({firstPage + i, firstSheet + static_cast<std::uint32_t>(i), side, false,
                         SideLines("letter")});
    return sides;
  }
};

// A file that cannot be written whole (here: past the process's file size limit) leaves no file
// with an image's name, not even a part, and the message carries the system's reason.
TEST_F(FrontendFilesRoadTest, AWriteThatFailsLeavesNothingThatLooksWholeAndSaysWhy) {
  ASSERT_NO_FATAL_FAILURE(StartRoad());
  for (const char* format : {"jpeg", "pnm", "png"}) {
    SCOPED_TRACE(format);
    Engine().ClearTray();
    Engine().LoadSheets(std::vector<enginesim::Sheet>(1));
    const std::string folder = std::string("limited-") + format, log = Folder(folder + ".log");
    const int status = Wait(Start(folder, {"--dpi", "100", "--paper", "letter", "--format", format}, log, 4096));
    const std::string output = Text(log);
    EXPECT_EQ(status, 1) << output;
    EXPECT_NE(output.find("File too large"), std::string::npos) << output;
    EXPECT_EQ(Files(folder), std::vector<std::string>{}) << output;
  }
  // The scanner was left as it should: the next job, without a limit, is whole.
  Engine().ClearTray();
  Engine().LoadSheets(std::vector<enginesim::Sheet>(1));
  EXPECT_EQ(Scan("next", "--dpi 100 --paper letter --format pnm"), 0u) << LastOutput();
  StopRoad();
}

// A second job into the folder of a first never mixes its pages with the first's: it is refused
// unless its numbers go on, and even then never takes a name that is there.
TEST_F(FrontendFilesRoadTest, AnEarlierJobsPagesAreNeverMixedWithANewJobs) {
  ASSERT_NO_FATAL_FAILURE(StartRoad());
  const std::string arguments = "--dpi 100 --paper letter --format pnm";
  Engine().LoadSheets(std::vector<enginesim::Sheet>(2));
  ASSERT_EQ(Scan("out", arguments), 0u) << LastOutput();
  const std::vector<std::uint8_t> firstBack = roadimages::ReadFile(Folder("out/page-002-back.pnm"));

  // A shorter job into the same folder: refused before anything is scanned.
  Engine().LoadSheets(std::vector<enginesim::Sheet>(1));
  EXPECT_EQ(Scan("out", arguments), 1u) << LastOutput();
  EXPECT_NE(LastOutput().find("earlier job"), std::string::npos) << LastOutput();
  EXPECT_NE(LastOutput().find("--batch-start 3,"), std::string::npos) << LastOutput();
  EXPECT_EQ(Engine().SheetsLeft(), 1u) << "the refused job took a sheet";
  ExpectSides("out", Sheets(2, 1), "pnm");

  // Numbered on: the new sheet becomes page 3, the first job's pages stay as they were.
  EXPECT_EQ(Scan("out", arguments + " --batch-start 3"), 0u) << LastOutput();
  std::vector<ExpectedSide> all = Sheets(2, 1);
  for (const ExpectedSide& s : Sheets(1, 3, 3)) all.push_back(s);
  ExpectSides("out", all, "pnm");
  EXPECT_EQ(roadimages::ReadFile(Folder("out/page-002-back.pnm")), firstBack);

  // A start number whose names are taken: the job stops at the first, which stays the first job's.
  Engine().LoadSheets(std::vector<enginesim::Sheet>(1));
  EXPECT_EQ(Scan("out", arguments + " --batch-start 2"), 1u) << LastOutput();
  // Named as its file is numbered.
  EXPECT_NE(LastOutput().find("page 2 front: " + Folder("out/page-002-front.pnm") + " already exists"),
            std::string::npos)
      << LastOutput();
  ExpectSides("out", all, "pnm");
  EXPECT_EQ(roadimages::ReadFile(Folder("out/page-002-back.pnm")), firstBack);

  // Names from a pattern, every side its own number.
  Engine().ClearTray();
  Engine().LoadSheets(std::vector<enginesim::Sheet>(1));
  EXPECT_EQ(Scan("pattern", arguments + " --batch scan-%02d.pnm --batch-start 7"), 0u) << LastOutput();
  EXPECT_EQ(Files("pattern"), (std::vector<std::string>{"scan-07.pnm", "scan-08.pnm"}));
  StopRoad();
}

// SIGTERM within a job: the sides under way are given up, the scanner is released, and the
// front end lists what it wrote, each file whole.
TEST_F(FrontendFilesRoadTest, ASignalEndsTheJobInOrderAndReleasesTheScanner) {
  ASSERT_NO_FATAL_FAILURE(StartRoad());
  const int sheets = 6;
  Engine().LoadSheets(std::vector<enginesim::Sheet>(sheets));
  const std::string log = Folder("stopped.log");
  const pid_t pid = Start("stopped", {"--dpi", "300", "--paper", "letter", "--format", "pnm", "--progress"}, log);
  ASSERT_GT(pid, 0);
  // Within the second sheet, as its progress shows.
  int status = -1;
  bool ended = false;
  testsupport::WaitUntil(
      [&] { return (ended = Ended(pid, &status)) || Text(log).find("  sheet 2: ") != std::string::npos; }, 120000);
  ASSERT_FALSE(ended) << "the job ended before the signal: " << Text(log);
  ::kill(pid, SIGTERM);
  status = Wait(pid);
  const std::string output = Text(log);
  EXPECT_EQ(status, 128 + SIGTERM) << output;
  EXPECT_NE(output.find("Interrupted"), std::string::npos) << output;
  // Whole sheets only, the first among them, and not all of them.
  const std::vector<std::string> files = Files("stopped");
  ASSERT_EQ(files.size() % 2, 0u) << output;
  const int written = static_cast<int>(files.size() / 2);
  EXPECT_GE(written, 1) << output;
  EXPECT_LT(written, sheets) << output;
  ExpectSides("stopped", Sheets(written, 1), "pnm");
  EXPECT_NE(output.find("Files written: " + std::to_string(files.size())), std::string::npos) << output;

  // Released: the next front end locks the scanner at once and scans what it is given.
  Engine().ClearTray();
  Engine().LoadSheets(std::vector<enginesim::Sheet>(1));
  EXPECT_EQ(Scan("next", "--dpi 100 --paper letter --format pnm"), 0u) << LastOutput();
  EXPECT_EQ(Files("next").size(), 2u) << LastOutput();
  StopRoad();
}

// A job whose sides cannot all be saved: the folder, the disk, the file size limit or a name that
// is taken refuses them. What it checks before the first sheet refuses the job with nothing fed;
// otherwise the feed stops at the first side that cannot be saved, so at most one sheet that left
// the tray is lost, and the summary names every sheet that left it and what became of each side.
struct UnsavedCase {
  const char* name;
  int sheets;                       // loaded
  const char* mount;                // a file system of its own for the folder ("": none)
  bool readOnly;                    // mounted read-only
  rlim_t fileSizeLimit;             // 0: none
  std::vector<std::string> planted; // names there before the job
  std::vector<std::string> arguments;
  bool refused;                     // nothing may be fed
  std::size_t lost = 1;             // sheets fed and not saved, at most
};

TEST_F(FrontendFilesRoadTest, AJobThatCannotSaveItsSidesStopsFeedingAndNamesEverySheetThatLeftTheFeeder) {
  const std::vector<std::string> pnm{"--dpi", "100", "--paper", "letter", "--format", "pnm"};
  const std::vector<std::string> jpeg300{"--dpi", "300", "--paper", "letter", "--format", "jpeg"};
  auto with = [](std::vector<std::string> a, const std::vector<std::string>& more) {
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };
  const UnsavedCase cases[] = {
      {"read-only-mount", 5, "size=1m", true, 0, {}, pnm, true},
      // Two 100-dpi raster sheets are 11.2 MB, one 5.6 MB.
      {"full-disk-raster", 5, "size=8m", false, 0, {}, pnm, false},
      {"full-disk-jpeg", 10, "size=3m", false, 0, {}, jpeg300, false},
      {"file-size-limit-raster", 4, "", false, 1 << 20, {}, pnm, false},
      // A page that comes whole in one read draws in the next sheet within that read: when it then
      // cannot be written (nothing looked at before foresaw it), that sheet is lost too, and named.
      {"file-size-limit-jpeg", 4, "", false, 64 << 10, {}, jpeg300, false, 2},
      {"name-taken-later", 5, "", false, 0, {"page-003-front.pnm"}, with(pnm, {"--batch-start", "2"}), false},
      {"name-taken-by-pattern", 5, "", false, 0, {"scan-03.jpg"},
       {"--dpi", "100", "--paper", "letter", "--batch", "scan-%02d.jpg"}, false},
      {"first-name-taken", 5, "", false, 0, {"page-001-back.pnm"}, with(pnm, {"--batch-start", "1"}), true},
  };
  ASSERT_NO_FATAL_FAILURE(StartRoad());
  for (const UnsavedCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = c.name, path = Folder(folder);
    std::filesystem::create_directories(path);
    bool mounted = false;
    if (*c.mount != 0) {
      if (::mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, c.mount) != 0) {
        std::printf("%s: skipped, no file system of its own can be mounted here: %s\n", c.name, std::strerror(errno));
        continue;
      }
      mounted = true;
      if (c.readOnly) {
        ASSERT_EQ(::mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
      }
    }
    for (const std::string& name : c.planted) std::ofstream(path + "/" + name) << "kept";
    Engine().ClearTray();
    Engine().LoadSheets(std::vector<enginesim::Sheet>(static_cast<std::size_t>(c.sheets)));
    const std::uint64_t mark = Engine().Log().Mark();
    const std::string log = Folder(folder + ".log");
    const int status = Wait(Start(folder, c.arguments, log, c.fileSizeLimit));
    const std::string output = Text(log);
    const SheetCount count = CountSheets(Engine(), static_cast<std::size_t>(c.sheets), mark);
    EXPECT_EQ(status, 1) << output;
    EXPECT_EQ(count.started, count.fed) << output;
    EXPECT_EQ(count.ejected, count.fed) << "a sheet stayed in the scanner\n" << output;

    // Every side named, each "saved as" a file that holds it, and nothing saved that is not named.
    const std::regex line("^  sheet ([0-9]+) (front|back): (.*)$");
    const std::size_t summary = output.find("Sheets that left the feeder: ");
    std::size_t saved = 0, savedSheets = 0;
    std::vector<std::string> files;
    if (c.refused) {
      EXPECT_EQ(count.fed, 0u) << output;
      EXPECT_NE(output.find("(nothing was scanned)"), std::string::npos) << output;
    } else {
      ASSERT_NE(summary, std::string::npos) << output;
      EXPECT_EQ(std::strtoul(output.c_str() + summary + 29, nullptr, 10), count.fed) << output;
      std::istringstream in(output.substr(summary));
      std::vector<int> named(count.fed + 1, 0), sidesSaved(count.fed + 1, 0);
      for (std::string text; std::getline(in, text);) {
        std::smatch m;
        if (!std::regex_match(text, m, line)) continue;
        const std::size_t sheet = std::stoul(m[1]);
        ASSERT_GE(sheet, 1u);
        ASSERT_LE(sheet, count.fed) << output;
        ++named[sheet];
        const std::string fate = m[3];
        if (fate.rfind("saved as ", 0) != 0) continue;
        ++saved;
        ++sidesSaved[sheet];
        const std::string file = fate.substr(9);
        files.push_back(std::filesystem::path(file).filename());
        std::string why;
        const auto image = roadimages::ReadImage(file, &why);
        ASSERT_TRUE(image.has_value()) << file << ": " << why;
        const enginesim::Side side = m[2] == "back" ? enginesim::Side::kBack : enginesim::Side::kFront;
        const std::uint32_t engineSheet = count.startedSheets.at(sheet - 1);
        EXPECT_EQ(file.ends_with(".jpg") ? roadimages::CheckJpegBands(roadimages::ToGray(*image), engineSheet, side)
                                         : roadimages::CheckStampedRows(*image, engineSheet, side),
                  "")
            << file;
      }
      for (std::size_t sheet = 1; sheet <= count.fed; ++sheet) {
        EXPECT_EQ(named[sheet], 2) << "sheet " << sheet << "\n" << output;
        if (sidesSaved[sheet] == 2) ++savedSheets;
      }
      EXPECT_LE(count.fed - savedSheets, c.lost) << output;
    }
    std::vector<std::string> expected = files;
    expected.insert(expected.end(), c.planted.begin(), c.planted.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Files(folder), expected) << output;
    for (const std::string& name : c.planted) EXPECT_EQ(Text(path + "/" + name), "kept");
    if (mounted) ::umount2(path.c_str(), MNT_DETACH);
  }
  StopRoad();
}

}  // namespace
}  // namespace frontend_test
