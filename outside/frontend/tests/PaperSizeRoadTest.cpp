// Fixed paper sizes through the whole road: whatever the resolution, colour mode, side count, file
// format and transfer mode, each file the front end writes is as long as its paper (to the nearest
// line) and as wide as the window, which is the paper's width rounded up to whole groups of 8
// pixels, as a JPEG side of the same window is; every line it holds is the side's own, from the
// first on. The scanner's window is a whole number of its runs of lines, so it reaches past the
// paper's bottom edge: those lines are not the paper's.
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "ScannerRoad.h"
#include "testsupport/PairwiseCases.h"

namespace frontend_test {
namespace {

struct PaperCase {
  std::string name;
  const char* paper = "a4";     // letter, a4 or legal
  int dpi = 300;
  const char* mode = "colour";  // colour, gray or bw
  bool duplex = true;
  const char* format = "pnm";   // pnm, png or jpeg
  int transferMode = -1;        // the engine's default for the window
  int sheets = 1;
  bool engineFramed = false;    // JPEG framed by the engine itself
};

void PrintTo(const PaperCase& c, std::ostream* os) { *os << c.name; }

// The paper's width in pixels at `dpi`, its fraction dropped.
std::size_t PaperPixels(const std::string& paper, int dpi) {
  const double inches = paper == "a4" ? 210 / 25.4 : 8.5;
  return static_cast<std::size_t>(inches * dpi);
}

class PaperSizeRoadTest : public ScannerRoadTest, public testing::WithParamInterface<PaperCase> {};

TEST_P(PaperSizeRoadTest, EveryFileHasThePapersSizeAndItsOwnLines) {
  const PaperCase& c = GetParam();
  if (c.engineFramed) profile_.b96 |= 0x01;
  ASSERT_NO_FATAL_FAILURE(StartRoad());
  Engine().SetTransferMode(c.transferMode, 16);
  Engine().LoadSheets(std::vector<enginesim::Sheet>(static_cast<std::size_t>(c.sheets)));
  const std::string arguments = std::string("--paper ") + c.paper + " --dpi " + std::to_string(c.dpi) +
                                " --mode " + c.mode + " --format " + c.format +
                                (c.duplex ? " --duplex" : " --simplex");
  ASSERT_EQ(Scan("out", arguments), 0u) << LastOutput();
  const std::optional<enginesim::Window> window = Engine().CurrentWindow();
  ASSERT_TRUE(window.has_value());
  const std::size_t paperPixels = PaperPixels(c.paper, c.dpi);
  ASSERT_GE(window->pixelsPerLine, paperPixels) << window->Describe();
  ASSERT_LT(window->pixelsPerLine, paperPixels + 8) << window->Describe();

  std::vector<ExpectedSide> sides;
  for (int sheet = 1; sheet <= c.sheets; ++sheet)
    for (const enginesim::Side side : {enginesim::Side::kFront, enginesim::Side::kBack}) {
      if (side == enginesim::Side::kBack && !c.duplex) continue;
      ExpectedSide e;
      e.page = sheet;
      e.sheet = static_cast<std::uint32_t>(sheet);
      e.side = side;
      e.lines = PaperLines(c.paper, c.dpi);
      e.width = window->pixelsPerLine;
      sides.push_back(e);
    }
  // Black and white comes from this scanner as gray JPEG, written as a 1-bit image.
  const bool bw = std::string(c.mode) == "bw";
  const std::string format = c.format;
  const std::string extension = bw ? (format == "png" ? "png" : "pnm") : format == "jpeg" ? "jpg" : format;
  ExpectSides("out", sides, extension, bw || format == "jpeg");
  StopRoad();
}

// Every pair of paper, resolution, colour mode, side count and format in some case; then each
// transfer mode of a raw two-sided window, on two sheets; and JPEG sides that reach past A4.
std::vector<PaperCase> Cases() {
  const char* const papers[] = {"letter", "a4", "legal"};
  const int dpis[] = {150, 200, 300, 400, 600};
  const char* const modes[] = {"colour", "gray", "bw"};
  const char* const formats[] = {"pnm", "png", "jpeg"};
  std::vector<PaperCase> cases;
  for (const auto& r : testsupport::PairwiseRows({3, 5, 3, 2, 3})) {
    PaperCase c;
    c.paper = papers[r[0]];
    c.dpi = dpis[r[1]];
    c.mode = modes[r[2]];
    c.duplex = r[3] == 0;
    c.format = formats[r[4]];
    c.name = std::string(c.paper) + std::to_string(c.dpi) + c.mode + (c.duplex ? "Duplex" : "Simplex") + c.format;
    cases.push_back(c);
  }
  for (const int mode : {0, 3, 5, 6, 7}) {
    PaperCase c;
    c.mode = mode == 5 ? "gray" : "colour";
    c.format = mode == 6 ? "png" : "pnm";
    c.transferMode = mode;
    c.sheets = 2;
    c.name = std::string("a4300") + c.mode + "DuplexMode" + std::to_string(mode);
    cases.push_back(c);
  }
  // JPEG windows are whole groups of 8 lines: A4 reaches past them within the last row of blocks.
  cases.push_back({.name = "a4300colourDuplexJpegA4", .format = "jpeg"});
  cases.push_back({.name = "a4150graySimplexJpegA4", .dpi = 150, .mode = "gray", .duplex = false, .format = "jpeg"});
  cases.push_back({.name = "a4200colourDuplexEngineFramedJpeg", .dpi = 200, .format = "jpeg", .engineFramed = true});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Road, PaperSizeRoadTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<PaperCase>& info) { return info.param.name; });

}  // namespace
}  // namespace frontend_test
