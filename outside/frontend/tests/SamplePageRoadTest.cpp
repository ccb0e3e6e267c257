// The sample document through the whole road (front end, in-process server, service, driver,
// engine): the sheet is fed with the build's sample pictures as its sides, and each side the front
// end wrote must be that picture as the window sees it, pixel by pixel, within what resampling and
// JPEG make of it. A lost or swapped side, a shifted frame, a band of padding or washed-out colour
// all fail.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "ScannerRoad.h"
#include "enginesim/Profile.h"
#include "enginesim/SheetPicture.h"

namespace frontend_test {
namespace {

struct Differences {
  double mean = 0;        // mean absolute difference over every sample
  int worstBlock = 0;     // largest difference of a 16 x 16 block's mean, in any channel
  double outliers = 0;    // share of samples more than 48 off
};

// What the window sees of the picture at (x, y), as a scanner's sensor does: the mean of the
// picture pixels whose centres lie in the window pixel's area; white beyond the picture. The sheet
// runs centred on the feeder's width, as the host's windows do.
// Picture pixels k with (k + 0.5) / dpi in [from, to) inch.
std::pair<std::size_t, std::size_t> Centres(const enginesim::Picture& p, double from, double to, std::size_t limit) {
  const double first = std::ceil(from * p.dpi - 0.5 - 1e-9), end = std::ceil(to * p.dpi - 0.5 - 1e-9);
  return {static_cast<std::size_t>(std::clamp(first, 0.0, double(limit))),
          static_cast<std::size_t>(std::clamp(end, 0.0, double(limit)))};
}

// The picture's columns under window column x (a fraction where a side starts inside a column).
std::pair<std::size_t, std::size_t> ColumnCentres(const enginesim::Picture& p, const enginesim::Window& w,
                                                  double x) {
  const double left = (enginesim::kFeederWidth300 / 300.0 - p.width / p.dpi) / 2;  // inch
  const double x0 = w.xStart / 1200.0 - left;
  return Centres(p, x0 + x / w.xRes, x0 + (x + 1) / w.xRes, p.width);
}

// Where automatic size cuts a side: at the sheet's left edge (in window columns, a fraction kept),
// as wide as the sheet rounded as a paper size's width is.
std::pair<double, std::size_t> SheetColumns(const enginesim::Picture& p, const enginesim::Window& w) {
  const double left = (enginesim::kFeederWidth300 / 300.0 - p.width / p.dpi) / 2;  // inch
  return {(left - w.xStart / 1200.0) * w.xRes, static_cast<std::size_t>(std::floor(p.width / p.dpi * w.xRes + 0.5))};
}

void Expected(const enginesim::Picture& p, const enginesim::Window& w, double x, std::size_t y,
              std::uint8_t* rgb) {
  const double y0 = w.yStart / 1200.0;
  const auto [kx0, kx1] = ColumnCentres(p, w, x);
  const auto [ky0, ky1] = Centres(p, y0 + double(y) / w.yRes, y0 + double(y + 1) / w.yRes, p.height);
  if (kx0 >= kx1 || ky0 >= ky1) {
    rgb[0] = rgb[1] = rgb[2] = 255;
    return;
  }
  for (int c = 0; c < 3; ++c) {
    unsigned sum = 0;
    for (std::size_t yy = ky0; yy < ky1; ++yy)
      for (std::size_t xx = kx0; xx < kx1; ++xx) sum += p.rgb[(yy * p.width + xx) * 3 + c];
    const unsigned n = static_cast<unsigned>((ky1 - ky0) * (kx1 - kx0));
    rgb[c] = static_cast<std::uint8_t>((sum + n / 2) / n);
  }
}

// `tone`: the gamma tables the host sent, which the engine applies to every sample (the host's
// white level among them); empty: none. `firstColumn`: the window column the image starts at.
Differences Compare(const roadimages::Image& got, const enginesim::Picture& p, const enginesim::Window& w,
                    const std::vector<enginesim::Bytes>& tone, double firstColumn = 0) {
  const int channels = got.channels;
  const std::size_t blocksX = (got.width + 15) / 16, blocksY = (got.height + 15) / 16;
  std::vector<double> blockGot(blocksX * blocksY * channels), blockWant(blockGot.size());
  std::vector<int> blockCount(blocksX * blocksY);
  double sum = 0;
  std::size_t outliers = 0;
  for (std::size_t y = 0; y < got.height; ++y) {
    const std::uint8_t* row = got.Row(y);
    for (std::size_t x = 0; x < got.width; ++x) {
      std::uint8_t rgb[3];
      Expected(p, w, x + firstColumn, y, rgb);
      std::uint8_t luma = enginesim::Luma(rgb);
      if (!tone.empty()) {
        for (int c = 0; c < 3; ++c) rgb[c] = tone[c][rgb[c]];
        luma = tone[0][luma];
      }
      const std::size_t block = (y / 16) * blocksX + x / 16;
      ++blockCount[block];
      for (int c = 0; c < channels; ++c) {
        const int want = channels == 3 ? rgb[c] : luma, have = row[x * channels + c];
        const int d = std::abs(want - have);
        sum += d;
        outliers += d > 48;
        blockGot[block * channels + c] += have;
        blockWant[block * channels + c] += want;
      }
    }
  }
  Differences r;
  const double samples = static_cast<double>(got.width * got.height * channels);
  r.mean = sum / samples;
  r.outliers = outliers / samples;
  for (std::size_t b = 0; b < blockCount.size(); ++b)
    for (int c = 0; c < channels; ++c) {
      const double d = std::fabs(blockGot[b * channels + c] - blockWant[b * channels + c]) / blockCount[b];
      r.worstBlock = std::max(r.worstBlock, static_cast<int>(std::lround(d)));
    }
  return r;
}

class SamplePageRoadTest : public ScannerRoadTest {
 protected:
  // `doubleFeedAt`: the byte of the sheet's image data where the scanner finds a double feed on a
  // read (-1: none).
  void LoadSample(std::int64_t doubleFeedAt = -1) {
    for (int s = 0; s < 2; ++s) {
      if (sample_[s]) continue;
      std::string why;
      sample_[s] = enginesim::LoadPicture(std::string(TT35_SAMPLE_DIR) + (s ? "/sample-back.png" : "/sample-front.png"),
                                          0, &why);
      ASSERT_TRUE(sample_[s]) << why;
    }
    enginesim::Sheet sheet;
    sheet.picture[0] = sample_[0];
    sheet.picture[1] = sample_[1];
    if (doubleFeedAt >= 0) {
      sheet.doubleFeed = enginesim::DoubleFeed::kOnRead;
      sheet.doubleFeedAt = doubleFeedAt;
    }
    Engine().LoadSheets({sheet});
  }

  struct Case {
    const char* arguments;  // with --paper auto, each side is cut to the picture's edges
    const char* extension;
    int channels;
    double mean;       // bounds of Differences
    int worstBlock;
    double outliers;
    // Double-fed on a read at this byte with --double-feed continue (-1: not): each side ends
    // where the scanner stopped the sheet, the rest of it as above.
    std::int64_t doubleFeedAt = -1;
  };

  void ScanAndCompare(const Case& c) {
    SCOPED_TRACE(c.arguments);
    ASSERT_NO_FATAL_FAILURE(LoadSample(c.doubleFeedAt));
    const bool doubleFed = c.doubleFeedAt >= 0;
    const std::string folder = std::string("out-") + c.extension + (doubleFed ? "-double-fed" : "");
    ASSERT_EQ(Scan(folder, c.arguments), doubleFed ? 12u : 0u) << LastOutput();
    if (doubleFed) {
      EXPECT_NE(LastOutput().find("sheet 1: the scanner reported a double feed"), std::string::npos) << LastOutput();
    }
    const std::optional<enginesim::Window> w = Engine().CurrentWindow();
    ASSERT_TRUE(w.has_value());
    ASSERT_EQ(Files(folder), (std::vector<std::string>{FileName(1, enginesim::Side::kBack, c.extension),
                                                        FileName(1, enginesim::Side::kFront, c.extension)}))
        << LastOutput();
    std::size_t cutLines[2] = {0, 0};
    for (const enginesim::Side side : {enginesim::Side::kFront, enginesim::Side::kBack}) {
      const std::string name = FileName(1, side, c.extension);
      SCOPED_TRACE(name);
      std::string why;
      const auto image = roadimages::ReadImage(Folder(folder) + "/" + name, &why);
      ASSERT_TRUE(image.has_value()) << why;
      const enginesim::Picture& p = *sample_[side == enginesim::Side::kBack];
      // The sheet is as long as its picture, or the window when that is shorter; raw sides that
      // come in one stream of 16-line chunks end with a short chunk of each side, not below the sheet.
      auto lines = static_cast<std::size_t>(std::floor((p.height / p.dpi - w->yStart / 1200.0) * w->yRes + 0.5));
      const bool automatic = std::string(c.arguments).find("--paper auto") != std::string::npos;
      const auto [first, width] = automatic ? SheetColumns(p, *w) : std::pair<double, std::size_t>(0, w->pixelsPerLine);
      EXPECT_EQ(image->width, width);
      const std::size_t whole = std::min<std::size_t>(w->LinesPerSide(), lines);
      if (doubleFed) {
        // Cut short, in whole runs of the scanner's lines.
        cutLines[side == enginesim::Side::kBack] = image->height;
        EXPECT_GT(image->height, 0u);
        EXPECT_LT(image->height, whole);
        if (runLines_ != 0) {
          EXPECT_EQ(image->height % runLines_, 0u) << image->height << " lines";
        }
      } else {
        EXPECT_EQ(image->height, whole);
      }
      ASSERT_EQ(image->channels, c.channels);
      // The engine tones every side with the host's tables, JPEG ones before it encodes them.
      std::vector<enginesim::Bytes> tone;
      for (int ch = 0; ch < 3; ++ch) tone.push_back(Engine().Gamma(ch));
      for (const enginesim::Bytes& t : tone) ASSERT_EQ(t.size(), 256u);
      const Differences d = Compare(*image, p, *w, tone, first);
      EXPECT_LE(d.mean, c.mean) << "worst block " << d.worstBlock << ", outliers " << d.outliers;
      EXPECT_LE(d.worstBlock, c.worstBlock) << "mean " << d.mean;
      EXPECT_LE(d.outliers, c.outliers);
      // The other side's picture is far off: the comparison tells the sides apart.
      const Differences other = Compare(*image, *sample_[side != enginesim::Side::kBack], *w, tone, first);
      EXPECT_GT(other.worstBlock, 100);
      // (Seen: JPEG mean 1.1, worst block 6, outliers 6e-5; lossless exact.)
    }
    // One stream of both sides stops after a whole run of each: the sides end at the same line.
    if (doubleFed) {
      EXPECT_EQ(cutLines[0], cutLines[1]) << "front and back lines";
    }
  }

  std::shared_ptr<const enginesim::Picture> sample_[2];
  std::uint32_t runLines_ = 0;  // the lines of a run in one stream of both sides (0: not such a stream)
};

TEST_F(SamplePageRoadTest, TheSampleSheetScannedDuplexComesBackAsItsTwoPictures) {
  ASSERT_NO_FATAL_FAILURE(StartRoad());
  // Colour JPEG at half the picture's resolution: resampling and JPEG losses, bounded.
  ScanAndCompare({"--paper a4 --format jpeg", "jpg", 3, 2.5, 12, 0.001});
  // Colour and gray PNG at the picture's own resolution: lossless, exact.
  ScanAndCompare({"--paper a4 --format png --dpi 300", "png", 3, 0.01, 1, 0.0});
  ScanAndCompare({"--paper a4 --format pnm --mode gray --dpi 300", "pnm", 1, 0.01, 1, 0.0});
  StopRoad();
}

// Automatic size: each side is the sheet, cut to its edges in both directions with every line of
// it, in JPEG and in lines; above the resolutions it is had at, the front end says so.
TEST_F(SamplePageRoadTest, AutomaticSizeCutsEachSideToTheSheet) {
  ASSERT_NO_FATAL_FAILURE(StartRoad());
  ScanAndCompare({"--paper auto --format jpeg", "jpg", 3, 2.5, 12, 0.001});
  ScanAndCompare({"--paper auto --format png --dpi 300", "png", 3, 0.01, 1, 0.0});
  ScanAndCompare({"--paper auto --format pnm --mode gray --dpi 150", "pnm", 1, 0.01, 1, 0.0});
  EXPECT_EQ(LastOutput().find("side edges up to"), std::string::npos) << LastOutput();
  ASSERT_NO_FATAL_FAILURE(LoadSample());
  ASSERT_EQ(Scan("above", "--paper auto --format jpeg --dpi 400"), 0u) << LastOutput();
  EXPECT_NE(LastOutput().find("The scanner finds a sheet's side edges up to 300 dpi only: at 400 dpi each side is as "
                              "wide as its whole frame (and as long as its sheet)"),
            std::string::npos)
      << LastOutput();
  StopRoad();
}

// A double feed found while one stream of both sides is read (transfer mode 3) with automatic size,
// whose first line comes wider than the rest: both sides end at the same whole run, each as the
// sheet's picture down to there.
TEST_F(SamplePageRoadTest, ADoubleFeedInOneStreamOfBothSidesCutsBothSidesAtTheSameLine) {
  ASSERT_NO_FATAL_FAILURE(StartRoad());
  runLines_ = 16;
  Engine().SetTransferMode(3, runLines_);
  // About a third of the sheet's image data in each case.
  ScanAndCompare({"--paper auto --format pnm --dpi 150 --double-feed continue", "pnm", 3, 0.01, 1, 0.0, 4000000});
  ScanAndCompare({"--paper auto --format png --mode gray --dpi 300 --double-feed continue", "png", 1, 0.01, 1, 0.0,
                  5000000});
  StopRoad();
}

}  // namespace
}  // namespace frontend_test
