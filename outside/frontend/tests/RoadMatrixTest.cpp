// Scans through the whole road (front end, in-process server, service, driver library, simulated
// engine) over a table of jobs: one or two sides, JPEG or raster lines, colour, gray or black and
// white, one or three sheets, every transfer mode the engine may report, fixed and automatic size,
// JPEG framed by the engine, blank sides and double feeds. Whatever the job, the front end writes
// one file per side of every sheet fed, each decoding cleanly at the side's lines and holding
// that side's stamps; and the service takes the next job at once.
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ScannerRoad.h"
#include "enginesim/Sheet.h"
#include "testsupport/PairwiseCases.h"

namespace frontend_test {
namespace {

using enginesim::DoubleFeed;
using enginesim::Side;

struct RoadCase {
  const char* name;
  bool duplex = true;
  const char* format = "jpeg";  // jpeg, pnm or png
  const char* mode = "colour";  // colour, gray or bw
  int sheets = 1;
  int transferMode = -1;  // the engine's default for the window
  bool automatic = false; // --paper auto (the sheets cropped by the engine) or letter
  bool engineFramed = false;
  int blankSheet = 0;  // 1-based; 0 none
  Side blankSide = Side::kBack;
  bool blankBoth = false;  // both sides of the blank sheet
  DoubleFeed doubleFeed = DoubleFeed::kNone;
  int doubleFeedSheet = 0;
  bool noBackOfDoubleFed = false;  // the engine stopped the double-fed sheet before any of its back
  std::uint32_t cropBytesPerLine = 0;  // automatic size: the line size the engine finds after line 1
  std::uint32_t sheetLines = 0;  // automatic size: a sheet shorter than the window (0: as long)
  int dpi = 100;
  std::string generated{};  // the name of a case of the covering array
};

void PrintTo(const RoadCase& c, std::ostream* os) { *os << (c.generated.empty() ? c.name : c.generated); }

class RoadMatrixTest : public ScannerRoadTest, public testing::WithParamInterface<RoadCase> {
 protected:
  static std::string Arguments(const RoadCase& c) {
    std::string a = "--dpi " + std::to_string(c.dpi) + " --format " + c.format + " --mode " + c.mode +
                    (c.duplex ? " --duplex" : " --simplex") + (c.automatic ? " --paper auto" : " --paper letter");
    if (c.doubleFeed != DoubleFeed::kNone) a += " --double-feed continue";
    return a;
  }

  static std::vector<enginesim::Sheet> Sheets(const RoadCase& c) {
    std::vector<enginesim::Sheet> sheets(static_cast<std::size_t>(c.sheets));
    for (std::size_t i = 0; i < sheets.size(); ++i) {
      enginesim::Sheet& s = sheets[i];
      if (c.blankSheet == static_cast<int>(i) + 1) {
        (c.blankSide == Side::kBack ? s.blankBack : s.blankFront) = true;
        if (c.blankBoth) s.blankFront = s.blankBack = true;
      }
      s.cropBytesPerLine = c.cropBytesPerLine;
      s.lengthLines = c.sheetLines;
      if (c.doubleFeedSheet == static_cast<int>(i) + 1) {
        s.doubleFeed = c.doubleFeed;
        s.doubleFeedAt = 5000;
      }
    }
    return sheets;
  }

  // The extension of the job's files: black and white is written as a 1-bit PNM (or PNG) image.
  static std::string Extension(const RoadCase& c) {
    const std::string format = c.format;
    if (std::string(c.mode) == "bw") return format == "png" ? "png" : "pnm";
    return format == "jpeg" ? "jpg" : format;
  }
  // This scanner sends black and white as gray JPEG: the sides hold its code bands, thresholded.
  static bool Bands(const RoadCase& c) { return std::string(c.mode) == "bw" || std::string(c.format) == "jpeg"; }
  void ExpectBlackAndWhite(const RoadCase& c, const std::string& folder) {
    if (std::string(c.mode) != "bw") return;
    for (const std::string& name : Files(folder)) {
      std::string why;
      const auto image = roadimages::ReadImage(Folder(folder) + "/" + name, &why);
      ASSERT_TRUE(image.has_value()) << name << ": " << why;
      EXPECT_EQ(image->bits, 1) << name;
    }
  }

  // Every side of sheets first..first+count-1 as pages 1..count, at the window's lines ended at
  // the paper's edge.
  std::vector<ExpectedSide> Expected(const RoadCase& c, std::uint32_t firstSheet) {
    std::vector<ExpectedSide> sides;
    for (int i = 0; i < c.sheets; ++i)
      for (const Side side : {Side::kFront, Side::kBack}) {
        if (side == Side::kBack && !c.duplex) continue;
        // A side of which the scanner sent nothing has no file; the front end says so.
        if (side == Side::kBack && c.noBackOfDoubleFed && c.doubleFeedSheet == i + 1) continue;
        ExpectedSide e;
        e.page = i + 1;
        e.sheet = firstSheet + static_cast<std::uint32_t>(i);
        e.side = side;
        e.blank = c.blankSheet == i + 1 && (c.blankBoth || c.blankSide == side);
        // A sheet double-fed on a read ends its page with the lines read so far (a JPEG page
        // comes whole: the scanner finishes it).
        const bool cut = c.doubleFeed == DoubleFeed::kOnRead && c.doubleFeedSheet == i + 1 &&
                         std::string(c.format) != "jpeg";
        const auto whole = static_cast<std::uint32_t>(SideLines(c.automatic ? "auto" : "letter"));
        e.lines = cut ? 0 : c.sheetLines != 0 ? std::min(c.sheetLines, whole) : whole;
        sides.push_back(e);
      }
    return sides;
  }
};

TEST_P(RoadMatrixTest, EverySideOfEverySheetArrivesWholeAndTheNextJobToo) {
  const RoadCase& c = GetParam();
  if (c.engineFramed) profile_.b96 |= 0x01;
  ASSERT_NO_FATAL_FAILURE(StartRoad());
  Engine().SetTransferMode(c.transferMode, 16);
  Engine().LoadSheets(Sheets(c));
  // A job that went on past a double feed ends with its own status: the pages came, one with a report.
  EXPECT_EQ(Scan("first", Arguments(c)), c.doubleFeed != DoubleFeed::kNone ? 12u : 0u) << LastOutput();
  ExpectSides("first", Expected(c, 1), Extension(c), Bands(c));
  ExpectBlackAndWhite(c, "first");
  if (c.doubleFeed != DoubleFeed::kNone) {
    // Reported with the page it concerns.
    const std::string report = "sheet " + std::to_string(c.doubleFeedSheet) + ": the scanner reported a double feed";
    EXPECT_NE(LastOutput().find(report), std::string::npos) << LastOutput();
    const std::string noBack =
        "sheet " + std::to_string(c.doubleFeedSheet) + " back: no image (the scanner reported a double feed";
    EXPECT_EQ(LastOutput().find(noBack) != std::string::npos, c.noBackOfDoubleFed) << LastOutput();
  }
  // The condition comes with the double-fed page only.
  for (int sheet = 1; sheet <= c.sheets; ++sheet) {
    if (c.doubleFeed != DoubleFeed::kNone && sheet == c.doubleFeedSheet) continue;
    const std::string report = "sheet " + std::to_string(sheet) + ": the scanner reported";
    EXPECT_EQ(LastOutput().find(report), std::string::npos) << LastOutput();
  }

  // The next job in the same service session: the same sides, numbered from page 1 again.
  RoadCase plain = c;
  plain.blankSheet = 0;
  plain.doubleFeed = DoubleFeed::kNone;
  plain.noBackOfDoubleFed = false;
  Engine().LoadSheets(Sheets(plain));
  EXPECT_EQ(Scan("second", Arguments(c)), 0u) << LastOutput();
  ExpectSides("second", Expected(plain, static_cast<std::uint32_t>(c.sheets) + 1), Extension(c), Bands(c));
  StopRoad();
}

// Pairs of every dimension: each mode with each format, side count and sheet count. This model
// sends black and white as gray JPEG with the threshold to apply in its metadata; the front end
// writes it as a 1-bit image.
const RoadCase kCases[] = {
    {.name = "SimplexJpegColourOneSheet", .duplex = false},
    {.name = "SimplexJpegGrayThreeSheets", .duplex = false, .mode = "gray", .sheets = 3},
    {.name = "SimplexJpegBlackAndWhiteOneSheet", .duplex = false, .mode = "bw"},
    {.name = "SimplexRasterColourThreeSheets", .duplex = false, .format = "pnm", .sheets = 3},
    {.name = "SimplexRasterGrayOneSheet", .duplex = false, .format = "png", .mode = "gray"},
    {.name = "SimplexRasterBlackAndWhiteThreeSheets", .duplex = false, .format = "pnm", .mode = "bw", .sheets = 3},
    {.name = "DuplexJpegColourThreeSheets", .sheets = 3},
    {.name = "DuplexJpegGrayOneSheet", .mode = "gray"},
    {.name = "DuplexJpegBlackAndWhiteThreeSheets", .mode = "bw", .sheets = 3},
    {.name = "DuplexRasterColourOneSheet", .format = "pnm"},
    {.name = "DuplexRasterGrayThreeSheets", .format = "pnm", .mode = "gray", .sheets = 3},
    {.name = "DuplexRasterBlackAndWhiteOneSheet", .format = "png", .mode = "bw"},
    // Every transfer mode the engine may report for a two-sided window.
    {.name = "DuplexRasterMode0", .format = "pnm", .sheets = 3, .transferMode = 0},
    {.name = "DuplexRasterMode3", .format = "pnm", .sheets = 3, .transferMode = 3},
    {.name = "DuplexRasterMode5", .format = "pnm", .mode = "gray", .sheets = 3, .transferMode = 5},
    {.name = "DuplexRasterMode6", .format = "pnm", .mode = "bw", .sheets = 3, .transferMode = 6},
    {.name = "DuplexRasterMode7", .format = "pnm", .sheets = 3, .transferMode = 7},
    {.name = "DuplexJpegMode0", .sheets = 3, .transferMode = 0},
    {.name = "DuplexJpegMode5", .mode = "gray", .sheets = 3, .transferMode = 5},
    {.name = "DuplexJpegMode6", .sheets = 3, .transferMode = 6},
    {.name = "DuplexJpegMode7", .sheets = 3, .transferMode = 7},
    {.name = "SimplexJpegMode7", .duplex = false, .sheets = 3, .transferMode = 7},
    {.name = "SimplexRasterMode7", .duplex = false, .format = "pnm", .sheets = 3, .transferMode = 7},
    // Another resolution.
    {.name = "DuplexRasterMode3At150Dpi", .format = "pnm", .sheets = 3, .transferMode = 3, .dpi = 150},
    {.name = "DuplexJpegMode6At150Dpi", .mode = "gray", .sheets = 3, .transferMode = 6, .dpi = 150},
    // Automatic size.
    {.name = "AutomaticSimplexRasterMode7", .duplex = false, .format = "pnm", .sheets = 3, .transferMode = 7,
     .automatic = true},
    {.name = "AutomaticDuplexRasterMode0", .format = "pnm", .sheets = 3, .transferMode = 0, .automatic = true},
    {.name = "AutomaticDuplexRasterMode3", .format = "pnm", .sheets = 3, .transferMode = 3, .automatic = true},
    {.name = "AutomaticDuplexRasterMode6", .format = "png", .mode = "gray", .sheets = 3, .transferMode = 6,
     .automatic = true},
    {.name = "AutomaticDuplexRasterMode7", .format = "pnm", .mode = "gray", .sheets = 3, .transferMode = 7,
     .automatic = true},
    {.name = "AutomaticDuplexRasterMode3Cropped", .format = "pnm", .sheets = 3, .transferMode = 3, .automatic = true,
     .cropBytesPerLine = 1800},
    {.name = "AutomaticDuplexJpeg", .sheets = 3, .automatic = true},
    // The engine finds a narrower sheet: every side's lines after the first come at its width.
    {.name = "AutomaticSimplexRasterCropped", .duplex = false, .format = "pnm", .sheets = 3, .automatic = true,
     .cropBytesPerLine = 1800},
    {.name = "AutomaticDuplexRasterMode0Cropped", .format = "pnm", .sheets = 3, .transferMode = 0, .automatic = true,
     .cropBytesPerLine = 1800},
    {.name = "AutomaticDuplexRasterMode5Cropped", .format = "png", .mode = "gray", .sheets = 3, .transferMode = 5,
     .automatic = true, .cropBytesPerLine = 600},
    // JPEG framed by the engine.
    {.name = "EngineFramedSimplexJpeg", .duplex = false, .sheets = 3, .engineFramed = true},
    {.name = "EngineFramedDuplexJpegMode6", .mode = "gray", .sheets = 3, .transferMode = 6, .engineFramed = true},
    {.name = "EngineFramedDuplexJpegMode0", .sheets = 3, .transferMode = 0, .engineFramed = true},
    // Blank sides.
    {.name = "BlankBackRaster", .format = "pnm", .sheets = 3, .blankSheet = 2},
    {.name = "BlankFrontJpeg", .sheets = 3, .blankSheet = 3, .blankSide = Side::kFront},
    // Double feeds, reported with the page and the job going on.
    {.name = "DoubleFeedAtPageEndMiddleSheetJpeg", .sheets = 3, .doubleFeed = DoubleFeed::kAtPageEnd,
     .doubleFeedSheet = 2},
    {.name = "DoubleFeedOnReadMiddleSheetRaster", .format = "pnm", .sheets = 3, .doubleFeed = DoubleFeed::kOnRead,
     .doubleFeedSheet = 2},
    {.name = "DoubleFeedOnReadSimplexJpeg", .duplex = false, .sheets = 3, .doubleFeed = DoubleFeed::kOnRead,
     .doubleFeedSheet = 2},
    {.name = "DoubleFeedAtPageEndLastSheetRaster", .format = "pnm", .sheets = 3,
     .doubleFeed = DoubleFeed::kAtPageEnd, .doubleFeedSheet = 3},
    {.name = "DoubleFeedAtPageEndLastSheetSimplexJpeg", .duplex = false, .sheets = 3,
     .doubleFeed = DoubleFeed::kAtPageEnd, .doubleFeedSheet = 3},
    // A double feed on a read in chunks of both sides, and on the last sheet: the JPEG page comes
    // whole; a raw page whose back the scanner had not begun ends without one.
    {.name = "DoubleFeedOnReadMiddleSheetJpegMode6", .sheets = 3, .transferMode = 6,
     .doubleFeed = DoubleFeed::kOnRead, .doubleFeedSheet = 2},
    {.name = "DoubleFeedOnReadLastSheetJpeg", .sheets = 3, .doubleFeed = DoubleFeed::kOnRead, .doubleFeedSheet = 3},
    {.name = "DoubleFeedOnReadLastSheetRasterMode5", .format = "pnm", .mode = "gray", .sheets = 3,
     .transferMode = 5, .doubleFeed = DoubleFeed::kOnRead, .doubleFeedSheet = 3, .noBackOfDoubleFed = true},
};

INSTANTIATE_TEST_SUITE_P(Road, RoadMatrixTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<RoadCase>& info) { return std::string(info.param.name); });

// Where a double feed, blank sides, a transfer mode and the size meet: a covering array of
// {no double feed, at a page end, on a read} x {no blank side, blank front, blank back, both} x
// {blank on the double-fed sheet, on another} x {modes 0, 3, 5, 6, 7, JPEG, JPEG framed by the
// engine} x {letter, automatic size}, every pair of values in some case; three sheets, the second
// double-fed.
std::vector<RoadCase> PairCases() {
  const DoubleFeed feeds[] = {DoubleFeed::kNone, DoubleFeed::kAtPageEnd, DoubleFeed::kOnRead};
  const char* const feedNames[] = {"", "DoubleFeedAtPageEnd", "DoubleFeedOnRead"};
  const char* const blankNames[] = {"", "BlankFront", "BlankBack", "BlankBoth"};
  const int modes[] = {0, 3, 5, 6, 7, -1, -1};
  const char* const modeNames[] = {"Mode0", "Mode3", "Mode5", "Mode6", "Mode7", "Jpeg", "EngineFramedJpeg"};
  std::vector<RoadCase> cases;
  for (const auto& r : testsupport::PairwiseRows({3, 4, 2, 7, 2})) {
    RoadCase c{.name = ""};
    c.sheets = 3;
    c.doubleFeed = feeds[r[0]];
    c.doubleFeedSheet = c.doubleFeed == DoubleFeed::kNone ? 0 : 2;
    if (r[1] != 0) {
      c.blankSheet = r[2] == 0 ? 2 : 3;
      c.blankSide = r[1] == 1 ? Side::kFront : Side::kBack;
      c.blankBoth = r[1] == 3;
    }
    c.transferMode = modes[r[3]];
    const bool jpeg = r[3] >= 5;
    c.engineFramed = r[3] == 6;
    c.format = jpeg ? "jpeg" : r[3] % 2 ? "png" : "pnm";
    c.mode = r[3] == 2 || r[3] == 4 ? "gray" : "colour";
    c.automatic = r[4] == 1;
    // Shorter than the window, and no multiple of the runs one stream of both sides comes in.
    if (c.automatic) c.sheetLines = 995;
    // A raw sheet stopped on its first read has no back, except in one stream of both sides.
    c.noBackOfDoubleFed = c.doubleFeed == DoubleFeed::kOnRead && !jpeg && c.transferMode != 3;
    c.generated = "Pair" + std::to_string(cases.size()) + feedNames[r[0]] + blankNames[r[1]] +
                  (r[1] == 0 ? "" : r[2] == 0 ? "OnDoubleFed" : "OnAnother") + modeNames[r[3]] +
                  (c.automatic ? "Automatic" : "Letter");
    cases.push_back(c);
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Pairs, RoadMatrixTest, testing::ValuesIn(PairCases()),
                         [](const testing::TestParamInfo<RoadCase>& info) { return info.param.generated; });

}  // namespace
}  // namespace frontend_test
