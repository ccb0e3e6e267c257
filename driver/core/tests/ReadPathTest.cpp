// A scan through the built library's exports against the simulated engine: the boundary codes of
// each call, the image bytes (framed JPEG decoded with libjpeg, raw lines by their stamps), the
// Result document per block, and the engine commands of page ends, job ends and conditions.
#include "ReadPathFixture.h"
#include "platform/test/clock.h"
#include "testsupport/Text.h"

using namespace read_path_test;

namespace {

TEST_F(ReadPathTest, DuplexColourJpegJobOfThreePages) {
  Configure(u"Color", true, true, 100);
  ASSERT_EQ(error_.find(u"<ErrorCode>0<"), 0u + error_.find(u"<ErrorCode>")) << testsupport::Utf8(error_);
  LoadSheets(3);
  const std::vector<Block> blocks = Job(0x40000);
  ASSERT_FALSE(blocks.empty());
  for (const Block& b : blocks) ASSERT_EQ(b.result, 0u) << Log();
  ASSERT_EQ(blocks.back().boundary, 6u);

  // Per page: the front header, the back header, then data; boundary 2 once, then 3 (6 at the end).
  Bytes sides[2];
  int side = 0, page = 0, headers = 0;
  std::vector<DWORD> ends;
  std::vector<std::pair<int, int>> decoded;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const Block& b = blocks[i];
    const std::string s = Element(b.metadata, "Side");
    ASSERT_TRUE(s == "Front" || s == "Back") << i;
    side = s == "Back" ? 1 : 0;
    if (b.data.size() >= 2 && b.data[0] == 0xFF && b.data[1] == 0xD8) {
      ++headers;
      sides[side].clear();
    }
    sides[side].insert(sides[side].end(), b.data.begin(), b.data.end());
    EXPECT_EQ(Element(b.metadata, "Page"), std::to_string(page + 1)) << i;
    if (b.boundary == 2 || b.boundary == 3 || b.boundary == 6) {
      ends.push_back(b.boundary);
      const Bytes& file = sides[side];
      ASSERT_GE(file.size(), 4u);
      EXPECT_EQ(file[file.size() - 2], 0xFF);
      EXPECT_EQ(file[file.size() - 1], 0xD9);
      const auto stamp = DecodeSide(file);
      ASSERT_TRUE(stamp.has_value()) << "page " << page + 1 << " side " << side;
      decoded.emplace_back(static_cast<int>(stamp->sheet), static_cast<int>(stamp->side));
      EXPECT_EQ(static_cast<int>(stamp->side), side);
      if (b.boundary != 2) ++page;
    } else {
      EXPECT_EQ(b.boundary, 1u) << i;
    }
  }
  EXPECT_EQ(headers, 6);
  EXPECT_EQ(ends, (std::vector<DWORD>{2, 3, 2, 3, 2, 6}));
  ASSERT_EQ(decoded.size(), 6u);
  for (int p = 0; p < 3; ++p) {
    EXPECT_EQ(decoded[2 * p].first, p + 1);
    EXPECT_EQ(decoded[2 * p + 1].first, p + 1);
  }
}

// At 300 dpi the engine's page start must still answer within the reserve time-out while it
// produces the two colour JPEG sides.
TEST_F(ReadPathTest, DuplexColourJpegAt300DpiStartsInTime) {
  Configure(u"Color", true, true, 300);
  LoadSheets(2);
  const std::vector<Block> blocks = Job(0x40000);
  ASSERT_FALSE(blocks.empty());
  std::vector<DWORD> ends;
  Bytes sides[2];
  std::vector<std::pair<int, int>> decoded;
  for (const Block& b : blocks) {
    ASSERT_EQ(b.result, 0u) << Log();
    const int side = Element(b.metadata, "Side") == "Back" ? 1 : 0;
    if (b.data.size() >= 2 && b.data[0] == 0xFF && b.data[1] == 0xD8) sides[side].clear();
    sides[side].insert(sides[side].end(), b.data.begin(), b.data.end());
    if (b.boundary == 1) continue;
    ends.push_back(b.boundary);
    const auto stamp = DecodeSide(sides[side]);
    ASSERT_TRUE(stamp.has_value());
    decoded.emplace_back(static_cast<int>(stamp->sheet), static_cast<int>(stamp->side));
  }
  EXPECT_EQ(ends, (std::vector<DWORD>{2, 3, 2, 6}));
  EXPECT_EQ(decoded, (std::vector<std::pair<int, int>>{{1, 0}, {1, 1}, {2, 0}, {2, 1}}));
}

TEST_F(ReadPathTest, SimplexGrayRasterJobDeliversWholeStampedLines) {
  Configure(u"Gray", false, false, 100);
  LoadSheets(2);
  const std::vector<Block> blocks = Job(0x8000);
  ASSERT_FALSE(blocks.empty());
  std::uint32_t expectedLine = 0, sheet = 1;
  std::vector<DWORD> ends;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const Block& b = blocks[i];
    ASSERT_EQ(b.result, 0u) << i << Log();
    EXPECT_EQ(Element(b.metadata, "Side"), "Front");
    EXPECT_EQ(Element(b.metadata, "ScanMode"), "Simplex");
    const std::size_t bpl = std::stoul(Element(b.metadata, "BytesPerLine"));
    ASSERT_GT(bpl, 0u);
    ASSERT_EQ(b.data.size() % bpl, 0u) << "whole lines only: block " << i << " of " << b.data.size() << " bpl " << bpl
                                        << " boundary " << b.boundary << "\n" << testsupport::Utf8(b.metadata);
    EXPECT_EQ(std::stoul(Element(b.metadata, "NumberOfLines")), b.data.size() / bpl);
    for (std::size_t at = 0; at < b.data.size(); at += bpl) {
      const auto stamp = enginesim::ReadStamp(b.data.data() + at, bpl);
      ASSERT_TRUE(stamp.has_value()) << "block " << i << " line " << at / bpl;
      EXPECT_EQ(stamp->side, enginesim::Side::kFront);
      EXPECT_EQ(stamp->sheet, sheet);
      EXPECT_EQ(stamp->line, expectedLine++);
    }
    if (b.boundary != 1) {
      ends.push_back(b.boundary);
      ++sheet;
      expectedLine = 0;
    }
  }
  EXPECT_EQ(ends, (std::vector<DWORD>{3, 6}));
}

// With automatic size the engine answers the side's first line at the window's width and the rest
// at the width it found; the caller gets every line at the engine's width (the first one cut to
// it), whole and in order, and the side's end names that width and the engine's length.
TEST_F(ReadPathTest, AutomaticSizeRasterTakesTheEngineWidthAfterTheFirstLine) {
  Configure(u"Gray", false, false, 100);
  enginesim::Sheet sheet;
  const std::uint32_t crop = 400;
  sheet.cropBytesPerLine = crop;
  LoadSheets(1, sheet);
  const std::vector<Block> blocks = Job(0x8000);
  ASSERT_FALSE(blocks.empty());
  const std::optional<enginesim::Window> window = Engine().CurrentWindow();
  ASSERT_TRUE(window.has_value()) << Log();
  const std::uint32_t full = window->bytesPerLine, lines = window->LinesPerSide();
  ASSERT_GT(full, crop);
  Bytes side;
  for (const Block& b : blocks) {
    ASSERT_EQ(b.result, 0u) << Log();
    EXPECT_EQ(Element(b.metadata, "BytesPerLine"), std::to_string(crop));
    EXPECT_EQ(b.data.size() % crop, 0u);
    EXPECT_EQ(Element(b.metadata, "NumberOfLines"), std::to_string(b.data.size() / crop));
    side.insert(side.end(), b.data.begin(), b.data.end());
  }
  ASSERT_EQ(blocks.back().boundary, 6u);
  EXPECT_EQ(Element(blocks.back().metadata, "Crop"), "On");
  EXPECT_EQ(Element(blocks.back().metadata, "BytesPerLine"), std::to_string(crop));
  EXPECT_EQ(Element(blocks.back().metadata, "Length"), std::to_string(lines));
  ASSERT_EQ(side.size(), std::size_t{lines} * crop);
  for (std::uint32_t line = 0; line < lines; ++line) {
    const auto stamp = enginesim::ReadStamp(side.data() + std::size_t{line} * crop, crop);
    ASSERT_TRUE(stamp.has_value()) << "line " << line;
    EXPECT_EQ(stamp->line, line);
  }
}

// A condition the engine reports in the polls after a page's end is kept for the next call: the
// page ends cleanly, the following Read fails with it and ends the job. A double feed met at the
// readiness poll does not stop the preparation: the next sheet is still fed (and goes out with the
// job's end); a jam or a misfeed leaves it in the tray.
TEST_F(ReadPathTest, ConditionsAfterAPageEndAreReportedByTheNextRead) {
  struct Case {
    const char* name;
    enginesim::Deferred deferred;
    DWORD code;
    bool fed;  // the next sheet is fed
  } cases[] = {
      {"jam", enginesim::Deferred::kJam, 8, false},
      {"misfeed", enginesim::Deferred::kMisfeed, 78, false},
      {"jam by its sense key alone", enginesim::Deferred::kKey3, 2, false},
      {"double feed", enginesim::Deferred::kDoubleFeed, 10, true},
  };
  Configure(u"Gray", false, false, 100);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engine().ClearTray();
    Engine().SetUnit([](enginesim::UnitState& u) { u.jammed = false; });
    enginesim::Sheet first;
    first.deferred = c.deferred;
    Engine().LoadSheets({first, enginesim::Sheet{}});
    const std::uint64_t mark = Engine().Log().Mark();
    const std::vector<Block> blocks = Job(0x40000);
    ASSERT_GE(blocks.size(), 2u);
    const Block& pageEnd = blocks[blocks.size() - 2];
    EXPECT_EQ(pageEnd.result, 0u);
    EXPECT_EQ(pageEnd.boundary, 3u);
    EXPECT_EQ(blocks.back().result, c.code) << Log();
    EXPECT_EQ(blocks.back().boundary, 6u);
    EXPECT_TRUE(blocks.back().data.empty());
    int pages = 0;
    for (const enginesim::LogEvent& e : Engine().Log().Since(mark)) pages += e.text.find("page started") != std::string::npos;
    EXPECT_EQ(pages, c.fed ? 2 : 1);
    EXPECT_EQ(Engine().SheetsLeft(), c.fed ? 0u : 1u);
  }
}

// The engine takes its time to release a page (the sheet goes out) and a job: the driver waits for
// it with the long command time-out, so a slow release is no failure and the job goes on. The
// driver's time-outs run five times shorter here (the short one 2 s, the long one 12 s), and the
// release takes longer than the short one.
TEST_F(ReadPathTest, ASlowReleaseIsWaitedFor) {
  struct Case {
    const char* what;
    int mode;  // of the release (E7)
  } const cases[] = {{"page end", 0}, {"job end", 2}};
  struct Scale {
    const double before = test::GetTimeScale();
    Scale() { test::SetTimeScale(before * 0.2); }
    ~Scale() { test::SetTimeScale(before); }
  } const scale;
  Configure(u"Gray", false, false, 100);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoadSheets(2);
    enginesim::FaultRule slow;
    slow.opcode = 0xE7;
    slow.mode = c.mode;
    slow.action = enginesim::FaultAction::kDelay;
    slow.value = 3500;  // well above the short time-out, well below the long one (real time)
    slow.times = 0;
    const int id = Engine().Faults().Add(slow);
    const std::vector<Block> blocks = Job(0x40000);
    Engine().Faults().Remove(id);
    ASSERT_FALSE(blocks.empty());
    int pages = 0;
    for (const Block& b : blocks) {
      EXPECT_EQ(b.result, 0u) << Log();
      pages += b.boundary >= 3;
    }
    EXPECT_EQ(blocks.back().boundary, 6u);
    EXPECT_EQ(pages, 2);
    EXPECT_EQ(Engine().SheetsLeft(), 0u);
  }
}

TEST_F(ReadPathTest, EmptyFeederAtTheStartFailsWithNoDocumentAndSendsNoWindow) {
  const std::uint64_t mark = Engine().Log().Mark();
  const std::vector<Block> blocks = Job(0x40000);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].result, 7u);
  EXPECT_EQ(blocks[0].boundary, 6u);
  for (const enginesim::LogEvent& e : Engine().Log().Since(mark))
    EXPECT_FALSE(e.bytes.size() == 12 && e.bytes[0] == 0xE4) << "no window before the paper check";
  EXPECT_EQ(Releases(mark), (std::vector<int>{2})) << "only the job reservation is released";
}

// An engine command failed with a unit attention (a sense that names no error) still fails the
// Read: the job ends with an error, not as if it had succeeded. A failed preparation leaves the
// sheet in the feeder.
TEST_F(ReadPathTest, EngineCommandFailedWithoutAnErrorFailsTheRead) {
  const struct Case {
    const char* name;
    int opcode, mode, dataType;
    std::size_t sheetsLeft;
  } cases[] = {
      {"set window", 0xE4, -1, -1, 1},
      {"job reservation", 0xE6, 2, -1, 1},
      {"scan start", 0xE6, 0, -1, 1},
      {"image read", 0xA8, -1, 0, 0},
  };
  Configure(u"Gray", false, false, 100);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engine().ClearTray();
    LoadSheets(1);
    enginesim::FaultRule rule;
    rule.opcode = c.opcode;
    rule.mode = c.mode;
    rule.dataType = c.dataType;
    rule.action = enginesim::FaultAction::kSense;
    rule.sense = enginesim::Sense::Of(0x06, 0x28, 0x00);  // unit attention, maps to no error
    const int id = Engine().Faults().Add(rule);
    const std::vector<Block> blocks = Job(0x40000);
    Engine().Faults().Remove(id);
    ASSERT_EQ(blocks.size(), 1u) << Log();
    EXPECT_EQ(blocks[0].result, 1u) << Log();
    EXPECT_EQ(blocks[0].boundary, 6u);
    EXPECT_TRUE(blocks[0].data.empty());
    EXPECT_EQ(Engine().SheetsLeft(), c.sheetsLeft);
  }
}

TEST_F(ReadPathTest, BufferBelowOneLineIsRefusedBeforeASheetIsFed) {
  Configure(u"Gray", false, false, 100);
  LoadSheets(1);
  const std::uint64_t mark = Engine().Log().Mark();
  const std::vector<Block> blocks = Job(100);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].result, 0x8005u);
  EXPECT_EQ(blocks[0].boundary, 6u);
  EXPECT_TRUE(Engine().Log().Since(mark, "command").empty()) << "nothing reaches the engine\n" << Log();
  EXPECT_EQ(Engine().SheetsLeft(), 1u);
}

// Conditions on the second image read of a duplex colour JPEG job.
TEST_F(ReadPathTest, ConditionsMidJob) {
  struct Case {
    const char* name;
    enginesim::Sense sense;
    DWORD code;                // result of the failing Read; 0: the job goes on
    std::vector<int> releases;  // E7 modes from the failure on
    const char* description;    // of the error result, as a front end shows it
  } cases[] = {
      {"jam", enginesim::cond::Jam(), 8, {0, 2}, "An item is jammed in the scanner."},
      {"misfeed", enginesim::cond::Misfeed(), 78, {0, 2},
       "A misfeed has occurred. Please replace the page and try your scan again."},
      {"stop pressed", enginesim::cond::StopPressed(), 31, {1, 2, 2},
       "The scan has been canceled by the user or by an application command."},
  };
  Configure(u"Color", true, true, 100);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engine().ClearTray();
    LoadSheets(2);
    enginesim::FaultRule rule;
    rule.opcode = 0xA8;
    rule.dataType = 0;
    rule.nth = 2;
    rule.action = enginesim::FaultAction::kSense;
    rule.sense = c.sense;
    const int id = Engine().Faults().Add(rule);
    const std::uint64_t mark = Engine().Log().Mark();
    const std::vector<Block> blocks = Job(0x40000);
    Engine().Faults().Remove(id);
    ASSERT_FALSE(blocks.empty());
    EXPECT_EQ(blocks.back().result, c.code);
    EXPECT_EQ(blocks.back().boundary, 6u);
    EXPECT_EQ(Element(blocks.back().metadata, "ErrorCode"), std::to_string(c.code));
    EXPECT_EQ(Element(blocks.back().metadata, "Description"), c.description);
    EXPECT_EQ(Releases(mark), c.releases);
  }
}

TEST_F(ReadPathTest, DoubleFeedOnAReadContinuesAndIsReportedWithThePage) {
  Configure(u"Color", true, true, 100);
  LoadSheets(2);
  enginesim::FaultRule rule;
  rule.opcode = 0xA8;
  rule.dataType = 0;
  rule.nth = 2;
  rule.action = enginesim::FaultAction::kSense;
  rule.sense = enginesim::cond::DoubleFeed();
  Engine().Faults().Add(rule);
  const std::vector<Block> blocks = Job(0x40000);
  ASSERT_FALSE(blocks.empty());
  bool reported = false;
  for (const Block& b : blocks) {
    ASSERT_EQ(b.result, 0u) << Log();
    reported = reported || Element(b.metadata, "ErrorCode") == "70";
  }
  EXPECT_TRUE(reported) << "the double feed travels with the page's metadata";
  EXPECT_EQ(blocks.back().boundary, 6u);
}

TEST_F(ReadPathTest, CancelBetweenBlocksReleasesThePageAndEndsTheJob) {
  Configure(u"Color", true, true, 100);
  LoadSheets(2);
  std::vector<Block> first = Job(0x40000, 3);
  ASSERT_EQ(first.size(), 3u);
  for (const Block& b : first) ASSERT_EQ(b.result, 0u);
  const std::uint64_t mark = Engine().Log().Mark();
  EXPECT_TRUE(Run(LLD_CC_CANCEL_OPERATION));
  EXPECT_EQ(Releases(mark), (std::vector<int>{1, 2, 2}));
  // The next Read starts a new job on the sheet that is left.
  const std::vector<Block> next = Job(0x40000);
  ASSERT_FALSE(next.empty());
  EXPECT_EQ(next.back().result, 0u);
  EXPECT_EQ(next.back().boundary, 6u);
}

// An engine that frames its JPEG sides itself names its own make and model; the driver puts the
// host's texts in their place, over the old ones when they fit and appended when they do not.
class EngineFramedReadPathTest : public ReadPathTest,
                                 public testing::WithParamInterface<std::pair<const char*, const char*>> {
 protected:
  EngineFramedReadPathTest() {
    profile_.b96 |= 0x01;
    profile_.make = GetParam().first;
    profile_.model = GetParam().second;
  }
};

TEST_P(EngineFramedReadPathTest, EachSideCarriesTheHostsMakeAndModel) {
  Configure(u"Color", true, true, 100);
  LoadSheets(2);
  const std::vector<Block> blocks = Job(0x40000);
  ASSERT_FALSE(blocks.empty());
  Bytes sides[2];
  std::vector<std::pair<int, int>> decoded;
  for (const Block& b : blocks) {
    ASSERT_EQ(b.result, 0u) << Log();
    const int side = Element(b.metadata, "Side") == "Back" ? 1 : 0;
    if (b.data.size() >= 2 && b.data[0] == 0xFF && b.data[1] == 0xD8) sides[side].clear();
    sides[side].insert(sides[side].end(), b.data.begin(), b.data.end());
    if (b.boundary == 1) continue;
    EXPECT_EQ(ExifText(sides[side], 0x010F), "Zendrel");
    EXPECT_EQ(ExifText(sides[side], 0x0110), testsupport::Utf8(kFriendlyName));
    const auto stamp = DecodeSide(sides[side]);
    ASSERT_TRUE(stamp.has_value()) << "the rewritten file still decodes";
    decoded.emplace_back(static_cast<int>(stamp->sheet), static_cast<int>(stamp->side));
  }
  EXPECT_EQ(blocks.back().boundary, 6u);
  EXPECT_EQ(decoded, (std::vector<std::pair<int, int>>{{1, 0}, {1, 1}, {2, 0}, {2, 1}}));
}

// Engine texts longer than the host's (overwritten in place) and shorter (appended).
INSTANTIATE_TEST_SUITE_P(MakeAndModel, EngineFramedReadPathTest,
                         testing::Values(std::make_pair("Zendrel Imaging Group", "TT35 Duplex Document Scanner"),
                                         std::make_pair("Z", "T")));

// A two-sided raster window is one interleaved stream: chunks of 16 lines, front and back in turn,
// each block whole line pairs, every line of both sides in order, one image per page. A first block
// of an odd line count once left a single line that no block of pairs could take, and the job never
// ended.
TEST_F(ReadPathTest, DuplexRasterJobDeliversBothSidesInChunksPageByPage) {
  struct Case {
    const char16_t* stream;
    std::size_t buffer;
    std::size_t planes;  // colour lines hold red, green and blue runs, each starting with the stamp
  };
  for (const Case& c : {Case{u"Gray", 0x40000, 1}, Case{u"Color", 0x40000, 3}, Case{u"Gray", 0x8000, 1}}) {
    SCOPED_TRACE(testsupport::Utf8(c.stream) + " buffer " + std::to_string(c.buffer));
    Configure(c.stream, true, false, 100);
    LoadSheets(2);
    const std::vector<Block> blocks = Job(c.buffer, 400);
    ASSERT_FALSE(blocks.empty());
    const std::optional<enginesim::Window> window = Engine().CurrentWindow();
    ASSERT_TRUE(window.has_value()) << Log();
    const std::uint32_t linesPerSide = window->LinesPerSide();
    // The engine numbers sheets on from earlier cases.
    std::uint32_t sheet = 0, streamLine = 0;
    std::vector<DWORD> ends;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      const Block& b = blocks[i];
      ASSERT_EQ(b.result, 0u) << i << Log();
      ASSERT_FALSE(b.data.empty()) << "block " << i << " boundary " << b.boundary;
      EXPECT_EQ(Element(b.metadata, "ScanMode"), "Duplex");
      ASSERT_EQ(Element(b.metadata, "LinesPerSide"), "16");
      const std::size_t bpl = std::stoul(Element(b.metadata, "BytesPerLine"));
      ASSERT_GT(bpl, 0u);
      ASSERT_EQ(b.data.size() % (2 * bpl), 0u) << "block " << i << " of " << b.data.size();
      for (std::size_t at = 0; at < b.data.size(); at += bpl, ++streamLine) {
        const enginesim::Side side = (streamLine / 16) % 2 == 0 ? enginesim::Side::kFront : enginesim::Side::kBack;
        const std::uint32_t line = streamLine / 32 * 16 + streamLine % 16;
        for (std::size_t plane = 0; plane < c.planes; ++plane) {
          const auto stamp = enginesim::ReadStamp(b.data.data() + at + plane * bpl / c.planes, bpl / c.planes);
          ASSERT_TRUE(stamp.has_value()) << "block " << i << " stream line " << streamLine;
          if (sheet == 0) sheet = stamp->sheet;
          EXPECT_EQ(stamp->sheet, sheet);
          EXPECT_EQ(stamp->side, side) << "stream line " << streamLine;
          ASSERT_EQ(stamp->line, line) << "stream line " << streamLine;
        }
      }
      if (b.boundary != 1) {
        ends.push_back(b.boundary);
        EXPECT_EQ(streamLine, 2 * linesPerSide) << "sheet " << sheet;
        ++sheet;
        streamLine = 0;
      }
    }
    EXPECT_EQ(ends, (std::vector<DWORD>{3, 6}));
  }
}

}  // namespace

namespace {

// A cancel at any moment of a job ends that job: the sheet under way is ejected, and the next job
// starts on the next sheet with a fresh page, every side with its own header and whole. `reads`:
// the reads before the cancel (0: before the first byte; 1: the front's driver-written header only;
// 2: both headers; 3: into the front's data); -1: right after the first page ended.
class CancelMomentReadPathTest : public ReadPathTest, public testing::WithParamInterface<int> {};

TEST_P(CancelMomentReadPathTest, TheNextJobIsWholeFromTheNextSheetOn) {
  Configure(u"Color", true, true, 100);
  LoadSheets(3);
  const int reads = GetParam();
  std::vector<Block> first;
  if (reads < 0) {
    while (first.empty() || first.back().boundary < 3) {
      const std::vector<Block> one = Job(0x40000, 1);
      ASSERT_EQ(one.size(), 1u);
      ASSERT_EQ(one[0].result, 0u) << Log();
      first.push_back(one[0]);
    }
  } else if (reads > 0) {
    first = Job(0x40000, static_cast<std::size_t>(reads));
    ASSERT_EQ(first.size(), static_cast<std::size_t>(reads));
  }
  for (const Block& b : first) ASSERT_EQ(b.result, 0u) << Log();
  // The sheet in the scanner when the cancel came is gone with it.
  const std::size_t left = Engine().SheetsLeft();
  EXPECT_TRUE(Run(LLD_CC_CANCEL_OPERATION)) << testsupport::Utf8(error_);
  const std::uint32_t firstSheet = 4 - static_cast<std::uint32_t>(left);

  const std::vector<Block> next = Job(0x40000);
  ASSERT_FALSE(next.empty());
  ASSERT_EQ(next.back().result, 0u) << Log();
  EXPECT_EQ(next.back().boundary, 6u);
  Bytes sides[2];
  bool started[2] = {false, false};
  std::vector<std::pair<int, int>> decoded;
  for (const Block& b : next) {
    const int side = Element(b.metadata, "Side") == "Back" ? 1 : 0;
    if (!started[side]) {
      ASSERT_TRUE(b.data.size() >= 2 && b.data[0] == 0xFF && b.data[1] == 0xD8)
          << "side " << side << " of the next job starts without its header";
      started[side] = true;
    }
    sides[side].insert(sides[side].end(), b.data.begin(), b.data.end());
    if (b.boundary == 1) continue;
    const auto stamp = DecodeSide(sides[side]);
    ASSERT_TRUE(stamp.has_value()) << "side " << side << " after " << decoded.size() << " sides";
    decoded.emplace_back(static_cast<int>(stamp->sheet), static_cast<int>(stamp->side));
    sides[side].clear();
    started[side] = false;
  }
  std::vector<std::pair<int, int>> expected;
  for (std::uint32_t sheet = firstSheet; sheet <= 3; ++sheet) {
    expected.emplace_back(static_cast<int>(sheet), 0);
    expected.emplace_back(static_cast<int>(sheet), 1);
  }
  EXPECT_EQ(decoded, expected);
  EXPECT_EQ(Engine().SheetsLeft(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Moments, CancelMomentReadPathTest, testing::Values(0, 1, 2, 3, -1),
                         [](const testing::TestParamInfo<int>& info) {
                           switch (info.param) {
                             case 0: return std::string("BeforeTheFirstByte");
                             case 1: return std::string("AfterTheFrontHeader");
                             case 2: return std::string("AfterBothHeaders");
                             case 3: return std::string("MidSide");
                             default: return std::string("BetweenSheets");
                           }
                         });

}  // namespace
