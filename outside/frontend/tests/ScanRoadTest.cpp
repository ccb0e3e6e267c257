// The whole road in a fresh root: the install step, a simulated scanner with sheets in its feeder,
// the service started through the service manager, the front end scanning into files, the service
// stopped. Each file must be the whole side of the sheet the engine stamped into it.
#include <algorithm>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ScannerRoad.h"

namespace frontend_test {
namespace {

class ScanRoadTest : public ScannerRoadTest {
 protected:
  // Plugs with `sheets` in the feeder, scans with the front end's `arguments` into "out", stops.
  void Road(int sheets, const std::string& arguments) {
    ASSERT_NO_FATAL_FAILURE(StartRoad());
    Engine().LoadSheets(std::vector<enginesim::Sheet>(sheets));
    EXPECT_EQ(Scan("out", arguments), 0u) << LastOutput();
    StopRoad();
  }

  std::vector<ExpectedSide> Sides(int sheets, bool duplex, const std::string& paper = "auto") {
    std::vector<ExpectedSide> sides;
    for (int sheet = 1; sheet <= sheets; ++sheet)
      for (const enginesim::Side side : {enginesim::Side::kFront, enginesim::Side::kBack}) {
        if (side == enginesim::Side::kBack && !duplex) continue;
        sides.push_back({sheet, static_cast<std::uint32_t>(sheet), side, false, SideLines(paper)});
      }
    return sides;
  }
};

// JPEG sides decode without a warning at the lines the side carries, each its sheet's and side's.
TEST_F(ScanRoadTest, ThreeSheetsDuplexBecomeSixStampedJpegFiles) {
  Road(3, "");
  ExpectSides("out", Sides(3, true), "jpg");
  for (const std::string& name : Files("out")) {
    const std::vector<std::uint8_t> file = roadimages::ReadFile(Folder("out") + "/" + name);
    ASSERT_GE(file.size(), 4u) << name;
    EXPECT_EQ(file[file.size() - 2], 0xFF) << name;
    EXPECT_EQ(file[file.size() - 1], 0xD9) << name;
  }
}

TEST_F(ScanRoadTest, ASimplexRasterSheetBecomesAPnmImageWithItsLinesInOrder) {
  Road(1, "--simplex --raster --dpi 100");
  ExpectSides("out", Sides(1, false), "pnm");
}

// Both sides of a raster page come interleaved in one stream; each side's file holds that side's
// lines only, all of them, in order, page by page.
TEST_F(ScanRoadTest, DuplexRasterSheetsBecomeAPnmImagePerSide) {
  Road(2, "--raster --dpi 100");
  ExpectSides("out", Sides(2, true), "pnm");
}

// With -p every side's progress ends at 100 % once it is written, in every format, and never goes
// back or past 100 % on the way; a fixed paper size's share is of the paper, not of the window's
// lines past its edge.
TEST_F(ScanRoadTest, ProgressEndsAtAHundredPercentForEverySideInEveryFormat) {
  ASSERT_NO_FATAL_FAILURE(StartRoad());
  const char* const runs[] = {"--format jpeg", "--format png --paper letter", "--format pnm --paper a4 --dpi 300",
                              "--format pnm --mode gray"};
  int run = 0;
  for (const char* arguments : runs) {
    SCOPED_TRACE(arguments);
    Engine().LoadSheets(std::vector<enginesim::Sheet>(2));
    const std::string folder = "p" + std::to_string(++run);
    ASSERT_EQ(Scan(folder, std::string("-p ") + arguments), 0u) << LastOutput();
    // "  sheet N: front P%, back Q%, R MB/s": each side's percentages in order.
    std::map<std::pair<int, std::string>, std::vector<int>> shares;
    const std::regex line(R"(^  sheet (\d+): (.*), [0-9.]+ MB/s$)"), part(R"((front|back) (\d+)%)");
    std::istringstream in(LastOutput());
    for (std::string text; std::getline(in, text);) {
      std::smatch m;
      if (!std::regex_match(text, m, line)) continue;
      const int sheet = std::stoi(m[1]);
      const std::string parts = m[2];
      for (std::sregex_iterator p(parts.begin(), parts.end(), part), end; p != end; ++p)
        shares[{sheet, (*p)[1]}].push_back(std::stoi((*p)[2]));
    }
    ASSERT_EQ(shares.size(), 4u) << LastOutput();
    for (const auto& [side, seen] : shares) {
      SCOPED_TRACE("sheet " + std::to_string(side.first) + " " + side.second);
      EXPECT_EQ(seen.back(), 100) << LastOutput();
      EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << LastOutput();
    }
    EXPECT_EQ(Files(folder).size(), 4u);
  }
  StopRoad();
}

// The front end makes its output folder, tells the user what each side was and sums the job up.
TEST_F(ScanRoadTest, TheFrontEndMakesItsFolderAndReportsEverySide) {
  ASSERT_NO_FATAL_FAILURE(StartRoad());
  Engine().LoadSheets(std::vector<enginesim::Sheet>(2));
  EXPECT_EQ(Scan("made/below", "--format png --mode gray --paper a4 --dpi 100"), 0u) << LastOutput();
  StopRoad();
  ExpectSides("made/below", Sides(2, true, "a4"), "png");
  for (const char* line : {"sheet 1 front: ", "sheet 1 back: ", "sheet 2 front: ", "sheet 2 back: "})
    EXPECT_NE(LastOutput().find(line), std::string::npos) << line << "\n" << LastOutput();
  EXPECT_NE(LastOutput().find("MB/s"), std::string::npos) << LastOutput();
  // A short job's time in hundredths of a second; its rate only over a second.
  EXPECT_TRUE(std::regex_search(LastOutput(), std::regex(R"(\nDone: 2 sheet\(s\), 4 side\(s\), \d+ bytes in )"
                                                         R"((0\.\d\d s|\d\.\d\d s \(\d+\.\d MB/s\)), files in )" +
                                                         Folder("made/below") + "\n")))
      << LastOutput();
  // A4 at 100 dpi is 827 pixels wide and 1169 lines long; the scanner takes whole groups of 8
  // pixels and of 16 lines.
  const std::optional<enginesim::Window> window = Engine().CurrentWindow();
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(window->pixelsPerLine, 832u) << window->Describe();
  EXPECT_GE(window->LinesPerSide(), 1169u) << window->Describe();
  EXPECT_LT(window->LinesPerSide(), 1169u + 16) << window->Describe();
}

TEST_F(ScanRoadTest, HelpListsEveryOptionAndABadOptionIsRefused) {
  EXPECT_EQ(RunTool("tt35-frontend", "--help", 20000, Folder("help.log")), 0u);
  const std::vector<std::uint8_t> help = roadimages::ReadFile(Folder("help.log"));
  const std::string text(help.begin(), help.end());
  for (const char* option : {"--dpi", "--mode", "--paper", "--simplex", "--duplex", "--format", "--double-feed"})
    EXPECT_NE(text.find(option), std::string::npos) << option;
  EXPECT_EQ(RunTool("tt35-frontend", Folder("out") + " --paper a3", 20000, Folder("bad.log")), 2u);
  EXPECT_FALSE(std::filesystem::exists(Folder("out")));
}

}  // namespace
}  // namespace frontend_test
