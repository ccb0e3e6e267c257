// A fresh installed root with one simulated scanner, the service started through the service
// manager and the front end run as a child: the whole road, for tests that need to act on the
// engine or the service while a scan runs.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include "InstalledRootTest.h"
#include "enginesim/FaultRules.h"
#include "enginesim/PageContent.h"
#include "enginesim/SimulatedScanner.h"
#include "platform/process.h"
#include "platform/service.h"
#include "platform/sync.h"
#include "platform/test/system.h"
#include "testsupport/SimulatedScanner.h"

namespace frontend_test {

class EngineRoadTest : public InstalledRootTest {
 protected:
  void SetUp() override {
    platform::test::SetConsoleSession(1);
    dir_ = testsupport::MakeTempFolder("tt35-deadhost");
    ASSERT_FALSE(dir_.empty());
    scanner_ = testsupport::MakeScanner(profile_, dir_);
    ASSERT_EQ(RunTool("tt35-install", "install", 120000), 0u);
    std::string why;
    ASSERT_TRUE(scanner_->Plug(&why)) << why;
  }
  void TearDown() override {
    if (frontend_ > 0) {
      ::kill(frontend_, SIGKILL);
      ::waitpid(frontend_, nullptr, 0);
    }
    RunTool("tt35-install", "stop", 60000);
    testsupport::EndScanner(scanner_);
    testsupport::RemoveFolder(dir_);
  }

  enginesim::Engine& Engine() { return scanner_->GetEngine(); }

  // The front end scanning into `out` (duplex raster at 100 dpi unless `arguments` say otherwise), as
  // a child that runs on.
  void StartFrontend(const std::string& out, const std::string& arguments = "--raster --dpi 100") {
    std::filesystem::create_directories(dir_ + "/" + out);
    const std::string path = std::string(TT35_BIN_DIR) + "/tt35-frontend";
    std::vector<std::string> words{path, dir_ + "/" + out};
    std::istringstream split(arguments);
    for (std::string word; split >> word;) words.push_back(word);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    ASSERT_EQ(::posix_spawn(&frontend_, path.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  }
  // Its exit status once it ended (bounded), or -1.
  int WaitFrontend(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    while (::waitpid(frontend_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    frontend_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::vector<std::string> Files(const std::string& out) const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_ + "/" + out)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  // A P6 side of the front end: every line stamped with `sheet` and `side`, lines 0, 1, 2, ... to
  // the window's lines per side.
  void ExpectWholeSide(const std::string& file, std::uint32_t sheet, enginesim::Side side) {
    SCOPED_TRACE(file);
    std::ifstream in(file, std::ios::binary);
    std::string magic;
    std::size_t width = 0, height = 0, maximum = 0;
    in >> magic >> width >> height >> maximum;
    in.get();
    ASSERT_EQ(magic, "P6");
    ASSERT_GE(width, enginesim::kStampSize);
    const std::optional<enginesim::Window> window = Engine().CurrentWindow();
    ASSERT_TRUE(window.has_value());
    EXPECT_EQ(height, window->LinesPerSide());
    std::vector<unsigned char> pixels(width * height * 3);
    ASSERT_TRUE(in.read(reinterpret_cast<char*>(pixels.data()), static_cast<std::streamsize>(pixels.size())));
    for (std::size_t row = 0; row < height; ++row)
      for (int channel = 0; channel < 3; ++channel) {
        unsigned char stamp[enginesim::kStampSize];
        for (std::size_t x = 0; x < enginesim::kStampSize; ++x) stamp[x] = pixels[(row * width + x) * 3 + channel];
        const auto s = enginesim::ReadStamp(stamp, sizeof stamp);
        ASSERT_TRUE(s && s->sheet == sheet && s->side == side && s->line == row)
            << "row " << row << " channel " << channel;
      }
  }

  // After the dead host: one scan of what the feeder holds, at once, whole.
  void ExpectNextScanWhole(std::uint32_t firstSheet, std::uint32_t sheets) {
    StartFrontend("after");
    EXPECT_EQ(WaitFrontend(180000), 0);
    std::vector<std::string> expected;
    for (std::uint32_t page = 1; page <= sheets; ++page)
      for (const char* side : {"back", "front"}) {
        char name[32];
        std::snprintf(name, sizeof name, "page-%03u-%s.pnm", page, side);
        expected.push_back(name);
      }
    ASSERT_EQ(Files("after"), expected);
    for (std::uint32_t page = 1; page <= sheets; ++page) {
      char number[16];
      std::snprintf(number, sizeof number, "%03u", page);
      const std::string stem = dir_ + "/after/page-" + number + "-";
      ExpectWholeSide(stem + "front.pnm", firstSheet + page - 1, enginesim::Side::kFront);
      ExpectWholeSide(stem + "back.pnm", firstSheet + page - 1, enginesim::Side::kBack);
    }
    EXPECT_EQ(Engine().SheetsLeft(), 0u);
  }

  void Arm(const std::string& rule) {
    std::string why;
    const auto r = enginesim::FaultRules::Parse(rule, &why);
    ASSERT_TRUE(r.has_value()) << why;
    Engine().Faults().Add(*r);
  }

  enginesim::Profile profile_;
  std::string dir_;
  std::unique_ptr<enginesim::SimulatedScanner> scanner_;
  pid_t frontend_ = 0;
};

}  // namespace frontend_test
