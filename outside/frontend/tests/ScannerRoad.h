// The whole road in a fresh root, for tests that scan through it: the install step, a simulated
// scanner (its profile chosen by the test), the service started through the service manager, the
// front end run as its own process into a folder, the service stopped; and the check of what the
// front end wrote against the sheets fed.
#pragma once

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "InstalledRootTest.h"
#include "RoadImages.h"
#include "enginesim/SimulatedScanner.h"
#include "platform/process.h"
#include "platform/service.h"
#include "platform/sync.h"
#include "platform/test/system.h"
#include "testsupport/SimulatedScanner.h"

namespace frontend_test {

// One side the front end should have written.
struct ExpectedSide {
  long page = 0;                  // the file's page number
  std::uint32_t sheet = 0;        // the engine's number of the sheet
  enginesim::Side side = enginesim::Side::kFront;
  bool blank = false;
  std::size_t lines = 0;          // the side's lines (0: not checked)
  std::size_t width = 0;          // the side's pixels a line (0: not checked)
};

// The lines of a fixed paper size at `dpi`, to the nearest line: letter 11 in, legal 14 in, A4
// 297 mm; 0 for any other paper (automatic size).
inline std::size_t PaperLines(const std::string& paper, double dpi) {
  const double inches = paper == "letter" ? 11.0 : paper == "legal" ? 14.0 : paper == "a4" ? 297 / 25.4 : 0.0;
  return static_cast<std::size_t>(std::lround(inches * dpi));
}

class ScannerRoadTest : public InstalledRootTest {
 protected:
  void SetUp() override {
    platform::test::SetConsoleSession(1);
    dir_ = testsupport::MakeTempFolder("tt35-road");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    if (serviceStarted_) RunTool("tt35-install", "stop", 60000);
    testsupport::EndScanner(scanner_);
    testsupport::RemoveFolder(dir_);
  }

  // Installs, plugs the scanner made from profile_ and starts the service.
  void StartRoad() {
    ASSERT_EQ(RunTool("tt35-install", "install", 120000), 0u);
    scanner_ = testsupport::MakeScanner(profile_, dir_);
    std::string why;
    ASSERT_TRUE(scanner_->Plug(&why)) << why;
    ASSERT_EQ(RunTool("tt35-install", "start", 60000), 0u);
    serviceStarted_ = true;
    servicePid_ = ServiceProcessId(u"TT35HS_0001_0");
    ASSERT_NE(servicePid_, 0u);
  }

  // Stops the service; checks that the stop succeeded and the service process itself ended.
  void StopRoad() {
    platform::UniqueHandle serviceProcess(platform::OpenProcess(platform::SYNCHRONIZE, FALSE, servicePid_));
    EXPECT_EQ(RunTool("tt35-install", "stop", 60000), 0u);
    serviceStarted_ = false;
    if (serviceProcess) {
      EXPECT_EQ(platform::WaitForSingleObject(serviceProcess.get(), 20000), platform::WAIT_OBJECT_0);
    }
  }

  std::string Folder(const std::string& name) const { return dir_ + "/" + name; }

  // Runs the front end into Folder(folder) (which it makes); its exit status. What it printed is
  // kept in a log file beside it and in LastOutput().
  platform::DWORD Scan(const std::string& folder, const std::string& arguments) {
    std::string logName = folder + ".log";
    std::replace(logName.begin(), logName.end(), '/', '-');
    const std::string log = Folder(logName);
    const platform::DWORD status = RunTool("tt35-frontend", Folder(folder) + " " + arguments, 180000, log);
    const std::vector<std::uint8_t> text = roadimages::ReadFile(log);
    output_.assign(text.begin(), text.end());
    return status;
  }
  const std::string& LastOutput() const { return output_; }

  std::vector<std::string> Files(const std::string& folder) const {
    std::vector<std::string> names;
    if (!std::filesystem::is_directory(Folder(folder))) return names;
    for (const auto& entry : std::filesystem::directory_iterator(Folder(folder))) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  static std::string FileName(long page, enginesim::Side side, const std::string& extension) {
    char name[64];
    std::snprintf(name, sizeof name, "page-%03ld-%s.%s", page, roadimages::SideName(side).c_str(), extension.c_str());
    return name;
  }

  // The folder holds exactly one file per expected side, each decoding cleanly, with that side's
  // lines and content. `extension` is the one raster sides (stamped lines) or JPEG sides come as.
  // `bands`: the sides hold the code bands of JPEG content (also when written as black and white).
  void ExpectSides(const std::string& folder, const std::vector<ExpectedSide>& sides, const std::string& extension,
                   std::optional<bool> bands = std::nullopt) {
    const bool jpegContent = bands.value_or(extension == "jpg");
    std::vector<std::string> names;
    for (const ExpectedSide& s : sides) names.push_back(FileName(s.page, s.side, extension));
    std::sort(names.begin(), names.end());
    ASSERT_EQ(Files(folder), names) << LastOutput();
    for (const ExpectedSide& s : sides) {
      const std::string name = FileName(s.page, s.side, extension);
      SCOPED_TRACE(name);
      std::string why;
      const auto image = roadimages::ReadImage(Folder(folder) + "/" + name, &why);
      ASSERT_TRUE(image.has_value()) << why;
      if (s.lines != 0) {
        EXPECT_EQ(image->height, s.lines);
      }
      if (s.width != 0) {
        EXPECT_EQ(image->width, s.width);
      }
      if (s.blank) {
        EXPECT_TRUE(roadimages::AllWhite(*image));
      } else if (jpegContent) {
        EXPECT_EQ(roadimages::CheckJpegBands(roadimages::ToGray(*image), s.sheet, s.side), "");
      } else {
        EXPECT_EQ(roadimages::CheckStampedRows(*image, s.sheet, s.side), "");
      }
    }
  }

  enginesim::Engine& Engine() { return scanner_->GetEngine(); }

  // The lines of a side of the engine's test content in the front end's files, scanned with the
  // current window on `paper`: the window's, which the scanner rounds up to whole runs of lines,
  // ended at the paper's bottom edge.
  std::size_t SideLines(const std::string& paper) {
    const std::optional<enginesim::Window> window = Engine().CurrentWindow();
    EXPECT_TRUE(window.has_value());
    if (!window) return 0;
    const std::size_t edge = PaperLines(paper, window->yRes);
    return edge != 0 ? std::min<std::size_t>(window->LinesPerSide(), edge) : window->LinesPerSide();
  }

  enginesim::Profile profile_;
  std::string dir_;
  std::unique_ptr<enginesim::SimulatedScanner> scanner_;
  bool serviceStarted_ = false;
  platform::DWORD servicePid_ = 0;
  std::string output_;
};

}  // namespace frontend_test
