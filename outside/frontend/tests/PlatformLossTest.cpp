// platformd killed under a running service: every process of the root loses what it held there, so
// the service must end (not live on unreachable), the simulated scanner must announce itself to the
// next daemon, and the install tool must start the service again so that the next scan works.
#include <cstddef>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

#include "InstalledRootTest.h"
#include "RoadImages.h"
#include "enginesim/PageContent.h"
#include "enginesim/SimulatedScanner.h"
#include "platform/devices.h"
#include "platform/service.h"
#include "platform/test/daemon.h"
#include "platform/test/system.h"
#include "testsupport/SimulatedScanner.h"

namespace frontend_test {
namespace {

using namespace platform;
using namespace std::chrono_literals;

// A process that has ended but was not reaped yet (its parent, the daemon, is gone) counts as ended.
bool ProcessExists(DWORD pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return false;
  const std::size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

class PlatformLossTest : public InstalledRootTest {
 protected:
  void SetUp() override {
    test::SetConsoleSession(1);
    dir_ = testsupport::MakeTempFolder("tt35-loss");
    ASSERT_FALSE(dir_.empty());
    scanner_ = testsupport::MakeScanner(profile_, dir_);
  }
  void TearDown() override {
    if (serviceStarted_) RunTool("tt35-install", "stop", 60000);
    testsupport::EndScanner(scanner_);
    testsupport::RemoveFolder(dir_);
  }

  // Scans `sheets` duplex sheets into a folder of their own; checks one stamped JPEG per side.
  void ScanSheets(int sheets, int firstSheet, const std::string& folder) {
    SCOPED_TRACE(folder);
    std::filesystem::create_directories(dir_ + "/" + folder);
    scanner_->GetEngine().LoadSheets(std::vector<enginesim::Sheet>(static_cast<std::size_t>(sheets)));
    ASSERT_EQ(RunTool("tt35-frontend", dir_ + "/" + folder, 180000), 0u);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_ + "/" + folder))
      names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 2u * static_cast<std::size_t>(sheets));
    for (const std::string& name : names) {
      const auto stamp = roadimages::StampOfJpegSide(dir_ + "/" + folder + "/" + name);
      ASSERT_TRUE(stamp.has_value()) << name;
      EXPECT_EQ(static_cast<int>(stamp->sheet), firstSheet + std::stoi(name.substr(5, 3)) - 1) << name;
      EXPECT_EQ(stamp->side, name.find("back") != std::string::npos ? enginesim::Side::kBack : enginesim::Side::kFront)
          << name;
    }
  }

  enginesim::Profile profile_;
  std::string dir_;
  std::unique_ptr<enginesim::SimulatedScanner> scanner_;
  bool serviceStarted_ = false;
};

TEST_F(PlatformLossTest, TheServiceEndsWithItsDaemonAndStartsAgainForTheNextScan) {
  ASSERT_EQ(RunTool("tt35-install", "install", 120000), 0u);
  std::string why;
  ASSERT_TRUE(scanner_->Plug(&why)) << why;
  ASSERT_EQ(RunTool("tt35-install", "start", 60000), 0u);
  serviceStarted_ = true;
  const DWORD oldService = ServiceProcessId();
  ASSERT_NE(oldService, 0u);
  ScanSheets(1, 1, "before");

  const DWORD daemon = test::DaemonProcessId();
  ASSERT_NE(daemon, 0u);
  ASSERT_EQ(::kill(static_cast<pid_t>(daemon), SIGKILL), 0);

  // The next daemon's manager never knew the old process, which cannot be reached any more: the
  // install tool's stop reports "stopped" only once that process has ended by itself.
  const auto lost = std::chrono::steady_clock::now();
  EXPECT_EQ(RunTool("tt35-install", "stop", 60000), 0u);
  const double ended = std::chrono::duration<double>(std::chrono::steady_clock::now() - lost).count();
  std::printf("the service ended %.1f s after its daemon\n", ended);
  EXPECT_FALSE(ProcessExists(oldService)) << "the service lives on without its daemon";
  EXPECT_LT(ended, 5.0);

  // The next daemon knows the scanner again, from the scanner itself.
  std::vector<detail::PresentDevice> present;
  DWORD error = 0;
  ASSERT_TRUE(detail::ListPresentDevices(&present, &error)) << error;
  EXPECT_EQ(present.size(), 1u);
  test::SetConsoleSession(1);  // the machine's console session was the old daemon's too

  ASSERT_EQ(RunTool("tt35-install", "start", 60000), 0u);
  const DWORD newService = ServiceProcessId();
  EXPECT_NE(newService, 0u);
  EXPECT_NE(newService, oldService);
  ScanSheets(2, 2, "after");

  EXPECT_EQ(RunTool("tt35-install", "stop", 60000), 0u);
  serviceStarted_ = false;
  EXPECT_FALSE(ProcessExists(newService)) << "stopped means the program has ended";
}

}  // namespace
}  // namespace frontend_test
