// The display's screens through the whole road when the button application has set up its job
// profiles (as the demo does): the service sends every function number's screen drawn from its
// profile, nine different screens, instead of one fallback picture for all of them.
#include <spawn.h>
#include <sys/wait.h>

#include <set>
#include <string>
#include <vector>

#include "ScannerRoad.h"
#include "testsupport/Polling.h"

namespace frontend_test {
namespace {

using DisplayProfilesRoadTest = ScannerRoadTest;

// Runs the button application stand-in with `arguments` (not split); its exit status.
int RunButtonApplication(std::vector<std::string> arguments) {
  const std::string path = std::string(TT35_BIN_DIR) + "/ScanButtonApp.exe";
  arguments.insert(arguments.begin(), path);
  std::vector<char*> argv;
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(DisplayProfilesRoadTest, JobProfilesGiveEveryFunctionNumberItsOwnScreen) {
  ASSERT_EQ(RunTool("tt35-install", "install", 120000), 0u);
  // The name the installed device key gives the scanner, as the application keys its profiles.
  ASSERT_EQ(RunButtonApplication({"Zendrel Tolvin T35", "--job-profiles"}), 0);
  scanner_ = testsupport::MakeScanner(profile_, dir_);
  std::string why;
  ASSERT_TRUE(scanner_->Plug(&why)) << why;
  ASSERT_EQ(RunTool("tt35-install", "start", 60000), 0u);
  serviceStarted_ = true;
  Engine().LoadSheets(std::vector<enginesim::Sheet>(1));
  EXPECT_EQ(Scan("out", "--dpi 100 --simplex"), 0u) << LastOutput();

  // The button thread fills the display on its first cycle with the scanner free.
  EXPECT_TRUE(testsupport::WaitUntil([&] { return Engine().Screens().size() >= 9; }, 60000));
  const auto screens = Engine().Screens();
  std::set<enginesim::Bytes> pictures;
  for (const auto& [id, picture] : screens) pictures.insert(picture);
  EXPECT_EQ(screens.size(), 9u);
  EXPECT_EQ(pictures.size(), screens.size()) << "each function number's screen is its own profile's";
  EXPECT_EQ(RunTool("tt35-install", "stop", 60000), 0u);
  serviceStarted_ = false;
}

}  // namespace
}  // namespace frontend_test
