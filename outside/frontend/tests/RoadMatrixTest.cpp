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
  DoubleFeed doubleFeed = DoubleFeed::kNone;
  int doubleFeedSheet = 0;
  bool noBackOfDoubleFed = false;  // the engine stopped the double-fed sheet before any of its back
  std::uint32_t cropBytesPerLine = 0;  // automatic size: the line size the engine finds after line 1
  int dpi = 100;
};

void PrintTo(const RoadCase& c, std::ostream* os) { *os << c.name; }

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
      if (c.blankSheet == static_cast<int>(i) + 1) (c.blankSide == Side::kBack ? s.blankBack : s.blankFront) = true;
      s.cropBytesPerLine = c.cropBytesPerLine;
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

  // Every side of sheets first..first+count-1 as pages 1..count, at the window's lines.
  std::vector<ExpectedSide> Expected(const RoadCase& c, std::uint32_t firstSheet) {
    const std::optional<enginesim::Window> window = Engine().CurrentWindow();
    EXPECT_TRUE(window.has_value());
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
        e.blank = c.blankSheet == i + 1 && c.blankSide == side;
        // A sheet double-fed on a read ends its page with the lines read so far.
        const bool cut = c.doubleFeed == DoubleFeed::kOnRead && c.doubleFeedSheet == i + 1;
        e.lines = window && !cut ? window->LinesPerSide() : 0;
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
    // A double feed on a read where the page's other side gets no lines, or never had its end sent.
    {.name = "DoubleFeedOnReadMiddleSheetJpegMode6", .sheets = 3, .transferMode = 6,
     .doubleFeed = DoubleFeed::kOnRead, .doubleFeedSheet = 2, .noBackOfDoubleFed = true},
    {.name = "DoubleFeedOnReadLastSheetJpeg", .sheets = 3, .doubleFeed = DoubleFeed::kOnRead, .doubleFeedSheet = 3,
     .noBackOfDoubleFed = true},
    {.name = "DoubleFeedOnReadLastSheetRasterMode5", .format = "pnm", .mode = "gray", .sheets = 3,
     .transferMode = 5, .doubleFeed = DoubleFeed::kOnRead, .doubleFeedSheet = 3, .noBackOfDoubleFed = true},
};

INSTANTIATE_TEST_SUITE_P(Road, RoadMatrixTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<RoadCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace frontend_test
