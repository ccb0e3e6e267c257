// Sheets drawn from image files: every file form decodes to the same picture, bad files are
// refused with a reason, and a page shows the picture scaled to the window and cut to its frame in
// each raw composition and in JPEG.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "EngineHost.h"
#include "JpegFraming.h"
#include "PageReads.h"
#include "enginesim/JpegProducer.h"
#include "enginesim/PngWriter.h"
#include "enginesim/ScanPage.h"
#include "enginesim/ScreenPicture.h"
#include "enginesim/SheetPicture.h"

namespace enginesim::test {
namespace {

// A smooth picture, so that box means and JPEG both stay close to a simple formula.
struct Source {
  std::uint32_t width, height;
  Bytes rgb;
  Source(std::uint32_t w, std::uint32_t h) : width(w), height(h), rgb(std::size_t{w} * h * 3) {
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x) {
        std::uint8_t* p = &rgb[(std::size_t{y} * w + x) * 3];
        p[0] = static_cast<std::uint8_t>(x * 255 / (w - 1));
        p[1] = static_cast<std::uint8_t>(y * 255 / (h - 1));
        p[2] = static_cast<std::uint8_t>(255 - (x + y) * 255 / (w + h - 2));
      }
  }
  const std::uint8_t* At(std::uint32_t x, std::uint32_t y) const { return &rgb[(std::size_t{y} * width + x) * 3]; }
};

Bytes Pnm(const Source& s, bool ascii) {
  std::string head = std::string(ascii ? "P3" : "P6") + "\n# drawn by the test\n" + std::to_string(s.width) + " " +
                     std::to_string(s.height) + "\n255\n";
  Bytes f(head.begin(), head.end());
  if (!ascii) {
    f.insert(f.end(), s.rgb.begin(), s.rgb.end());
    return f;
  }
  for (std::uint8_t v : s.rgb) {
    std::string t = std::to_string(v) + " ";
    f.insert(f.end(), t.begin(), t.end());
  }
  return f;
}

Bytes Jpeg(const Source& s) {
  JpegParams p;
  p.width = s.width;
  p.height = s.height;
  p.components = 3;
  for (int i = 0; i < 64; ++i) p.luminance[i] = p.chrominance[i] = 2;
  std::string why;
  return EncodeJpeg(p, [&](std::uint32_t y, std::uint8_t* row) { std::memcpy(row, s.At(0, y), s.width * 3); }, &why);
}

int MaxDiff(const Bytes& a, const Bytes& b) {
  int d = 0;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) d = std::max(d, std::abs(a[i] - b[i]));
  return a.size() == b.size() ? d : 999;
}

TEST(SheetPicture, EveryFileFormDecodesToTheSamePicture) {
  const Source s(40, 24);
  std::string why;
  Bytes png = EncodePng(s.width, s.height, s.rgb.data(), 150, &why);
  ASSERT_FALSE(png.empty()) << why;
  struct Case {
    const char* what;
    Bytes file;
    int tolerance;
    double dpi;  // the scale the file states (0: none)
  } cases[] = {
      {"P6", Pnm(s, false), 0, 0},
      {"P3", Pnm(s, true), 0, 0},
      {"PNG with pHYs", png, 0, 150},
      {"JPEG", Jpeg(s), 12, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto p = DecodePicture(c.file, c.what, 0, &why);
    ASSERT_TRUE(p) << why;
    EXPECT_EQ(p->width, s.width);
    EXPECT_EQ(p->height, s.height);
    EXPECT_LE(MaxDiff(p->rgb, s.rgb), c.tolerance);
    EXPECT_NEAR(p->dpi, c.dpi ? c.dpi : kPictureDefaultDpi, 0.01);
    EXPECT_EQ(DecodePicture(c.file, c.what, 600, &why)->dpi, 600);  // the caller's scale wins
  }
  // Gray and bitmap forms: P5 at 16 bits, P2, P1 and P4 (a set bit is black).
  const std::string gray16 = std::string("P5 2 1 65535\n") + '\xff' + '\xff' + '\x80' + '\x00';
  const std::string bits = "P1\n3 1\n101\n";
  const std::string packed = std::string("P4 3 1\n") + '\xa0';
  const struct {
    std::string file;
    std::uint8_t first, second;
  } grays[] = {{gray16, 255, 128}, {"P2 2 1 255 255 128", 255, 128}, {bits, 0, 255}, {packed, 0, 255}};
  for (const auto& g : grays) {
    auto p = DecodePicture(Bytes(g.file.begin(), g.file.end()), "gray", 0, &why);
    ASSERT_TRUE(p) << g.file << ": " << why;
    ASSERT_GE(p->width, 2u);
    EXPECT_EQ(p->rgb[0], g.first) << g.file;
    EXPECT_EQ(p->rgb[2], g.first) << g.file;
    EXPECT_EQ(p->rgb[3], g.second) << g.file;
  }
}

TEST(SheetPicture, DamagedOrOversizedFilesAreRefusedWithAReason) {
  const Source s(8, 8);
  Bytes png = EncodePng(s.width, s.height, s.rgb.data(), 0, nullptr);
  Bytes jpeg = Jpeg(s);
  const Bytes p6 = Pnm(s, false), p3 = Pnm(s, true);
  const std::string huge = "P6 30001 2 255\n";
  const std::string many = "P5 20000 20000 255\n";
  struct Case {
    const char* what;
    Bytes file;
  } cases[] = {
      {"empty", {}},
      {"text", Bytes{'h', 'e', 'l', 'l', 'o'}},
      {"P6 cut short", Bytes(p6.begin(), p6.end() - 5)},
      {"P3 cut short", Bytes(p3.begin(), p3.end() - 20)},
      {"side too long", Bytes(huge.begin(), huge.end())},
      {"too many pixels", Bytes(many.begin(), many.end())},
      {"maximum 0", Bytes{'P', '5', ' ', '1', ' ', '1', ' ', '0', '\n', 0}},
      {"PNG cut short", Bytes(png.begin(), png.begin() + static_cast<long>(png.size() / 2))},
      {"JPEG cut in its header", Bytes(jpeg.begin(), jpeg.begin() + 100)},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_FALSE(DecodePicture(c.file, c.what, 0, &why)) << c.what;
    EXPECT_NE(why.find(c.what), std::string::npos) << c.what << ": " << why;
  }
  std::string why;
  EXPECT_FALSE(LoadPicture("/nonexistent/sheet.png", 0, &why));
  EXPECT_NE(why.find("cannot be opened"), std::string::npos);
}

// A picture larger on paper than the largest sheet (8.5 x 14 in) is named with what a scan cuts
// off; fitted, it is printed just fine enough to lie on that sheet, and a picture that fits keeps
// its scale.
TEST(SheetPicture, APictureLargerThanTheLargestSheetSaysWhatIsCutAndFitScalesItDown) {
  struct Case {
    std::uint32_t width, height;  // pixels, at 10 dpi
    const char* cut;              // "" when nothing is cut
    double fitDpi;
  } cases[] = {
      {85, 140, "", 10},                                                   // the largest sheet itself
      {84, 100, "", 10},                                                   // smaller
      {120, 60, "a scan cuts up to 1.75 in off each side", 120 / 8.5},     // landscape
      {80, 150, "a scan cuts 1.00 in off its end", 150 / 14.0},            // too long only
      {250, 167, "a scan cuts up to 8.25 in off each side and 2.70 in off its end", 250 / 8.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    const std::string head = "P5 " + std::to_string(c.width) + " " + std::to_string(c.height) + " 255\n";
    Bytes file(head.begin(), head.end());
    file.resize(file.size() + std::size_t{c.width} * c.height, 0x80);
    std::string why;
    const auto picture = DecodePicture(file, "page.pgm", 10, &why);
    ASSERT_TRUE(picture) << why;
    const std::string cut = PictureCut(*picture);
    if (*c.cut == 0) {
      EXPECT_EQ(cut, "");
    } else {
      EXPECT_EQ(cut.rfind("page.pgm: a sheet of ", 0), 0u) << cut;
      EXPECT_NE(cut.find("the largest sheet the scanner takes, 8.50 x 14.00 in: " + std::string(c.cut)),
                std::string::npos)
          << cut;
      EXPECT_EQ(cut.substr(cut.size() - std::strlen(c.cut)), c.cut) << cut;
    }
    const auto fitted = DecodePicture(file, "page.pgm", 10, &why, true);
    ASSERT_TRUE(fitted) << why;
    EXPECT_NEAR(fitted->dpi, c.fitDpi, 1e-9);
    EXPECT_EQ(PictureCut(*fitted), "");
  }
}

Window PictureWindow(std::uint32_t composition, std::uint32_t pixels, std::uint32_t lines, std::uint16_t dpi) {
  Window w;
  w.xStart = 120;  // 0.1 inch in
  w.yStart = 60;   // 0.05 inch down
  w.xRes = w.yRes = dpi;
  w.pixelsPerLine = pixels;
  w.bytesPerLine = composition == kColour ? 3 * pixels : composition == kGray ? pixels : pixels / 8;
  w.composition = composition;
  w.feeder = 4;
  w.lineCount = 2 * lines;
  return w;
}

// Every byte of a page, side by side (mode 5 delivers the front whole, then the back).
std::vector<Bytes> ReadSides(ScanPage& page) {
  std::string why;
  EXPECT_TRUE(page.Await(&why)) << why;
  std::vector<Bytes> sides;
  Bytes side;
  ReadWholePage(page, 4096, [&](const ScanPage::ReadPlan& plan, const Bytes& part) {
    side.insert(side.end(), part.begin(), part.end());
    if (plan.ends) sides.push_back(std::move(side)), side.clear();
  });
  return sides;
}

// The test's own reading of the frame: picture pixels 2x2 per window pixel from (20, 10) on
// (200 dpi seen at 100 dpi, 0.1 and 0.05 inch into the sheet); white beyond the picture.
std::array<std::uint8_t, 3> Expected(const Source& s, std::uint32_t x, std::uint32_t y) {
  const std::uint32_t sx = 20 + 2 * x, sy = 10 + 2 * y;
  if (sx >= s.width || sy >= s.height) return {255, 255, 255};
  std::array<std::uint8_t, 3> v{};
  for (int c = 0; c < 3; ++c) {
    unsigned sum = s.At(sx, sy)[c] + s.At(sx + 1, sy)[c] + s.At(sx, sy + 1)[c] + s.At(sx + 1, sy + 1)[c];
    v[c] = static_cast<std::uint8_t>((sum + 2) / 4);
  }
  return v;
}

struct Fixture {
  TempDir dir;
  Source source{200, 130};  // 1 x 0.65 inch at 200 dpi
  Sheet sheet;
  Fixture() {
    const std::string path = dir.path + "/front.ppm";
    Bytes f = Pnm(source, false);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(f.data()), static_cast<long>(f.size()));
    std::string why;
    sheet.number = 7;
    sheet.picture[0] = LoadPicture(path, 200, &why);
    EXPECT_TRUE(sheet.picture[0]) << why;
  }
};

// 0.65 inch less 0.05 inch at 100 dpi = 60 lines; the window asks for 80, so the sheet ends early.
constexpr std::uint32_t kSheetLines = 60, kWindowLines = 80, kPixels = 96;

TEST(SheetPicture, RawSidesShowThePictureScaledAndCutInEveryComposition) {
  Fixture f;
  // The same frame two ways: the sheet at the window's origin, or centred on a 2-inch feeder (its
  // left edge 0.5 inch in) with the window 0.5 inch further right.
  const struct {
    std::uint32_t feederWidth, xStart;
  } placements[] = {{0, 120}, {2400, 720}};
  for (const auto& at : placements)
  for (std::uint32_t composition : {kColour, kGray, kLineArt}) {
    for (ColourOrder order : {ColourOrder::kPlanes, ColourOrder::kPixels}) {
      if (composition != kColour && order == ColourOrder::kPixels) continue;
      SCOPED_TRACE(std::to_string(composition) + (order == ColourOrder::kPlanes ? " planes" : " pixels") +
                   " feeder " + std::to_string(at.feederWidth));
      Window w = PictureWindow(composition, kPixels, kWindowLines, 100);
      w.xStart = at.xStart;
      PageOptions o;
      o.transferMode = 5;
      o.colourOrder = order;
      o.feederWidth = at.feederWidth;
      ScanPage page;
      std::string why;
      ASSERT_TRUE(page.Build(w, f.sheet, o, JpegTables{}, &why)) << why;
      EXPECT_EQ(page.SideLines(Side::kFront), kSheetLines);
      std::vector<Bytes> sides = ReadSides(page);
      ASSERT_EQ(sides.size(), 2u);
      ASSERT_EQ(sides[0].size(), std::size_t{kSheetLines} * w.bytesPerLine);
      // A side without a picture is white paper, not test content.
      const std::uint8_t white = composition == kLineArt ? 0x00 : 0xFF;
      EXPECT_EQ(sides[1], Bytes(sides[0].size(), white));
      int wrong = 0;
      for (std::uint32_t y = 0; y < kSheetLines; ++y) {
        const std::uint8_t* line = &sides[0][std::size_t{y} * w.bytesPerLine];
        for (std::uint32_t x = 0; x < kPixels; ++x) {
          const auto e = Expected(f.source, x, y);
          if (composition == kColour) {
            for (int c = 0; c < 3; ++c) {
              const std::uint8_t got = order == ColourOrder::kPlanes ? line[c * kPixels + x] : line[x * 3 + c];
              wrong += got != e[c];
            }
          } else {
            const std::uint8_t luma = Luma(e.data());
            if (composition == kGray) wrong += line[x] != luma;
            else wrong += ((line[x / 8] >> (7 - x % 8)) & 1) != (luma < 128);
          }
        }
      }
      EXPECT_EQ(wrong, 0);
    }
  }
}

// The host's tables act on every sample of a picture, the first ones of a line too (test content
// keeps its stamp there untoned).
TEST(SheetPicture, TheHostsTablesToneEverySampleOfAPicture) {
  Fixture f;
  for (std::uint32_t composition : {kGray, kColour}) {
    SCOPED_TRACE(composition);
    Window w = PictureWindow(composition, kPixels, kWindowLines, 100);
    w.feeder = 1;
    w.lineCount = kWindowLines;
    PageOptions o;
    for (auto& g : o.tone.gamma) {
      g.resize(256);
      for (int v = 0; v < 256; ++v) g[v] = static_cast<std::uint8_t>(255 - v);
    }
    ScanPage page;
    std::string why;
    ASSERT_TRUE(page.Build(w, f.sheet, o, JpegTables{}, &why)) << why;
    std::vector<Bytes> sides = ReadSides(page);
    ASSERT_EQ(sides.size(), 1u);
    int wrong = 0;
    for (std::uint32_t y = 0; y < kSheetLines; ++y)
      for (std::uint32_t x = 0; x < kPixels; ++x) {
        const auto e = Expected(f.source, x, y);
        const std::uint8_t* line = &sides[0][std::size_t{y} * w.bytesPerLine];
        if (composition == kGray) wrong += line[x] != 255 - Luma(e.data());
        else
          for (int c = 0; c < 3; ++c) wrong += line[c * kPixels + x] != 255 - e[c];
      }
    EXPECT_EQ(wrong, 0);
  }
}

// A window finer than the picture shows each picture pixel as often as it falls under a window
// pixel's centre: at twice the picture's resolution, every pixel twice.
TEST(SheetPicture, AFinerWindowRepeatsThePicturePixels) {
  Fixture f;
  Window w = PictureWindow(kColour, kPixels, kWindowLines, 400);
  w.feeder = 1;
  w.lineCount = kWindowLines;
  PageOptions o;
  ScanPage page;
  std::string why;
  ASSERT_TRUE(page.Build(w, f.sheet, o, JpegTables{}, &why)) << why;
  std::vector<Bytes> sides = ReadSides(page);
  ASSERT_EQ(sides.size(), 1u);
  int wrong = 0;
  for (std::uint32_t y = 0; y < kWindowLines; ++y)
    for (std::uint32_t x = 0; x < kPixels; ++x)
      for (int c = 0; c < 3; ++c)  // 0.1 and 0.05 inch in: picture pixel (20, 10) at the origin
        wrong += sides[0][std::size_t{y} * w.bytesPerLine + c * kPixels + x] != f.source.At(20 + x / 2, 10 + y / 2)[c];
  EXPECT_EQ(wrong, 0);
}

// Both sides in one stream of 16-line chunks: a sheet shorter than the window ends its stream with
// a short run of each side, as long as the sheet leaves it; no line below the sheet's end comes.
TEST(SheetPicture, AShortSheetInOneStreamEndsWithAShortRunOfEachSide) {
  Fixture f;
  const Window w = PictureWindow(kGray, kPixels, kWindowLines, 100);
  PageOptions o;
  o.transferMode = 3;
  o.linesPerChunk = 16;
  ScanPage page;
  std::string why;
  ASSERT_TRUE(page.Build(w, f.sheet, o, JpegTables{}, &why)) << why;
  EXPECT_EQ(page.SideLines(Side::kFront), kSheetLines);
  std::vector<Bytes> stream = ReadSides(page);
  ASSERT_EQ(stream.size(), 1u);
  ASSERT_EQ(stream[0].size(), 2u * kSheetLines * kPixels);
  // Runs of 16 lines, front and back in turn; the last pair holds the 12 lines left of each side.
  std::size_t at = 0;
  for (std::uint32_t first = 0; first < kSheetLines; first += 16)
    for (const bool back : {false, true})
      for (std::uint32_t y = first; y < std::min(first + 16, kSheetLines); ++y, at += kPixels) {
        const std::uint8_t want = back ? 0xFF : Luma(Expected(f.source, 5, y).data());
        EXPECT_EQ(stream[0][at + 5], want) << (back ? "back" : "front") << " line " << y;
      }
}

TEST(SheetPicture, JpegSidesShowThePictureInColourAndGray) {
  Fixture f;
  for (std::uint32_t composition : {kColour, kGray}) {
    SCOPED_TRACE(composition);
    Window w = PictureWindow(composition, kPixels, kWindowLines, 100);
    w.compression = 3;
    w.compressArg = composition == kColour ? 3 : 4;
    JpegTables t;
    t.set = true;
    std::memset(t.luminance, 2, 64);
    std::memset(t.chrominance, 2, 64);
    PageOptions o;
    o.transferMode = 5;
    o.engineFramed = true;  // a complete file per side
    ScanPage page;
    std::string why;
    ASSERT_TRUE(page.Build(w, f.sheet, o, t, &why)) << why;
    std::vector<Bytes> sides = ReadSides(page);
    ASSERT_EQ(sides.size(), 2u);
    auto img = DecodeJpeg(sides[0]);
    ASSERT_TRUE(img);
    ASSERT_EQ(img->width, kPixels);
    ASSERT_EQ(img->height, kSheetLines);
    int worst = 0;
    for (std::uint32_t y = 0; y < kSheetLines; ++y)
      for (std::uint32_t x = 0; x < kPixels; ++x) {
        const auto e = Expected(f.source, x, y);
        const std::uint8_t* got = &img->pixels[(std::size_t{y} * kPixels + x) * img->components];
        if (img->components == 3)
          for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(got[c] - e[c]));
        else worst = std::max(worst, std::abs(got[0] - Luma(e.data())));
      }
    // Fine tables: only the colour conversion's rounding and a little ringing at the picture's edge.
    EXPECT_LE(worst, 24);
    auto back = DecodeJpeg(sides[1]);
    ASSERT_TRUE(back);
    EXPECT_EQ(*std::min_element(back->pixels.begin(), back->pixels.end()), 255);
  }
}

TEST(SheetPicture, ScreensDecodeFromTheirBmpInEitherRowOrder) {
  // 3 x 2, 24 bits: rows padded to 12 bytes; the screen payload carries zeros after the file.
  for (bool topDown : {false, true}) {
    Bytes bmp(54 + 2 * 12, 0);
    bmp[0] = 'B';
    bmp[1] = 'M';
    bmp[10] = 54;
    bmp[14] = 40;
    bmp[18] = 3;
    const std::int32_t h = topDown ? -2 : 2;
    std::memcpy(&bmp[22], &h, 4);
    bmp[26] = 1;
    bmp[28] = 24;
    // File row 0: B, G, R of (0, 0) = blue; the other row red.
    bmp[54] = 0xFF;
    bmp[54 + 12 + 2] = 0xFF;
    bmp.resize(bmp.size() + 100, 0);
    std::string why;
    auto img = DecodeBmp(bmp, &why);
    ASSERT_TRUE(img) << why;
    EXPECT_EQ(img->width, 3u);
    EXPECT_EQ(img->height, 2u);
    const std::uint8_t* top = &img->rgb[0];
    EXPECT_EQ(top[topDown ? 2 : 0], 0xFF) << topDown;  // the first file row is the top one when top-down
    bmp.resize(60);
    EXPECT_FALSE(DecodeBmp(bmp, &why));
  }
}

}  // namespace
}  // namespace enginesim::test
