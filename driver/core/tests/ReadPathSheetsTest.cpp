// Every sheet the engine feeds reaches the caller whole, or the job fails with an error: raw jobs of
// several sheets in each transfer mode the engine may report, two jobs in one session, data-in
// phases that deliver less than asked, and buffers too small for a page's first block.
#include <map>

#include "ReadPathFixture.h"
#include "platform/test/usb.h"
#include "testsupport/Text.h"

using namespace read_path_test;

namespace {

// One raw line as the caller received it: the engine's stamp and the side its block's metadata named.
struct StampedLine {
  enginesim::Stamp stamp;
  bool stamped = false;
  std::string metaSide;  // "Front", "Back" or "Both"
};

class ReadPathSheetsTest : public ReadPathTest {
 protected:
  // Every line of the successful blocks of a raw job. Colour lines hold three runs; the first
  // run's stamp names the line.
  static std::vector<StampedLine> RawLines(const std::vector<Block>& blocks) {
    std::vector<StampedLine> lines;
    for (const Block& b : blocks) {
      if (b.result != 0) break;
      const std::size_t bpl = std::stoul("0" + Element(b.metadata, "BytesPerLine"));
      const std::size_t planes = Element(b.metadata, "BitsPerPixel") == "24" ? 3 : 1;
      if (bpl == 0) continue;
      EXPECT_EQ(b.data.size() % bpl, 0u) << "whole lines only: " << b.data.size() << " bytes, boundary " << b.boundary;
      for (std::size_t at = 0; at + bpl <= b.data.size(); at += bpl) {
        StampedLine l;
        const auto stamp = enginesim::ReadStamp(b.data.data() + at, bpl / planes);
        l.stamped = stamp.has_value();
        if (stamp) l.stamp = *stamp;
        l.metaSide = Element(b.metadata, "Side");
        lines.push_back(l);
      }
    }
    return lines;
  }
  static std::uint32_t FirstSheet(const std::vector<Block>& blocks) {
    const std::vector<StampedLine> lines = RawLines(blocks);
    return lines.empty() ? 0 : lines.front().stamp.sheet;
  }

  static std::string Summary(const std::vector<Block>& blocks) {
    std::string out;
    for (const Block& b : blocks) {
      const std::size_t bpl = std::stoul("0" + Element(b.metadata, "BytesPerLine"));
      out += Element(b.metadata, "Side") + " " + std::to_string(b.data.size()) + " b" + std::to_string(b.boundary) +
             " r" + std::to_string(b.result);
      if (bpl != 0 && b.data.size() >= bpl) {
        const auto st = enginesim::ReadStamp(b.data.data(), bpl);
        if (st) out += " [" + std::to_string(st->sheet) + (st->side == enginesim::Side::kBack ? "B" : "F") + std::to_string(st->line) + "]";
      }
      out += "\n";
    }
    return out;
  }

  // The sheets the engine started a page for since `mark`.
  int PagesStarted(std::uint64_t mark) {
    int n = 0;
    for (const enginesim::LogEvent& e : Engine().Log().Since(mark))
      if (e.text.find("page started") != std::string::npos) ++n;
    return n;
  }

  // Checks a raw job of `sheets` sheets: every side of every sheet, every line in order with no
  // gap, as many images as sides, no sheet started that was not delivered.
  void ExpectWholeRawJob(const std::vector<Block>& blocks, int sheets, bool duplex, std::uint32_t firstSheet,
                         std::uint64_t mark) {
    ASSERT_FALSE(blocks.empty());
    for (std::size_t i = 0; i < blocks.size(); ++i) ASSERT_EQ(blocks[i].result, 0u) << "block " << i << "\n" << Log();
    EXPECT_EQ(blocks.back().boundary, 6u);
    const std::optional<enginesim::Window> window = Engine().CurrentWindow();
    ASSERT_TRUE(window.has_value());
    const std::uint32_t lines = window->LinesPerSide();
    // Per sheet and side, the lines in the order they came.
    std::map<std::pair<std::uint32_t, int>, std::vector<std::uint32_t>> got;
    std::vector<DWORD> ends;
    for (const Block& b : blocks)
      if (b.boundary != 1) ends.push_back(b.boundary);
    for (const StampedLine& l : RawLines(blocks)) {
      ASSERT_TRUE(l.stamped) << "a line without the engine's stamp\n" << Summary(blocks);
      const int side = l.stamp.side == enginesim::Side::kBack ? 1 : 0;
      if (l.metaSide != "Both") {
        ASSERT_EQ(side, l.metaSide == "Back" ? 1 : 0) << "sheet " << l.stamp.sheet << "\n" << Summary(blocks);
      }
      got[{l.stamp.sheet, side}].push_back(l.stamp.line);
    }
    const int sides = duplex ? 2 : 1;
    EXPECT_EQ(got.size(), static_cast<std::size_t>(sheets * sides)) << "sheets times sides";
    for (int sheet = 0; sheet < sheets; ++sheet)
      for (int side = 0; side < sides; ++side) {
        const auto it = got.find({firstSheet + sheet, side});
        ASSERT_NE(it, got.end()) << "sheet " << firstSheet + sheet << " side " << side << " missing";
        ASSERT_EQ(it->second.size(), lines) << "sheet " << firstSheet + sheet << " side " << side;
        for (std::uint32_t l = 0; l < lines; ++l) ASSERT_EQ(it->second[l], l) << "sheet " << firstSheet + sheet;
      }
    EXPECT_EQ(PagesStarted(mark), sheets) << "every sheet fed was read";
    EXPECT_EQ(Engine().SheetsLeft(), 0u);
    // A page end per sheet (the last one the job end); a side end between the sides of a page
    // that is not one interleaved image.
    const long pageEnds = std::count(ends.begin(), ends.end(), 3u) + std::count(ends.begin(), ends.end(), 6u);
    EXPECT_EQ(pageEnds, sheets);
    EXPECT_EQ(ends.back(), 6u);
  }
};

// Raw jobs of three sheets, one- and two-sided, in every transfer mode the engine may report:
// each page starts with counters of its own, so no page is read as already complete.
TEST_F(ReadPathSheetsTest, RawJobsOfThreeSheetsDeliverEverySideInEveryTransferMode) {
  for (const bool duplex : {false, true}) {
    for (int mode = 0; mode <= 7; ++mode) {
      // Modes 1, 2 and 4 leave a two-sided window's flags as they were: not a mode the driver
      // accepts for two sides.
      if (duplex && (mode == 1 || mode == 2 || mode == 4)) continue;
      SCOPED_TRACE((duplex ? "duplex mode " : "simplex mode ") + std::to_string(mode));
      Engine().SetTransferMode(mode, 16);
      // Fixed size: an automatic-size window is read with a one-line first block, covered below.
      Configure(u"Gray", duplex, false, 100, false);
      EXPECT_EQ(error_.find(u"<ErrorCode>0<"), error_.find(u"<ErrorCode>")) << testsupport::Utf8(error_);
      Engine().ClearTray();
      const std::uint64_t mark = Engine().Log().Mark();
      std::vector<enginesim::Sheet> sheets(3);
      Engine().LoadSheets(sheets);
      const std::vector<Block> blocks = Job(0x8000);
      // Sheet numbers go on over the engine's life: the first one of this load.
      ExpectWholeRawJob(blocks, 3, duplex, FirstSheet(blocks), mark);
      if (HasFatalFailure()) return;
    }
  }
}

// Colour lines and a buffer that takes several blocks per side, two-sided, in the alternating mode.
TEST_F(ReadPathSheetsTest, RawColourDuplexInAlternatingModesDeliversBothSides) {
  for (const int mode : {0, 7, 5, 6}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    Engine().SetTransferMode(mode, 16);
    Configure(u"Color", true, false, 100, false);
    Engine().ClearTray();
    const std::uint64_t mark = Engine().Log().Mark();
    LoadSheets(3);
    const std::vector<Block> blocks = Job(0x10000);
    ExpectWholeRawJob(blocks, 3, true, FirstSheet(blocks), mark);
    if (HasFatalFailure()) return;
  }
}

// Engine answers to an image read in the middle of a side that do not match what was asked: each
// gives a failed Read or the bytes that truly arrived, never a block with bytes the buffer held
// before; the next job then delivers every sheet.
TEST_F(ReadPathSheetsTest, DataPhasesOfAnyLengthStatusOrSenseDeliverOnlyWhatArrived) {
  struct Case {
    const char* name;
    std::optional<std::uint32_t> shortData;  // bytes of the data-in phase
    std::optional<enginesim::Sense> sense;   // a check condition with this sense
    bool fails;                              // the job must fail (else: may go on)
  };
  auto endOfSide = [](std::uint8_t ascq, std::uint32_t info) {
    enginesim::Sense s;
    s.key = 0x20;
    s.asc = 0x80;
    s.ascq = ascq;
    s.info = info;
    return s;
  };
  const Case cases[] = {
      {"100 bytes, good status", 100u, std::nullopt, true},
      {"no bytes, good status", 0u, std::nullopt, true},
      {"two lines, end of side naming the whole block", 2 * 952u, endOfSide(0x04, 0x8000), false},
      {"100 bytes, chunk end naming the whole block", 100u, endOfSide(0x22, 0x8000), false},
      {"whole block, end of side naming more than asked", std::nullopt, endOfSide(0x04, 0xFFFFFFF0u), false},
      {"100 bytes, blank end", 100u, endOfSide(0x21, 0x8000), false},
  };
  Configure(u"Gray", false, false, 100, false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engine().ClearTray();
    LoadSheets(2);
    std::vector<int> ids;
    if (c.shortData) {
      enginesim::FaultRule rule;
      rule.opcode = 0xA8;
      rule.dataType = 0;
      rule.nth = 3;
      rule.phase = enginesim::Phase::kData;
      rule.action = enginesim::FaultAction::kShortData;
      rule.value = *c.shortData;
      ids.push_back(Engine().Faults().Add(rule));
    }
    if (c.sense) {
      enginesim::FaultRule rule;
      rule.opcode = 0xA8;
      rule.dataType = 0;
      rule.nth = 3;
      rule.action = enginesim::FaultAction::kSense;
      rule.sense = *c.sense;
      ids.push_back(Engine().Faults().Add(rule));
    }
    const std::vector<Block> blocks = Job(0x8000);
    for (int id : ids) Engine().Faults().Remove(id);
    ASSERT_FALSE(blocks.empty());
    const bool failed = blocks.back().result != 0;
    if (c.fails) {
      EXPECT_TRUE(failed) << "a short block is no success\n" << Summary(blocks);
      EXPECT_EQ(blocks.back().boundary, 6u);
      EXPECT_TRUE(blocks.back().data.empty());
      EXPECT_FALSE(Element(blocks.back().metadata, "Description").empty()) << testsupport::Utf8(blocks.back().metadata);
    }
    // Every line handed out carries its stamp, each side's lines in order from its first.
    std::map<std::pair<std::uint32_t, int>, std::uint32_t> next;
    for (const StampedLine& l : RawLines(blocks)) {
      ASSERT_TRUE(l.stamped) << "a line the engine never sent\n" << Summary(blocks);
      std::uint32_t& expected = next[{l.stamp.sheet, l.stamp.side == enginesim::Side::kBack}];
      EXPECT_EQ(l.stamp.line, expected) << "sheet " << l.stamp.sheet;
      expected = l.stamp.line + 1;
    }
    // The unit is left ready: the next job reads every sheet whole.
    Engine().ClearTray();
    const std::uint64_t mark = Engine().Log().Mark();
    LoadSheets(2);
    const std::vector<Block> again = Job(0x8000);
    ExpectWholeRawJob(again, 2, false, FirstSheet(again), mark);
  }
}

// A buffer that cannot take a page's first block is refused before a sheet is fed for it; a
// bigger buffer then reads every sheet.
TEST_F(ReadPathSheetsTest, BufferTooSmallForTheFirstBlockFeedsNoSheet) {
  struct Case {
    const char* name;
    bool jpeg;
    std::size_t buffer;
    DWORD code;
  };
  const Case cases[] = {
      {"raw, one byte", false, 1, 0x8005},
      {"raw, below a line pair", false, 952, 0x8005},
      {"JPEG, below the header", true, 300, 0x8002},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Configure(u"Gray", true, c.jpeg, 100, false);
    Engine().ClearTray();
    LoadSheets(2);
    const std::uint64_t mark = Engine().Log().Mark();
    const std::vector<Block> refused = Job(c.buffer);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].result, c.code);
    EXPECT_TRUE(refused[0].data.empty());
    EXPECT_EQ(PagesStarted(mark), 0) << Log();
    EXPECT_EQ(Engine().SheetsLeft(), 2u);
    const std::vector<Block> blocks = Job(0x40000);
    ASSERT_FALSE(blocks.empty());
    for (const Block& b : blocks) ASSERT_EQ(b.result, 0u) << Log();
    EXPECT_EQ(PagesStarted(mark), 2);
    EXPECT_EQ(std::count_if(blocks.begin(), blocks.end(), [](const Block& b) { return b.boundary >= 3; }), 2);
    EXPECT_EQ(Engine().SheetsLeft(), 0u);
  }
}

// After a page's end the next page is already started: a call whose buffer cannot take its first
// block leaves it for the next call, which reads it.
TEST_F(ReadPathSheetsTest, BufferTooSmallAfterAPageEndKeepsTheNextPage) {
  Configure(u"Gray", false, false, 100, false);
  LoadSheets(3);
  const std::uint64_t mark = Engine().Log().Mark();
  std::vector<Block> blocks;
  bool tried = false;
  for (int i = 0; i < 400; ++i) {
    std::vector<Block> one = Job(0x8000, 1);
    ASSERT_EQ(one.size(), 1u);
    ASSERT_EQ(one[0].result, 0u) << Log();
    blocks.push_back(one[0]);
    if (one[0].boundary == 3 && !tried) {
      tried = true;
      const std::vector<Block> small = Job(1, 1);
      ASSERT_EQ(small.size(), 1u);
      EXPECT_EQ(small[0].result, 0x8005u);
      EXPECT_TRUE(small[0].data.empty());
    }
    if (one[0].boundary == 6) break;
  }
  EXPECT_TRUE(tried);
  ExpectWholeRawJob(blocks, 3, false, FirstSheet(blocks), mark);
}

// Two jobs in one driver session: the second delivers its sheets as the first did, with the same
// metadata but for the page counter, which goes on.
TEST_F(ReadPathSheetsTest, TwoJobsInARowDeliverAlike) {
  struct Case {
    const char16_t* stream;
    bool duplex, jpeg;
    int mode;  // -1: the engine's default
  };
  for (const Case& c : {Case{u"Gray", false, false, 0}, Case{u"Gray", true, false, 0}, Case{u"Gray", true, false, 3},
                        Case{u"Color", true, true, -1}, Case{u"Color", false, true, -1}}) {
    SCOPED_TRACE(testsupport::Utf8(c.stream) + (c.duplex ? " duplex" : " simplex") + (c.jpeg ? " JPEG" : " raw") + " mode " +
                 std::to_string(c.mode));
    Engine().SetTransferMode(c.mode, 16);
    Configure(c.stream, c.duplex, c.jpeg, 100, false);
    std::vector<Block> jobs[2];
    std::uint32_t firstSheet[2] = {};
    for (int j = 0; j < 2; ++j) {
      Engine().ClearTray();
      const std::uint64_t mark = Engine().Log().Mark();
      LoadSheets(2);
      jobs[j] = Job(0x40000);
      if (!c.jpeg) {
        firstSheet[j] = FirstSheet(jobs[j]);
        ExpectWholeRawJob(jobs[j], 2, c.duplex, firstSheet[j], mark);
      } else {
        for (const Block& b : jobs[j]) ASSERT_EQ(b.result, 0u) << Log();
      }
    }
    ASSERT_EQ(jobs[1].size(), jobs[0].size());
    for (std::size_t i = 0; i < jobs[0].size(); ++i) {
      const Block &a = jobs[0][i], &b = jobs[1][i];
      EXPECT_EQ(b.boundary, a.boundary) << i;
      // Page goes on over the session; the rest is the first job's (JPEG sizes follow the content).
      const std::uint32_t page = std::stoul(Element(a.metadata, "Page"));
      EXPECT_EQ(Element(b.metadata, "Page"), std::to_string(page + 2)) << i;
      if (!c.jpeg) {
        EXPECT_EQ(b.data.size(), a.data.size()) << i;
        std::u16string same = a.metadata;
        const std::u16string from = u"<Page>" + testsupport::Utf16(std::to_string(page)) + u"</Page>";
        const std::u16string to = u"<Page>" + testsupport::Utf16(std::to_string(page + 2)) + u"</Page>";
        ASSERT_NE(same.find(from), std::u16string::npos);
        same.replace(same.find(from), from.size(), to);
        EXPECT_EQ(testsupport::Utf8(b.metadata), testsupport::Utf8(same)) << "block " << i;
      } else {
        for (const char* e : {"Side", "ScanMode", "ImageFromTheStream", "Width", "Length", "Compression", "BytesPerLine",
                              "ImageSource", "Stream", "LineOffset", "JPG_MCU"})
          EXPECT_EQ(Element(b.metadata, e), Element(a.metadata, e)) << e << " of block " << i;
      }
      EXPECT_EQ(Element(b.metadata, "Image"), "1");
    }
    EXPECT_EQ(Element(jobs[0].front().metadata, "ImageFromTheStream"), "1");
  }
}

// An engine that frames its JPEG sides itself needs a first block of at least 1536 bytes: a smaller
// buffer answers 77, at the job's start before a sheet is fed and after a page end with the next
// page kept; a bigger buffer then reads every sheet.
class EngineFramedSheetsTest : public ReadPathSheetsTest {
 protected:
  EngineFramedSheetsTest() { profile_.b96 |= 0x01; }
};

TEST_F(EngineFramedSheetsTest, BufferBelowTheFirstBlockAnswers77AndFeedsNoSheet) {
  Configure(u"Color", true, true, 100, false);
  LoadSheets(2);
  const std::uint64_t mark = Engine().Log().Mark();
  const std::vector<Block> refused = Job(1537);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].result, 77u);
  EXPECT_TRUE(refused[0].data.empty());
  EXPECT_EQ(PagesStarted(mark), 0) << Log();
  EXPECT_EQ(Engine().SheetsLeft(), 2u);
  std::vector<Block> blocks;
  int refusals = 0;
  for (int i = 0; i < 200; ++i) {
    std::vector<Block> one = Job(0x40000, 1);
    ASSERT_EQ(one.size(), 1u);
    ASSERT_EQ(one[0].result, 0u) << Log();
    blocks.push_back(one[0]);
    if (one[0].boundary == 3 && refusals == 0) {
      const std::vector<Block> small = Job(1537, 1);
      ASSERT_EQ(small.size(), 1u);
      EXPECT_EQ(small[0].result, 77u);
      ++refusals;
    }
    if (one[0].boundary == 6) break;
  }
  EXPECT_EQ(refusals, 1);
  EXPECT_EQ(blocks.back().boundary, 6u);
  EXPECT_EQ(std::count_if(blocks.begin(), blocks.end(), [](const Block& b) { return b.boundary >= 3; }), 2);
  EXPECT_EQ(PagesStarted(mark), 2);
  EXPECT_EQ(Engine().SheetsLeft(), 0u);
  // Four sides, each a whole file of its sheet.
  int files = 0;
  Bytes side[2];
  for (const Block& b : blocks) {
    const int s = Element(b.metadata, "Side") == "Back" ? 1 : 0;
    side[s].insert(side[s].end(), b.data.begin(), b.data.end());
    if (b.boundary == 1) continue;
    const auto stamp = DecodeSide(side[s]);
    EXPECT_TRUE(stamp.has_value());
    side[s].clear();
    ++files;
  }
  EXPECT_EQ(files, 4);
}

// Automatic size: the engine finds each side's width after its first line; every block the caller
// gets holds whole lines of that width, every line of every side in order, in the transfer modes
// with sides of their own.
TEST_F(ReadPathSheetsTest, AutomaticSizeSidesAreWholeLinesOfTheEngineWidth) {
  struct Case {
    const char16_t* stream;
    bool duplex;
    int mode;
    std::uint32_t crop;
  };
  for (const Case& c : {Case{u"Gray", false, 0, 600}, Case{u"Color", false, 0, 1800}, Case{u"Gray", true, 0, 600},
                        Case{u"Gray", true, 7, 500}, Case{u"Color", true, 5, 1500}, Case{u"Gray", true, 6, 600}}) {
    SCOPED_TRACE(testsupport::Utf8(c.stream) + (c.duplex ? " duplex mode " : " simplex mode ") + std::to_string(c.mode));
    Engine().SetTransferMode(c.mode, 16);
    Configure(c.stream, c.duplex, false, 100);
    Engine().ClearTray();
    enginesim::Sheet sheet;
    sheet.cropBytesPerLine = c.crop;
    const std::uint64_t mark = Engine().Log().Mark();
    LoadSheets(2, sheet);
    const std::vector<Block> blocks = Job(0x10000);
    for (const Block& b : blocks) {
      if (b.result != 0) break;
      EXPECT_EQ(Element(b.metadata, "BytesPerLine"), std::to_string(c.crop)) << Summary(blocks);
      EXPECT_EQ(Element(b.metadata, "Crop"), "On");
    }
    ExpectWholeRawJob(blocks, 2, c.duplex, FirstSheet(blocks), mark);
    if (HasFatalFailure()) {
      // The engine's image reads and senses, to see which side each read went to.
      for (const enginesim::LogEvent& e : Engine().Log().Since(mark))
        if (e.text.find("image") != std::string::npos || e.text.find("collect") != std::string::npos)
          ADD_FAILURE() << enginesim::CommandLog::Line(e);
      return;
    }
  }
}

// The platform's USB layer moves at most 100 bytes per transfer from the middle of a side on: the
// next Read fails with an error and hands out nothing; once the transfers are whole again, the
// next job reads every sheet.
TEST_F(ReadPathSheetsTest, ShortUsbTransfersMidSideFailTheJob) {
  Configure(u"Gray", false, false, 100, false);
  LoadSheets(2);
  const std::vector<Block> first = Job(0x8000, 2);
  ASSERT_EQ(first.size(), 2u);
  for (const Block& b : first) ASSERT_EQ(b.result, 0u) << Log();
  platform::test::UsbFault fault;
  fault.device = path_;
  fault.operation = platform::test::UsbOperation::kRead;
  fault.mode = platform::test::UsbFaultMode::kShort;
  fault.bytes = 100;
  fault.count = -1;
  platform::test::InjectUsbFault(fault);
  const std::vector<Block> failed = Job(0x8000, 1);
  platform::test::ClearUsbFaults();
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_NE(failed[0].result, 0u) << "a short block is no success";
  EXPECT_EQ(failed[0].boundary, 6u);
  EXPECT_TRUE(failed[0].data.empty());
  EXPECT_FALSE(Element(failed[0].metadata, "Description").empty()) << testsupport::Utf8(failed[0].metadata);
  Engine().ClearTray();
  const std::uint64_t mark = Engine().Log().Mark();
  LoadSheets(2);
  const std::vector<Block> again = Job(0x8000);
  ExpectWholeRawJob(again, 2, false, FirstSheet(again), mark);
}

}  // namespace
