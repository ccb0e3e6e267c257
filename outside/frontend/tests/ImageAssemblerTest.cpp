// Raster lines into PNM images by their layout, and blocks into whole sides by their boundaries.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "ImageAssembler.h"
#include "RoadImages.h"

namespace frontend {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::string Header(const Bytes& pnm, std::size_t bodyBytes) { return std::string(pnm.begin(), pnm.end() - bodyBytes); }

struct PnmCase {
  const char* name;
  BlockLayout layout;
  Bytes lines;
  std::string header;
  Bytes body;
};

BlockLayout Layout(long bpp, long pixels, long bpl, long width) {
  BlockLayout l;
  l.bitsPerPixel = bpp;
  l.pixels = pixels;
  l.bytesPerLine = bpl;
  l.width = width;
  return l;
}

// One stream of both sides' gray lines, one byte a line, in runs of linesPerSide lines of each side.
BlockLayout BothSides(long linesPerSide, long page, long boundary) {
  BlockLayout l = Layout(8, 2, 1, 1);
  l.side = 2;
  l.linesPerSide = linesPerSide;
  l.page = page;
  l.boundary = boundary;
  return l;
}

TEST(RasterToPnm, LayoutsBecomeTopDownPixelInterleavedImages) {
  std::vector<PnmCase> cases;
  cases.push_back({"RGB pixels", Layout(24, 0, 6, 2), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, "P6\n2 2\n255\n",
                   {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}});
  cases.push_back({"BGR pixels", Layout(24, 1, 6, 2), {1, 2, 3, 4, 5, 6}, "P6\n2 1\n255\n", {3, 2, 1, 6, 5, 4}});
  {
    BlockLayout l = Layout(24, 0, 6, 2);
    l.interleave = 1;  // R R G G B B
    cases.push_back({"RGB line runs", l, {10, 11, 20, 21, 30, 31}, "P6\n2 1\n255\n", {10, 20, 30, 11, 21, 31}});
    l.interleave = 2;  // "Plane": the same runs within each line
    cases.push_back({"RGB planes", l, {10, 11, 20, 21, 30, 31}, "P6\n2 1\n255\n", {10, 20, 30, 11, 21, 31}});
  }
  {
    BlockLayout l = Layout(8, 2, 3, 3);
    l.lineOrder = 1;
    cases.push_back({"gray bottom up", l, {1, 2, 3, 4, 5, 6}, "P5\n3 2\n255\n", {4, 5, 6, 1, 2, 3}});
  }
  {
    BlockLayout l = Layout(8, 2, 2, 2);
    l.pixelGender = 1;
    cases.push_back({"gray white is zero", l, {0, 255}, "P5\n2 1\n255\n", {255, 0}});
  }
  // Ten pixels: 1011 0000 11 -> black where the source bit is 0.
  cases.push_back({"line art black is zero", Layout(1, 2, 2, 10), {0xB0, 0xC0}, "P4\n10 1\n", {0x4F, 0x00}});
  {
    BlockLayout l = Layout(1, 2, 1, 8);
    l.pixelGender = 1;
    l.bitOrder = 1;  // first pixel in the lowest bit
    cases.push_back({"line art white is zero, LSB first", l, {0x01}, "P4\n8 1\n", {0x80}});
  }
  for (const PnmCase& c : cases) {
    Bytes pnm;
    std::string error;
    ASSERT_TRUE(RasterToPnm(c.layout, c.lines, &pnm, &error)) << c.name << ": " << error;
    ASSERT_GE(pnm.size(), c.body.size()) << c.name;
    EXPECT_EQ(Header(pnm, c.body.size()), c.header) << c.name;
    EXPECT_EQ(Bytes(pnm.end() - c.body.size(), pnm.end()), c.body) << c.name;
  }
}

// The scanner's colour lines hold three runs; every pixel takes its sample of each, at any width
// (wide lines go many pixels at a time), in either colour order, with or without inversion.
TEST(RasterToPnm, ColourRunsOfAnyWidthBecomePixels) {
  for (const long width : {1L, 15L, 16L, 17L, 40L, 2552L}) {
    for (const long pixels : {0L, 1L}) {
      for (const long gender : {0L, 1L}) {
        SCOPED_TRACE("width " + std::to_string(width) + (pixels ? ", BGR" : ", RGB") + (gender ? ", inverted" : ""));
        BlockLayout l = Layout(24, pixels, width * 3 + 3, width);  // one unused sample a run
        l.interleave = 2;
        l.pixelGender = gender;
        const std::size_t run = std::size_t(width) + 1;
        Bytes lines(2 * l.bytesPerLine);
        for (std::size_t i = 0; i < lines.size(); ++i) lines[i] = std::uint8_t(i * 7 + i / 251);
        Bytes body;
        for (long y = 0; y < 2; ++y)
          for (long x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
              const std::uint8_t v = lines[std::size_t(y) * 3 * run + std::size_t(pixels ? 2 - c : c) * run + std::size_t(x)];
              body.push_back(gender ? std::uint8_t(255 - v) : v);
            }
        Bytes pnm;
        std::string error;
        ASSERT_TRUE(RasterToPnm(l, lines, &pnm, &error)) << error;
        ASSERT_GE(pnm.size(), body.size());
        EXPECT_EQ(Bytes(pnm.end() - body.size(), pnm.end()), body);
      }
    }
  }
}

TEST(RasterToPnm, RefusesDataThatDoesNotFitItsLayout) {
  BlockLayout rightToLeft = Layout(8, 2, 2, 2);
  rightToLeft.pixelOrder = 1;
  BlockLayout jpeg = Layout(24, 0, 6, 2);
  jpeg.compression = 1;
  const struct {
    const char* name;
    BlockLayout layout;
    Bytes lines;
  } cases[] = {
      {"part of a line", Layout(8, 2, 4, 4), {1, 2, 3, 4, 5}},
      {"no lines", Layout(8, 2, 4, 4), {}},
      {"no line size", Layout(8, 2, 0, 4), {1, 2}},
      {"wider than the line", Layout(24, 0, 6, 3), {1, 2, 3, 4, 5, 6}},
      {"sixteen bits", Layout(16, 2, 4, 2), {1, 2, 3, 4}},
      {"right to left", rightToLeft, {1, 2}},
      {"compressed", jpeg, {1, 2, 3, 4, 5, 6}},
  };
  for (const auto& c : cases) {
    Bytes pnm;
    std::string error;
    EXPECT_FALSE(RasterToPnm(c.layout, c.lines, &pnm, &error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
  }
}

class ImageAssemblerTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tt35-assembler-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  Bytes File(const std::string& name) const {
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // A JPEG block; one that ends its side carries the side's lines and width (16 x 16 here).
  static BlockLayout Jpeg(long page, long side, long boundary, long lines = 16) {
    BlockLayout l;
    l.compression = 1;
    l.page = page;
    l.side = side;
    l.boundary = boundary;
    if (boundary >= 2) {
      l.length = lines;
      l.width = 16;
    }
    return l;
  }
  // The start of a JPEG stream up to its coded data: a 16 x 16 gray frame and its scan header.
  static Bytes JpegHead() {
    return {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x10, 0x00, 0x10, 0x01, 0x01, 0x11, 0x00,
            0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00};
  }
  static Bytes Join(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }
  // The names in the folder, hidden ones too.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string dir_;
};

TEST_F(ImageAssemblerTest, DuplexJpegSidesEndAtTheirBoundaries) {
  ImageAssembler a(dir_);
  const Bytes f1 = JpegHead(), b1 = Join(JpegHead(), {0x01}), f2 = {0x10, 0xFF, 0xD9}, b2 = {0x20, 0xFF, 0xD9};
  const Bytes f3 = Join(JpegHead(), {0x30, 0xFF, 0xD9});
  // Front header, back header, front data ending the side, back data ending the page; then the
  // second page, whose last block ends the job.
  ASSERT_TRUE(a.Add(Jpeg(1, 0, 1), f1.data(), f1.size()));
  ASSERT_TRUE(a.Add(Jpeg(1, 1, 1), b1.data(), b1.size()));
  ASSERT_TRUE(a.Add(Jpeg(1, 0, 2), f2.data(), f2.size())) << a.Error();
  EXPECT_EQ(a.Files().size(), 1u);
  ASSERT_TRUE(a.Add(Jpeg(1, 1, 3), b2.data(), b2.size())) << a.Error();
  ASSERT_TRUE(a.Add(Jpeg(2, 0, 2), f3.data(), f3.size())) << a.Error();
  ASSERT_TRUE(a.Add(Jpeg(2, 1, 6), b1.data(), b1.size())) << a.Error();
  ASSERT_TRUE(a.Add(Jpeg(2, 0, 6), nullptr, 0));  // an empty end-of-job block writes nothing
  ASSERT_TRUE(a.Flush());

  EXPECT_EQ(a.Files(), (std::vector<std::string>{dir_ + "/page-001-front.jpg", dir_ + "/page-001-back.jpg",
                                                 dir_ + "/page-002-front.jpg", dir_ + "/page-002-back.jpg"}));
  EXPECT_EQ(File("page-001-front.jpg"), Join(f1, f2));
  EXPECT_EQ(File("page-001-back.jpg"), Join(b1, b2));
  EXPECT_EQ(File("page-002-front.jpg"), f3);
  EXPECT_EQ(File("page-002-back.jpg"), b1);
}

// A JPEG side the scanner ended with no lines (Length 0) is no image, whatever bytes came: a
// header of the window's frame with the start of a cut stream is no page.
TEST_F(ImageAssemblerTest, AJpegSideEndedWithNoLinesIsNoImage) {
  ImageAssembler a(dir_);
  const Bytes cut = Join(JpegHead(), {0x11, 0x22, 0xFF, 0xD9}), whole = Join(JpegHead(), {0x33, 0xFF, 0xD9});
  ASSERT_TRUE(a.Add(Jpeg(1, 0, 2, 0), cut.data(), cut.size())) << a.Error();
  ASSERT_TRUE(a.Add(Jpeg(1, 1, 3), whole.data(), whole.size())) << a.Error();
  EXPECT_EQ(a.Files(), std::vector<std::string>{dir_ + "/page-001-back.jpg"});
  ASSERT_EQ(a.Sides().size(), 2u);
  EXPECT_TRUE(a.Sides()[0].empty);
  EXPECT_EQ(a.Sides()[0].side, 0);
  EXPECT_FALSE(a.Sides()[1].empty);
  EXPECT_EQ(Names(), std::vector<std::string>{"page-001-back.jpg"});
}

TEST_F(ImageAssemblerTest, InterleavedDuplexBlocksAreSplitIntoRunsOfLinesPerSide) {
  ImageAssembler a(dir_);
  BlockLayout l = BothSides(2, 4, 1);
  // Two front lines, two back lines, in turn; the second block goes on in the middle of a front run.
  const Bytes first = {1, 2, 101, 102, 3}, second = {4, 103, 104};
  ASSERT_TRUE(a.Add(l, first.data(), first.size()));
  l.boundary = 3;
  ASSERT_TRUE(a.Add(l, second.data(), second.size())) << a.Error();
  ASSERT_EQ(a.Files().size(), 2u);
  EXPECT_EQ(File("page-004-front.pnm"), (Bytes{'P', '5', '\n', '1', ' ', '4', '\n', '2', '5', '5', '\n', 1, 2, 3, 4}));
  EXPECT_EQ(File("page-004-back.pnm"),
            (Bytes{'P', '5', '\n', '1', ' ', '4', '\n', '2', '5', '5', '\n', 101, 102, 103, 104}));
}

// The stream's last pair of runs is short when the side's lines are not a multiple of the run:
// it holds the same number of lines of each side.
TEST_F(ImageAssemblerTest, TheLastShortPairOfRunsHoldsHalfTheLinesOfEachSide) {
  ImageAssembler a(dir_);
  a.SetWholeSideLines(6);
  BlockLayout l = BothSides(4, 1, 1);
  // Four front lines, four back lines, then two of each; the end comes in a block of its own.
  const Bytes first = {1, 2, 3, 4, 101, 102, 103}, second = {104, 5, 6, 105, 106};
  ASSERT_TRUE(a.Add(l, first.data(), first.size()));
  ASSERT_TRUE(a.Add(l, second.data(), second.size()));
  l.boundary = 3;
  l.length = 12;  // both sides' lines
  ASSERT_TRUE(a.Add(l, nullptr, 0)) << a.Error();
  ASSERT_EQ(a.Files().size(), 2u);
  const std::string header = "P5\n1 6\n255\n";
  Bytes front(header.begin(), header.end()), back = front;
  for (std::uint8_t v : {1, 2, 3, 4, 5, 6}) front.push_back(v);
  for (std::uint8_t v : {101, 102, 103, 104, 105, 106}) back.push_back(v);
  EXPECT_EQ(File("page-001-front.pnm"), front);
  EXPECT_EQ(File("page-001-back.pnm"), back);
}

// A page cut short ends where its stream stopped: the lines after the last whole pair are the
// first side's, in the runs' order.
TEST_F(ImageAssemblerTest, AStreamCutShortEndsInTheOrderOfItsRuns) {
  ImageAssembler a(dir_);
  a.SetWholeSideLines(100);
  BlockLayout l = BothSides(2, 1, 3);
  l.length = 3;
  const Bytes cut = {1, 2, 101, 102, 3};
  ASSERT_TRUE(a.Add(l, cut.data(), cut.size())) << a.Error();
  EXPECT_EQ(File("page-001-front.pnm"), (Bytes{'P', '5', '\n', '1', ' ', '3', '\n', '2', '5', '5', '\n', 1, 2, 3}));
  EXPECT_EQ(File("page-001-back.pnm"), (Bytes{'P', '5', '\n', '1', ' ', '2', '\n', '2', '5', '5', '\n', 101, 102}));

  // Of a fixed paper size, a page is whole only with the window's lines: cut short after an even
  // count, its last lines are still the first side's (none of them go into the back).
  std::filesystem::create_directory(dir_ + "/fixed");
  ImageAssembler fixed(dir_ + "/fixed");
  fixed.SetWholeSideLines(100);
  fixed.SetPaperLines(100);
  l.length = 6;
  const Bytes even = {1, 2, 101, 102, 3, 4};
  ASSERT_TRUE(fixed.Add(l, even.data(), even.size())) << fixed.Error();
  EXPECT_EQ(File("fixed/page-001-front.pnm"), (Bytes{'P', '5', '\n', '1', ' ', '4', '\n', '2', '5', '5', '\n', 1, 2, 3, 4}));
  EXPECT_EQ(File("fixed/page-001-back.pnm"), (Bytes{'P', '5', '\n', '1', ' ', '2', '\n', '2', '5', '5', '\n', 101, 102}));
}

TEST_F(ImageAssemblerTest, ARasterSideThatCannotBeWrittenIsAnError) {
  ImageAssembler a(dir_);
  BlockLayout l;
  l.bytesPerLine = 4;
  l.bitsPerPixel = 8;
  l.pixels = 2;
  l.page = 1;
  l.boundary = 3;
  const Bytes partial = {1, 2, 3, 4, 5};
  EXPECT_FALSE(a.Add(l, partial.data(), partial.size()));
  EXPECT_NE(a.Error().find("page 1 front"), std::string::npos) << a.Error();
  EXPECT_TRUE(a.Files().empty());
}

// A side's lines come in blocks cut anywhere, also inside a line; the file holds what the lines
// written at once make, with the header of the lines that came, whatever the lines expected.
TEST_F(ImageAssemblerTest, SidesStreamedInBlocksCutAnywhereAreTheirLinesWrittenAtOnce) {
  struct Case {
    const char* name;
    BlockLayout layout;
    int threshold;
  };
  std::vector<Case> cases;
  {
    BlockLayout l = Layout(24, 0, 9, 3);
    l.interleave = 2;  // three runs a line, as the scanner sends colour
    cases.push_back({"RGB runs", l, 0});
    l.pixels = 1;
    l.interleave = 0;
    cases.push_back({"BGR pixels", l, 0});
    l.pixels = 0;
    cases.push_back({"RGB pixels, the file's own bytes", l, 0});
  }
  {
    BlockLayout l = Layout(8, 2, 4, 3);  // a byte of each line past the width
    l.pixelGender = 1;
    cases.push_back({"gray white is zero", l, 0});
    cases.push_back({"gray thresholded", Layout(8, 2, 3, 3), 100});
    BlockLayout bits = Layout(1, 2, 2, 11);
    bits.bitOrder = 1;
    cases.push_back({"line art, LSB first", bits, 0});
  }
  for (const Case& c : cases) {
    const long height = 7;
    Bytes lines(std::size_t(c.layout.bytesPerLine) * height);
    for (std::size_t i = 0; i < lines.size(); ++i) lines[i] = std::uint8_t(i * 37 + 11);
    Pixels pixels;
    std::string error;
    ASSERT_TRUE(RasterToPixels(c.layout, lines, &pixels, &error)) << c.name << ": " << error;
    if (c.threshold > 0) ThresholdPixels(&pixels, c.threshold);
    Bytes whole;
    PixelsToPnm(pixels, &whole);
    for (const RasterFileFormat format : {RasterFileFormat::kPnm, RasterFileFormat::kPng}) {
      for (const std::size_t cut : {std::size_t{1}, std::size_t{5}, lines.size()}) {
        for (const long expected : {0L, height, 1000L}) {
          const std::string what = std::string(c.name) + (format == RasterFileFormat::kPng ? ", png" : ", pnm") +
                                   ", blocks of " + std::to_string(cut) + ", " + std::to_string(expected) + " expected";
          SCOPED_TRACE(what);
          std::filesystem::remove_all(dir_);
          std::filesystem::create_directory(dir_);
          ImageAssembler a(dir_, format);
          a.SetWholeSideLines(expected);
          a.SetBlackAndWhiteThreshold(c.threshold);
          BlockLayout l = c.layout;
          l.page = 1;
          for (std::size_t at = 0; at < lines.size(); at += cut) {
            const std::size_t n = std::min(cut, lines.size() - at);
            l.boundary = at + n == lines.size() ? 2 : 1;
            ASSERT_TRUE(a.Add(l, lines.data() + at, n)) << a.Error();
          }
          ASSERT_EQ(a.Sides().size(), 1u);
          EXPECT_EQ(a.Sides()[0].height, height);
          if (format == RasterFileFormat::kPnm) {
            ASSERT_EQ(Names(), std::vector<std::string>{"page-001-front.pnm"});
            EXPECT_EQ(File("page-001-front.pnm"), whole);
            continue;
          }
          ASSERT_EQ(Names(), std::vector<std::string>{"page-001-front.png"});
          std::string why;
          const auto png = roadimages::ReadPng(dir_ + "/page-001-front.png", &why);
          ASSERT_TRUE(png.has_value()) << why;
          ASSERT_EQ(png->width, std::size_t(pixels.width));
          ASSERT_EQ(png->height, std::size_t(height));
          for (long r = 0; r < height; ++r)
            for (long x = 0; x < pixels.width; ++x) {
              const std::uint8_t* row = pixels.rows.data() + std::size_t(r) * pixels.rowBytes;
              if (pixels.bitsPerPixel == 1)
                EXPECT_EQ((png->Row(r)[x / 8] >> (7 - x % 8)) & 1, (row[x / 8] >> (7 - x % 8)) & 1) << r << "," << x;
              else
                for (int ch = 0; ch < png->channels; ++ch)
                  EXPECT_EQ(png->Row(r)[x * png->channels + ch], row[x * png->channels + ch]) << r << "," << x;
            }
        }
      }
    }
  }
}

// A file already there keeps its name and its bytes: the side that would take it fails, and
// nothing of it stays.
// Whatever holds a side's name already, the side is not written, and what holds the name, or what a
// link there points at, stays as it was.
TEST_F(ImageAssemblerTest, ANameAlreadyTakenIsNeverWrittenOverNorThrough) {
  const std::string elsewhere = dir_ + "-elsewhere";
  std::filesystem::create_directory(elsewhere);
  { std::ofstream(elsewhere + "/kept") << "another account's file"; }
  const struct {
    const char* holder;
    std::function<void(const std::string& at)> plant;
  } holders[] = {
      {"an earlier job's page", [](const std::string& at) { std::ofstream(at) << "an earlier job's page"; }},
      {"a link to a file", [&](const std::string& at) { std::filesystem::create_symlink(elsewhere + "/kept", at); }},
      {"a link to nothing", [&](const std::string& at) { std::filesystem::create_symlink(elsewhere + "/new", at); }},
  };
  for (const RasterFileFormat format : {RasterFileFormat::kPnm, RasterFileFormat::kPng})
    for (const auto& h : holders) {
      const char* extension = format == RasterFileFormat::kPnm ? "pnm" : "png";
      SCOPED_TRACE(std::string(h.holder) + " as " + extension);
      std::filesystem::remove_all(dir_);
      std::filesystem::create_directory(dir_);
      const std::string name = std::string("page-001-front.") + extension;
      h.plant(dir_ + "/" + name);
      ImageAssembler a(dir_, format);
      BlockLayout l = Layout(8, 2, 2, 2);
      l.page = 1;
      l.boundary = 2;
      const Bytes lines = {1, 2, 3, 4};
      EXPECT_FALSE(a.Add(l, lines.data(), lines.size()));
      EXPECT_NE(a.Error().find(name + " already exists: it is kept, and this side is not written"), std::string::npos)
          << a.Error();
      EXPECT_EQ(Names(), std::vector<std::string>{name});
      EXPECT_TRUE(a.Files().empty());
      std::ifstream kept(elsewhere + "/kept");
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), std::istreambuf_iterator<char>()),
                "another account's file");
      EXPECT_FALSE(std::filesystem::exists(elsewhere + "/new"));
    }
  std::filesystem::remove_all(elsewhere);
}

// The folder's path swapped for a link once the job has begun: the sides still go to the folder
// the job began with, and none to the one the link names.
TEST_F(ImageAssemblerTest, AFolderSwappedForALinkAfterTheStartGetsNothing) {
  const std::string other = dir_ + "-other", moved = dir_ + "-moved";
  std::filesystem::create_directory(other);
  ImageAssembler a(dir_);
  std::filesystem::rename(dir_, moved);
  std::filesystem::create_symlink(other, dir_);
  BlockLayout l = BothSides(2, 1, 3);
  const Bytes lines = {1, 2, 101, 102};
  const bool added = a.Add(l, lines.data(), lines.size());
  std::vector<std::string> inOther, inMoved;
  for (const auto& entry : std::filesystem::directory_iterator(other)) inOther.push_back(entry.path().filename());
  for (const auto& entry : std::filesystem::directory_iterator(moved)) inMoved.push_back(entry.path().filename());
  std::sort(inMoved.begin(), inMoved.end());
  std::filesystem::remove(dir_);
  std::filesystem::rename(moved, dir_);
  std::filesystem::remove_all(other);
  ASSERT_TRUE(added) << a.Error();
  EXPECT_TRUE(inOther.empty());
  EXPECT_EQ(inMoved, (std::vector<std::string>{"page-001-back.pnm", "page-001-front.pnm"}));
}

// A side given up (the job stopped, or failed) leaves nothing in the folder, not even a part.
TEST_F(ImageAssemblerTest, ASideGivenUpLeavesNothing) {
  ImageAssembler a(dir_, RasterFileFormat::kPng);
  BlockLayout l = BothSides(2, 3, 1);
  const Bytes lines = {1, 2, 101, 102, 3};
  ASSERT_TRUE(a.Add(l, lines.data(), lines.size())) << a.Error();
  ASSERT_EQ(a.UnderWay().size(), 2u);
  EXPECT_TRUE(Names().empty());  // both sides are under way in files that have no name yet
  const std::vector<SideUnderWay> given = a.Abandon();
  ASSERT_EQ(given.size(), 2u);
  EXPECT_EQ(given[0].page, 3);
  EXPECT_TRUE(Names().empty());
  EXPECT_TRUE(a.UnderWay().empty());
}

TEST_F(ImageAssemblerTest, FilesTakeTheirNamesFromTheStartNumberOrThePattern) {
  const struct {
    FileNaming naming;
    std::vector<std::string> names;
  } cases[] = {
      {{"", 1}, {"page-001-back.pnm", "page-001-front.pnm", "page-002-back.pnm", "page-002-front.pnm"}},
      {{"", 9}, {"page-009-back.pnm", "page-009-front.pnm", "page-010-back.pnm", "page-010-front.pnm"}},
      // Every side its own number, in the order the sides began.
      {{"scan%03d.pnm", 1}, {"scan001.pnm", "scan002.pnm", "scan003.pnm", "scan004.pnm"}},
      {{"%%%d.x", 98}, {"%98.x", "%99.x", "%100.x", "%101.x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.naming.pattern + " from " + std::to_string(c.naming.start));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directory(dir_);
    ImageAssembler a(dir_, RasterFileFormat::kPnm, c.naming);
    const Bytes lines = {1, 2, 101, 102};
    for (const long page : {1L, 2L}) ASSERT_TRUE(a.Add(BothSides(2, page, 3), lines.data(), lines.size())) << a.Error();
    std::vector<std::string> expected = c.names;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Names(), expected);
  }
}

TEST(NamePattern, OneNumberInAFileNameOfTheFolder) {
  std::string why;
  for (const char* good : {"%d.pnm", "scan-%04d.jpg", "%-3d", "100%%-%u.png"}) EXPECT_TRUE(CheckNamePattern(good, &why)) << good;
  for (const char* bad : {"", "page.pnm", "%d-%d.pnm", "%s.pnm", "%x.pnm", "%123d", "sub/%d.pnm", "%d%", "%ld"}) {
    EXPECT_FALSE(CheckNamePattern(bad, &why)) << bad;
    EXPECT_FALSE(why.empty()) << bad;
  }
}

}  // namespace
}  // namespace frontend
