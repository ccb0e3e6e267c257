// Double feeds with the "continue" action: detected on an image read (the page is cut where the
// engine stopped) and at a page end, on a middle and on the last sheet. Every side of every sheet
// reaches the caller, the double-fed page carries the condition, the job goes on to the next
// sheet and ends as a job end.
#include <map>

#include "ReadPathFixture.h"
#include "testsupport/Text.h"

using namespace read_path_test;

namespace {

// One image as the caller received it: the blocks of one side (or both, interleaved) of one page.
struct Image {
  std::string page, side;
  Bytes bytes;
  std::vector<std::u16string> metadata;
  DWORD boundary = 0;  // of the block that ended it
};

struct Case {
  const char* name;
  const char16_t* stream;
  bool duplex, jpeg;
  int mode;  // -1: the engine's default
  enginesim::DoubleFeed where;
  int sheet;  // 1-based, of 3
  std::int64_t at = 0;  // byte of the sheet the engine stops at (0: a default for the case)
};

class ReadPathDoubleFeedTest : public ReadPathTest {
 protected:
  ReadPathDoubleFeedTest() { ultrasonic_ = true; }

  // The images of a job, in the order their last blocks came.
  static std::vector<Image> Images(const std::vector<Block>& blocks) {
    std::vector<Image> done;
    std::map<std::pair<std::string, std::string>, Image> open;
    for (const Block& b : blocks) {
      if (b.result != 0) break;
      const std::string page = Element(b.metadata, "Page"), side = Element(b.metadata, "Side");
      Image& image = open[{page, side}];
      image.page = page;
      image.side = side;
      image.bytes.insert(image.bytes.end(), b.data.begin(), b.data.end());
      image.metadata.push_back(b.metadata);
      if (b.boundary != 1) {
        image.boundary = b.boundary;
        done.push_back(std::move(image));
        open.erase({page, side});
      }
    }
    EXPECT_TRUE(open.empty()) << "an image that never ended";
    return done;
  }

  // The lines of a raw image by their stamps: each in order from the side's first line.
  static void ExpectStampedInOrder(const Image& image, std::uint32_t sheet, std::uint32_t* lines) {
    const std::u16string& last = image.metadata.back();
    const std::size_t bpl = std::stoul("0" + Element(last, "BytesPerLine"));
    const std::size_t planes = Element(last, "BitsPerPixel") == "24" ? 3 : 1;
    ASSERT_GT(bpl, 0u);
    ASSERT_EQ(image.bytes.size() % bpl, 0u);
    std::map<int, std::uint32_t> next;
    for (std::size_t at = 0; at < image.bytes.size(); at += bpl) {
      const auto stamp = enginesim::ReadStamp(image.bytes.data() + at, bpl / planes);
      ASSERT_TRUE(stamp.has_value()) << "page " << image.page << " " << image.side << " line " << at / bpl;
      EXPECT_EQ(stamp->sheet, sheet);
      if (image.side != "Both") { EXPECT_EQ(stamp->side == enginesim::Side::kBack, image.side == "Back"); }
      std::uint32_t& n = next[stamp->side == enginesim::Side::kBack];
      ASSERT_EQ(stamp->line, n) << "page " << image.page << " " << image.side;
      ++n;
    }
    *lines = static_cast<std::uint32_t>(image.bytes.size() / bpl);
  }

  void RunCases(const std::vector<Case>& cases);
  void ExpectJob(const Case& c, const std::vector<Block>& blocks, const std::vector<Image>& images,
                 std::uint32_t firstSheet, int pagesStarted);

  int PagesStarted(std::uint64_t mark) {
    int n = 0;
    for (const enginesim::LogEvent& e : Engine().Log().Since(mark))
      if (e.text.find("page started") != std::string::npos) ++n;
    return n;
  }
};

// Every side of every sheet, the double-fed page's condition with its page only, real dimensions,
// JPEG sides closed by their end-of-image marker, no sheet fed unread, a job end as a job end.
void ReadPathDoubleFeedTest::ExpectJob(const Case& c, const std::vector<Block>& blocks, const std::vector<Image>& images,
                                       std::uint32_t firstSheet, int pagesStarted) {
  ASSERT_FALSE(blocks.empty());
  for (std::size_t i = 0; i < blocks.size(); ++i)
    ASSERT_EQ(blocks[i].result, 0u) << "block " << i << " " << testsupport::Utf8(blocks[i].metadata);
  EXPECT_EQ(blocks.back().boundary, 6u) << "the job ends as a job end";
  const int sides = c.duplex && !(c.mode == 3 && !c.jpeg) ? 2 : 1;
  std::string listing;
  for (const Block& b : blocks)
    listing += Element(b.metadata, "Page") + " " + Element(b.metadata, "Side") + " " + std::to_string(b.data.size()) +
               " b" + std::to_string(b.boundary) + " " + Element(b.metadata, "ErrorCode") + "\n";
  EXPECT_EQ(pagesStarted, 3) << "every sheet fed was read";
  std::vector<std::string> pages;
  std::map<std::string, int> perPage;
  for (const Image& image : images) {
    if (std::find(pages.begin(), pages.end(), image.page) == pages.end()) pages.push_back(image.page);
    ++perPage[image.page];
  }
  ASSERT_EQ(pages.size(), 3u) << listing;
  // Every side of every page ends, the double-fed one's too (with what was read of it).
  for (int p = 0; p < 3; ++p) EXPECT_EQ(perPage[pages[p]], sides) << listing;
  for (std::size_t i = 0; i < images.size(); ++i) {
    const Image& image = images[i];
    const int sheetIndex = static_cast<int>(std::find(pages.begin(), pages.end(), image.page) - pages.begin()) + 1;
    SCOPED_TRACE("page " + image.page + " " + image.side);
    const std::u16string& last = image.metadata.back();
    const bool fed = sheetIndex == c.sheet;
    // The condition travels with the page it concerns (its end; a side that ended before the
    // double feed was found cannot carry it), and only with it.
    if (!fed || image.boundary >= 3) { EXPECT_EQ(Element(last, "ErrorCode"), fed ? "70" : "") << testsupport::Utf8(last); }
    if (fed && image.boundary >= 3) { EXPECT_FALSE(Element(last, "Description").empty()); }
    if (image.bytes.empty()) {
      EXPECT_EQ(Element(last, "Length"), "0") << "a side the engine sent nothing of holds no lines";
      continue;
    }
    EXPECT_NE(Element(last, "Width"), "0") << testsupport::Utf8(last);
    // A JPEG side of the double-fed page that got no lines before the engine stopped is its
    // header and end marker, with no lines.
    const bool noLines = fed && c.jpeg && Element(last, "Length") == "0";
    if (!noLines) { EXPECT_NE(Element(last, "Length"), "0") << testsupport::Utf8(last); }
    if (c.jpeg) {
      ASSERT_GE(image.bytes.size(), 4u);
      EXPECT_EQ(image.bytes[0], 0xFF);
      EXPECT_EQ(image.bytes[1], 0xD8);
      EXPECT_EQ(image.bytes[image.bytes.size() - 2], 0xFF) << "every side ends with its end-of-image marker";
      EXPECT_EQ(image.bytes[image.bytes.size() - 1], 0xD9);
      const auto stamp = DecodeSide(image.bytes);
      if (!fed) {
        ASSERT_TRUE(stamp.has_value());
        EXPECT_EQ(stamp->sheet, firstSheet + sheetIndex - 1);
        EXPECT_EQ(stamp->side == enginesim::Side::kBack, image.side == "Back");
      }
    } else {
      std::uint32_t lines = 0;
      ExpectStampedInOrder(image, firstSheet + sheetIndex - 1, &lines);
      if (image.side != "Both") { EXPECT_EQ(Element(last, "Length"), std::to_string(lines)) << "the lines it holds"; }
    }
  }
  EXPECT_EQ(Engine().SheetsLeft(), 0u);
}

TEST_F(ReadPathDoubleFeedTest, EverySheetArrivesAndTheDoubleFedPageCarriesTheCondition) {
  using enginesim::DoubleFeed;
  const std::vector<Case> cases = {
      {"JPEG duplex, chunks, on a read, middle", u"Color", true, true, -1, DoubleFeed::kOnRead, 2},
      {"JPEG duplex, alternating, on a read, middle", u"Color", true, true, 0, DoubleFeed::kOnRead, 2},
      {"JPEG duplex, mode 7, on a read, last", u"Color", true, true, 7, DoubleFeed::kOnRead, 3},
      {"JPEG duplex, front then back, on a read, middle", u"Color", true, true, 5, DoubleFeed::kOnRead, 2},
      {"JPEG duplex, chunks, on a read, last", u"Gray", true, true, -1, DoubleFeed::kOnRead, 3},
      {"JPEG duplex, chunks, on the front's first read", u"Color", true, true, -1, DoubleFeed::kOnRead, 2, 5000},
      {"raw duplex, front then back, on the front's first read, last", u"Gray", true, false, 5, DoubleFeed::kOnRead,
       3, 5000},
      {"raw duplex, alternating, on the front's first read", u"Gray", true, false, 0, DoubleFeed::kOnRead, 2, 5000},
      {"JPEG simplex, on a read, middle", u"Color", false, true, -1, DoubleFeed::kOnRead, 2},
      {"raw duplex, alternating, on a read, middle", u"Gray", true, false, 0, DoubleFeed::kOnRead, 2},
      {"raw duplex, mode 7, on a read, last", u"Gray", true, false, 7, DoubleFeed::kOnRead, 3},
      {"raw duplex, front then back, on a read, middle", u"Gray", true, false, 5, DoubleFeed::kOnRead, 2},
      {"raw duplex, chunks, on a read, middle", u"Gray", true, false, 6, DoubleFeed::kOnRead, 2},
      {"raw duplex, interleaved, on a read, last", u"Gray", true, false, 3, DoubleFeed::kOnRead, 3},
      {"raw simplex, on a read, last", u"Gray", false, false, 0, DoubleFeed::kOnRead, 3},
      {"JPEG duplex, at the page end, middle", u"Color", true, true, -1, DoubleFeed::kAtPageEnd, 2},
      {"JPEG duplex, at the page end, last", u"Color", true, true, -1, DoubleFeed::kAtPageEnd, 3},
      {"raw simplex, at the page end, last", u"Gray", false, false, 0, DoubleFeed::kAtPageEnd, 3},
      {"raw duplex, at the page end, last", u"Gray", true, false, 0, DoubleFeed::kAtPageEnd, 3},
  };
  RunCases(cases);
}

void ReadPathDoubleFeedTest::RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engine().SetTransferMode(c.mode, 16);
    Configure(c.stream, c.duplex, c.jpeg, 100, false);
    Engine().ClearTray();
    std::vector<enginesim::Sheet> sheets(3);
    sheets[c.sheet - 1].doubleFeed = c.where;
    // Two-sided: after a block of each side in the alternating modes.
    sheets[c.sheet - 1].doubleFeedAt = c.at != 0 ? c.at : c.duplex ? 40000 : 5000;
    const std::uint64_t mark = Engine().Log().Mark();
    Engine().LoadSheets(sheets);
    const std::vector<Block> blocks = Job(0x4000);
    const std::vector<Image> images = Images(blocks);
    std::uint32_t firstSheet = 0;
    for (const enginesim::LogEvent& e : Engine().Log().Since(mark))
      if (firstSheet == 0 && e.text.find("page started: sheet ") != std::string::npos)
        firstSheet = static_cast<std::uint32_t>(std::stoul(e.text.substr(e.text.find("sheet ") + 6)));
    ExpectJob(c, blocks, images, firstSheet, PagesStarted(mark));
    if (HasFatalFailure()) {
      ADD_FAILURE() << Log();
      return;
    }
  }
}

// An engine that frames its JPEG sides itself: a side cut by the double feed gets the end-of-image
// marker the engine never sent; a whole side keeps its own.
class EngineFramedDoubleFeedTest : public ReadPathDoubleFeedTest {
 protected:
  EngineFramedDoubleFeedTest() { profile_.b96 |= 0x01; }
};

TEST_F(EngineFramedDoubleFeedTest, CutSidesEndWithTheirMarker) {
  using enginesim::DoubleFeed;
  RunCases({
      {"chunks, on a read, middle", u"Color", true, true, -1, DoubleFeed::kOnRead, 2},
      {"alternating, on a read, last", u"Color", true, true, 0, DoubleFeed::kOnRead, 3},
      {"simplex, on a read, middle", u"Gray", false, true, -1, DoubleFeed::kOnRead, 2},
      {"chunks, at the page end, last", u"Color", true, true, -1, DoubleFeed::kAtPageEnd, 3},
  });
}

}  // namespace
