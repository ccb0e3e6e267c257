// The README's "Scan your own pages" commands, taken from the README itself and run as a new user
// runs them: from the clone's folder, with no machine root named, in a home of their own holding
// two pictures of their own (a PNG and a JPEG). Each picture must come back as one page of the
// paper's size showing that picture, and nothing the commands started may be left running.
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <jpeglib.h>

#include "RoadImages.h"
#include "enginesim/SheetPicture.h"
#include "testsupport/Polling.h"
#include "testsupport/SimulatedScanner.h"

extern char** environ;

namespace frontend_test {
namespace {

constexpr char kSection[] = "## Scan your own pages";

// The commands of the README's section: its indented (code) lines, in order.
std::vector<std::string> ReadmeCommands(std::string* why) {
  std::ifstream in(std::string(TT35_SOURCE_DIR) + "/README.md");
  std::vector<std::string> commands;
  bool inSection = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("## ", 0) == 0) inSection = line == kSection;
    else if (inSection && line.rfind("    ", 0) == 0) commands.push_back(line.substr(4));
  }
  if (commands.empty()) *why = std::string("README.md has no commands under \"") + kSection + "\"";
  return commands;
}

// Writes the picture as a baseline JPEG file.
bool WriteJpeg(const enginesim::Picture& p, const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  jpeg_compress_struct c{};
  jpeg_error_mgr errors{};
  c.err = jpeg_std_error(&errors);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, file);
  c.image_width = p.width;
  c.image_height = p.height;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  c.density_unit = 1;  // dots per inch
  c.X_density = c.Y_density = static_cast<UINT16>(std::lround(p.dpi));
  jpeg_set_quality(&c, 95, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(p.rgb.data() + static_cast<std::size_t>(c.next_scanline) * p.width * 3);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return std::fclose(file) == 0;
}

// Mean absolute difference between a scanned side and the picture seen at the scan's resolution
// (each scanned pixel against the mean of the picture pixels it covers), over every channel.
double MeanDifference(const roadimages::Image& got, const enginesim::Picture& p) {
  const double scale = p.dpi / 150.0;  // picture pixels per scanned pixel
  const auto step = static_cast<std::size_t>(std::lround(scale));
  double sum = 0;
  std::size_t count = 0;
  for (std::size_t y = 0; y < got.height; ++y) {
    for (std::size_t x = 0; x < got.width; ++x) {
      for (int ch = 0; ch < 3; ++ch) {
        unsigned total = 0, n = 0;
        for (std::size_t yy = y * step; yy < (y + 1) * step && yy < p.height; ++yy)
          for (std::size_t xx = x * step; xx < (x + 1) * step && xx < p.width; ++xx, ++n)
            total += p.rgb[(yy * p.width + xx) * 3 + ch];
        const int want = n ? static_cast<int>((total + n / 2) / n) : 255;
        sum += std::abs(want - got.Row(y)[x * got.channels + (got.channels == 3 ? ch : 0)]);
        ++count;
      }
    }
  }
  return count ? sum / static_cast<double>(count) : 1e9;
}

// Runs the commands with bash in the clone's folder, with only the variables a login gives (and the
// build to use, and a sanitizer build's options); the exit status, or -1 when it did not end within
// `timeoutMs`.
int RunAsNewUser(const std::vector<std::string>& commands, const std::string& home, const std::string& log,
                 int timeoutMs) {
  std::string script = "set -e\n";
  for (const std::string& c : commands) script += c + "\n";
  std::vector<std::string> words{"/bin/bash", "-c", script};
  std::vector<std::string> env{"HOME=" + home, "PATH=/usr/local/bin:/usr/bin:/bin", "LANG=C.UTF-8",
                               std::string("TT35_BUILD=") + TT35_BUILD_DIR};
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  std::vector<char*> argv, envp;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addchdir_np(&actions, TT35_SOURCE_DIR);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  const bool ended = testsupport::WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, timeoutMs, 20);
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool SocketAnswers(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool answers = fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  if (fd >= 0) ::close(fd);
  return answers;
}

// Processes whose program file lies under `folder`.
std::vector<std::string> ProgramsRunningFrom(const std::string& folder) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    std::error_code linkError;
    const std::string exe = std::filesystem::read_symlink(entry.path() / "exe", linkError).string();
    if (!linkError && exe.rfind(folder, 0) == 0) found.push_back(entry.path().filename().string() + " " + exe);
  }
  return found;
}

TEST(ReadmeScanRoadTest, TheReadmeCommandsScanTheUsersOwnPagesAndLeaveNothingRunning) {
  std::string why;
  const std::vector<std::string> commands = ReadmeCommands(&why);
  ASSERT_FALSE(commands.empty()) << why;

  // The user's pictures: an A4 page at 300 dpi as PNG, another as JPEG.
  const std::string home = testsupport::MakeTempFolder("tt35-home");
  ASSERT_FALSE(home.empty());
  std::shared_ptr<const enginesim::Picture> pages[2];
  for (int i = 0; i < 2; ++i) {
    pages[i] = enginesim::LoadPicture(std::string(TT35_SAMPLE_DIR) + (i ? "/sample-back.png" : "/sample-front.png"), 0, &why);
    ASSERT_TRUE(pages[i]) << why;
  }
  std::filesystem::copy_file(std::string(TT35_SAMPLE_DIR) + "/sample-front.png", home + "/page1.png");
  ASSERT_TRUE(WriteJpeg(*pages[1], home + "/page2.jpg"));
  pages[1] = enginesim::LoadPicture(home + "/page2.jpg", 0, &why);
  ASSERT_TRUE(pages[1]) << why;

  const std::string log = home + "/commands.log";
  const int status = RunAsNewUser(commands, home, log, 300000);
  const std::vector<std::uint8_t> text = roadimages::ReadFile(log);
  const std::string output(text.begin(), text.end());
  ASSERT_EQ(status, 0) << output;

  // One JPEG file per picture, in the order given, each at its picture's size (A4) at the front
  // end's default 150 dpi and showing its own picture, not the other one. Automatic size cuts each
  // side at the sheet's edges, which may fall inside a column: a page may lie up to half a column
  // off the picture's pixels.
  const std::string out = home + "/scans";
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(out)) files.push_back(entry.path().string());
  std::sort(files.begin(), files.end());
  ASSERT_EQ(files.size(), 2u) << output;
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(files[i]);
    const auto image = roadimages::ReadImage(files[i], &why);
    ASSERT_TRUE(image.has_value()) << why;
    EXPECT_EQ(image->width, 1240u);
    EXPECT_EQ(image->height, 1754u);
    ASSERT_EQ(image->channels, 3);
    const double own = MeanDifference(*image, *pages[i]);
    const double other = MeanDifference(*image, *pages[1 - i]);
    EXPECT_LT(own, 6.0) << "against the other picture " << other;
    EXPECT_GT(other, 4 * own + 10);
  }

  // What the commands started has ended: the scanner, the service and (by its idle rule) the daemon.
  const std::string root = home + "/.local/state/tt35/root";
  EXPECT_FALSE(SocketAnswers(root + "/devices/TT35A00001.ctl"));
  // A stopped service's process may still be on its way out when the stop has been reported.
  EXPECT_TRUE(testsupport::WaitUntil([&] { return ProgramsRunningFrom(root).empty(); }, 30000, 20));
  EXPECT_EQ(ProgramsRunningFrom(root), std::vector<std::string>{});
  // The daemon holds its lock while it lives (asking its socket would count as a client).
  const auto daemonGone = [&] {
    const int fd = ::open((root + "/platformd.lock").c_str(), O_RDONLY | O_CLOEXEC);
    const bool free = fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (fd >= 0) ::close(fd);
    return free;
  };
  EXPECT_TRUE(testsupport::WaitUntil(daemonGone, 30000, 20));
  testsupport::RemoveFolder(home);
}

}  // namespace
}  // namespace frontend_test
