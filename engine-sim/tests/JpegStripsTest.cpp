// A JPEG side encoded in strips and joined is the file one encode makes, byte for byte, whatever
// the strips, and the engine's pages deliver just those bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>

#include "JpegFraming.h"
#include "PageReads.h"
#include "enginesim/JpegProducer.h"
#include "enginesim/JpegStrips.h"
#include "enginesim/PageContent.h"
#include "enginesim/ScanPage.h"

namespace enginesim::test {
namespace {

JpegParams Params(int components, std::uint8_t sampling, std::uint32_t width, std::uint32_t height, bool restarts) {
  JpegParams p;
  p.width = width;
  p.height = height;
  p.components = components;
  p.sampling = sampling;
  p.restart65535 = restarts;
  for (int i = 0; i < 64; ++i) {
    p.luminance[i] = static_cast<std::uint8_t>(1 + i % 7);
    p.chrominance[i] = static_cast<std::uint8_t>(2 + i % 5);
  }
  return p;
}

// Test content with colour and fine noise laid over it, so that chroma, large coefficients and
// long Huffman codes all occur.
RowFn Busy(const JpegParams& p) {
  return [p](std::uint32_t y, std::uint8_t* row) {
    JpegSampleRow(9, Side::kBack, y, p.width, p.components, false, row);
    std::uint32_t h = y * 2654435761u;
    for (std::uint32_t i = 0; i < p.width * static_cast<std::uint32_t>(p.components); ++i) {
      h = h * 1103515245u + 12345u;
      if ((h >> 27) == 0) row[i] = static_cast<std::uint8_t>(h >> 20);
    }
  };
}

Bytes Joined(const JpegParams& p, const RowFn& fill, const std::vector<std::uint32_t>& starts, std::string* why) {
  std::vector<JpegStrip> strips(starts.size());
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const std::uint32_t end = i + 1 < starts.size() ? starts[i + 1] : p.height;
    if (!EncodeJpegStrip(p, fill, starts[i], end - starts[i], &strips[i], why)) return {};
  }
  return JoinJpegStrips(p, strips, why);
}

// Gray, and colour in each sampling; sizes that end inside an MCU and sizes with restarts (every
// 65535 MCUs) inside strips, at a strip's first MCU, or none; engine-framed files with Exif.
TEST(JpegStrips, JoinedStripsAreTheFileOneEncodeMakes) {
  const struct Case {
    int components;
    std::uint8_t sampling;
    std::uint32_t width, height;
    bool restarts, exif;
    std::vector<std::uint32_t> starts;  // empty: JpegStripStarts for 2, 3 and 4 strips
  } cases[] = {
      {3, 3, 2552, 3312, true, false, {}},   // the bench's letter side: restarts inside strips
      {3, 1, 1000, 1001, true, true, {}},    // H2V2, padded right and below, no restart reached
      {3, 2, 33, 700, false, false, {}},
      {3, 2, 2552, 3312, true, false, {0, 1600, 3200}},  // a short last strip
      {1, 4, 2552, 3312, true, false, {}},
      {1, 4, 13, 300, false, true, {}},
      // 255 blocks a row: the restarts fall on rows 257 and 514, the first MCUs of strips 2 and 3.
      {1, 4, 2040, 4200, true, false, {0, 2056, 4112}},
      {3, 3, 2040, 4200, true, false, {0, 2056, 4112}},
  };
  for (const Case& c : cases) {
    JpegParams p = Params(c.components, c.sampling, c.width, c.height, c.restarts);
    if (c.exif) p.make = "Maker", p.model = "Model 35";
    const RowFn fill = Busy(p);
    std::string why;
    const Bytes whole = EncodeJpeg(p, fill, &why);
    ASSERT_FALSE(whole.empty()) << why;
    std::vector<std::vector<std::uint32_t>> splits;
    if (!c.starts.empty()) splits.push_back(c.starts);
    else
      for (std::uint32_t n : {2u, 3u, 4u}) splits.push_back(JpegStripStarts(p, n));
    Bytes joined;
    for (const auto& starts : splits) {
      SCOPED_TRACE(std::to_string(c.components) + "/" + std::to_string(c.sampling) + " " + std::to_string(c.width) +
                   "x" + std::to_string(c.height) + " in " + std::to_string(starts.size()) + " strips");
      ASSERT_GT(starts.size(), 1u);
      joined = Joined(p, fill, starts, &why);
      ASSERT_EQ(joined.size(), whole.size()) << why;
      EXPECT_TRUE(joined == whole);
    }
    // The joined file is a picture a decoder reads at its size, with the restarts in place.
    const auto img = DecodeJpeg(joined);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->width, c.width);
    EXPECT_EQ(img->height, c.height);
    EXPECT_EQ(img->warnings, 0);
    const std::uint64_t mcus = std::uint64_t{(c.width + McuWidth(p) - 1) / McuWidth(p)} *
                               ((c.height + McuHeight(p) - 1) / McuHeight(p));
    EXPECT_EQ(EntropyChunks(joined).size(), c.restarts ? 1 + (mcus - 1) / 65535 : 1u) << "restart parts";
  }
}

// A gray side given as one sample a pixel encodes to the file of its colour rows (the gray in all
// three channels), in every sampling and at sizes that end inside an MCU, whole or in strips.
TEST(JpegStrips, GrayRowsGiveTheFileOfTheirColourRows) {
  const struct {
    int components;
    std::uint8_t sampling;
    std::uint32_t width, height;
    bool restarts;
  } cases[] = {
      {3, 3, 2552, 3312, true}, {3, 1, 2552, 3312, true}, {3, 2, 1001, 777, false}, {3, 1, 17, 9, false},
      {3, 1, 1000, 1001, true}, {3, 3, 8, 8, false},      {1, 4, 1001, 777, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.components) + "/" + std::to_string(c.sampling) + " " + std::to_string(c.width) + "x" +
                 std::to_string(c.height));
    JpegParams p = Params(c.components, c.sampling, c.width, c.height, c.restarts);
    JpegParams gray = p;
    gray.grayRows = true;
    const RowFn grayRow = Busy(Params(1, 4, c.width, c.height, false));
    const RowFn colourRow = [&](std::uint32_t y, std::uint8_t* row) {
      std::vector<std::uint8_t> g(c.width);
      grayRow(y, g.data());
      for (std::uint32_t x = 0; x < c.width; ++x)
        for (int k = 0; k < c.components; ++k) row[std::size_t{x} * c.components + k] = g[x];
    };
    std::string why;
    const Bytes want = EncodeJpeg(p, colourRow, &why);
    ASSERT_FALSE(want.empty()) << why;
    const Bytes got = EncodeJpeg(gray, grayRow, &why);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
    const std::vector<std::uint32_t> starts = JpegStripStarts(gray, 3);
    if (starts.size() > 1) {
      EXPECT_TRUE(Joined(gray, grayRow, starts, &why) == want) << why;
    }
  }
}

TEST(JpegStrips, StripsAreWholeMcuRowsAndSmallImagesStayWhole) {
  const struct {
    int components;
    std::uint8_t sampling;
    std::uint32_t height, strips;
    std::vector<std::uint32_t> starts;
  } cases[] = {
      {3, 1, 3312, 4, {0, 832, 1664, 2496}},  // 828 rounded up to 16-line MCUs
      {3, 3, 3312, 4, {0, 832, 1664, 2496}},
      {1, 4, 1001, 3, {0, 336, 672}},
      {3, 3, 200, 4, {0, 128}},  // no strip below 128 rows
      {3, 3, 100, 4, {0}},
      {1, 4, 5000, 1, {0}},
  };
  for (const auto& c : cases) {
    const JpegParams p = Params(c.components, c.sampling, 640, c.height, false);
    EXPECT_EQ(JpegStripStarts(p, c.strips), c.starts) << c.height << " in " << c.strips;
  }
}

TEST(JpegStrips, StripsThatDoNotFitTogetherAreRefused) {
  const JpegParams p = Params(3, 3, 300, 640, true);
  const RowFn fill = Busy(p);
  std::vector<JpegStrip> strips(3);
  std::string why;
  for (std::uint32_t i = 0; i < 3; ++i)
    ASSERT_TRUE(EncodeJpegStrip(p, fill, i * 208, i == 2 ? 224 : 208, &strips[i], &why)) << why;
  const struct {
    const char* what;
    std::vector<std::size_t> order;
  } cases[] = {{"none", {}}, {"a gap", {0, 2}}, {"out of order", {1, 0, 2}}, {"short", {0, 1}}, {"not from the top", {1, 2}}};
  for (const auto& c : cases) {
    std::vector<JpegStrip> given;
    for (std::size_t i : c.order) given.push_back(strips[i]);
    why.clear();
    EXPECT_TRUE(JoinJpegStrips(p, given, &why).empty()) << c.what;
    EXPECT_FALSE(why.empty()) << c.what;
  }
  // A strip must start on an MCU row.
  JpegStrip odd;
  const JpegParams h2v2 = Params(3, 1, 300, 640, false);
  EXPECT_FALSE(EncodeJpegStrip(h2v2, Busy(h2v2), 8, 200, &odd, &why));
}

// A letter side as the engine delivers it, chunked at its restarts or as an engine-framed file,
// is what one encode of the side's rows gives.
TEST(JpegStrips, APageDeliversTheBytesOfOneEncode) {
  for (bool framed : {false, true})
    for (std::uint8_t sampling : {std::uint8_t{1}, std::uint8_t{3}}) {
      SCOPED_TRACE(std::string(framed ? "framed" : "chunked") + " sampling " + std::to_string(sampling));
      Window w;
      w.xRes = w.yRes = 300;
      w.pixelsPerLine = 2552;
      w.bytesPerLine = 3 * 2552;
      w.composition = kColour;
      w.feeder = 4;
      w.lineCount = 2 * 3312;
      w.compression = 3;
      w.compressArg = sampling;
      Sheet sheet;
      sheet.number = 41;
      PageOptions o;
      o.transferMode = 6;
      o.engineFramed = framed;
      o.make = "Maker";
      o.model = "Model 35";
      JpegTables t;
      t.set = true;
      for (int i = 0; i < 64; ++i) t.luminance[i] = t.chrominance[i] = static_cast<std::uint8_t>(3 + i % 9);
      ScanPage page;
      std::string why;
      ASSERT_TRUE(page.Build(w, sheet, o, t, &why)) << why;
      ASSERT_TRUE(page.Await(&why)) << why;
      std::map<Side, std::vector<Bytes>> delivered;
      ASSERT_TRUE(ReadWholePage(page, 0x40000, [&](const ScanPage::ReadPlan& plan, const Bytes& bytes) {
        std::vector<Bytes>& parts = delivered[page.SegmentAt(plan.segment).side];
        if (plan.offset == 0 || parts.empty()) parts.emplace_back();
        parts.back().insert(parts.back().end(), bytes.begin(), bytes.end());
      }));
      for (Side side : {Side::kFront, Side::kBack}) {
        JpegParams p;
        p.width = 2552;
        p.height = 3312;
        p.components = 3;
        p.sampling = sampling;
        std::memcpy(p.luminance, t.luminance, 64);
        std::memcpy(p.chrominance, t.chrominance, 64);
        p.restart65535 = true;
        if (framed) p.make = o.make, p.model = o.model;
        const Bytes whole = EncodeJpeg(
            p, [&](std::uint32_t y, std::uint8_t* row) { JpegSampleRow(41, side, y, 2552, 3, false, row); }, &why);
        const std::vector<Bytes> want = framed ? std::vector<Bytes>{whole} : EntropyChunks(whole);
        EXPECT_EQ(delivered[side].size(), want.size());
        EXPECT_TRUE(delivered[side] == want) << SideLetter(side);
      }
    }
}

// Pages dropped while their sides encode end their strips and free everything (the sanitizers
// watch), also while other pages' strips wait on the workers.
TEST(JpegStrips, PagesDroppedWhileEncodingLeaveNothingRunning) {
  Window w;
  w.xRes = w.yRes = 300;
  w.pixelsPerLine = 1200;
  w.bytesPerLine = 3 * 1200;
  w.composition = kColour;
  w.feeder = 4;
  w.lineCount = 2 * 1600;
  w.compression = 3;
  w.compressArg = 2;
  JpegTables t;
  t.set = true;
  for (int i = 0; i < 64; ++i) t.luminance[i] = t.chrominance[i] = 4;
  PageOptions o;
  o.transferMode = 6;
  std::string why;
  for (int round = 0; round < 3; ++round) {
    std::vector<std::unique_ptr<ScanPage>> pages;
    for (std::uint32_t n = 1; n <= 6; ++n) {
      Sheet sheet;
      sheet.number = n;
      pages.push_back(std::make_unique<ScanPage>());
      ASSERT_TRUE(pages.back()->Build(w, sheet, o, t, &why)) << why;
    }
    // The last page is read; the others go unread, in no particular order.
    pages.erase(pages.begin() + 2);
    pages.erase(pages.begin());
    ASSERT_TRUE(pages.back()->Await(&why)) << why;
    EXPECT_GT(pages.back()->TotalBytes(), 0u);
  }
}

// An Exif block too long for one marker makes libjpeg give up while it writes that marker: the
// encode, whole or in strips, fails with the library's reason and leaks nothing (seen with leak
// detection on).
TEST(JpegStrips, ExifTooLongForItsMarkerFailsTheEncodeWithAReason) {
  JpegParams p = Params(3, 2, 64, 32, false);
  p.make = std::string(70000, 'M');
  std::string why;
  EXPECT_TRUE(EncodeJpeg(p, Busy(p), &why).empty());
  EXPECT_FALSE(why.empty());
  why.clear();
  EXPECT_TRUE(Joined(p, Busy(p), {0, 16}, &why).empty());
  EXPECT_FALSE(why.empty());
}

}  // namespace
}  // namespace enginesim::test
