// Jobs where a double feed, blank sides, automatic size and a transfer mode meet, read through the
// driver's exports: every side of every sheet arrives whole (or, on the page a double feed cut,
// with what was read and metadata that says so), JPEG sides decode cleanly at their metadata's
// size, the condition comes with the double-fed page only, and the next job is whole. The rows
// are a covering array of the dimensions: every pair of their values meets in some job.
#include <map>

#include "ReadPathFixture.h"
#include "testsupport/PairwiseCases.h"
#include "testsupport/Text.h"

using namespace read_path_test;

namespace {

enum class Transfer { kRaw0, kRaw3, kRaw5, kRaw6, kRaw7, kJpeg, kEngineFramedJpeg };
enum class Blank { kNone, kFront, kBack, kBoth };

struct Row {
  enginesim::DoubleFeed doubleFeed;
  Blank blank;
  bool blankOnDoubleFed;  // the blank sides are the double-fed sheet's (else the last sheet's)
  Transfer transfer;
  bool automatic;

  bool Jpeg() const { return transfer == Transfer::kJpeg || transfer == Transfer::kEngineFramedJpeg; }
  int Mode() const {
    constexpr int kModes[] = {0, 3, 5, 6, 7, -1, -1};
    return kModes[static_cast<int>(transfer)];
  }
  std::string Name() const {
    static const char* const kFeeds[] = {"no double feed", "double feed on a read", "double feed at the page end"};
    static const char* const kBlanks[] = {"no blank", "blank front", "blank back", "both blank"};
    static const char* const kTransfers[] = {"mode 0", "mode 3", "mode 5", "mode 6", "mode 7", "JPEG", "engine-framed JPEG"};
    return std::string(kFeeds[static_cast<int>(doubleFeed)]) + ", " + kBlanks[static_cast<int>(blank)] +
           (blankOnDoubleFed ? " on sheet 2" : " on sheet 3") + ", " + kTransfers[static_cast<int>(transfer)] + ", " +
           (automatic ? "automatic size" : "fixed size");
  }
};

std::vector<Row> Rows() {
  const enginesim::DoubleFeed feeds[] = {enginesim::DoubleFeed::kNone, enginesim::DoubleFeed::kAtPageEnd,
                                         enginesim::DoubleFeed::kOnRead};
  std::vector<Row> rows;
  for (const auto& r : testsupport::PairwiseRows({3, 4, 2, 7, 2}))
    rows.push_back({feeds[r[0]], static_cast<Blank>(r[1]), r[2] == 0, static_cast<Transfer>(r[3]), r[4] == 1});
  return rows;
}

constexpr int kSheets = 3, kDoubleFedSheet = 2;
constexpr std::uint32_t kAutomaticLines = 995;  // an automatic-size sheet: shorter than the window, no multiple of 16
constexpr std::uint32_t kRun = 16;               // lines of each side in turn in one stream of both

// One side as the caller received it.
struct Side {
  Bytes bytes;
  std::u16string last;  // the metadata of its last block
  DWORD boundary = 0;
  std::uint32_t lines = 0;  // raw: whole lines; JPEG: its metadata's Length
};

class ReadPathSheetMatrixTest : public ReadPathTest {
 protected:
  ReadPathSheetMatrixTest() { ultrasonic_ = true; }
  void RunRows(bool engineFramed);
  // `at`: the byte of the double-fed sheet the engine finds the double feed at.
  void RunRow(const Row& row, int dpi, std::int64_t at = 5000);
  void CheckJob(const Row& row, const std::vector<Block>& blocks, std::uint32_t firstSheet, int sheets, bool plain);
};

// The sides of a job by page and side (0 front, 1 back); one stream of both is split into its runs:
// 16 lines of each in turn, the last short pair half of each.
std::map<std::pair<int, int>, Side> Sides(const std::vector<Block>& blocks, std::string* listing) {
  std::map<std::pair<int, int>, Side> sides;
  std::map<int, Bytes> both;
  std::vector<std::string> pages;  // in the order they came: page 1, 2, ...
  for (const Block& b : blocks) {
    if (b.result != 0) break;
    const std::string number = Element(b.metadata, "Page");
    if (std::find(pages.begin(), pages.end(), number) == pages.end()) pages.push_back(number);
    const int page = static_cast<int>(std::find(pages.begin(), pages.end(), number) - pages.begin()) + 1;
    const std::string name = Element(b.metadata, "Side");
    *listing += std::to_string(page) + " " + name + " " + std::to_string(b.data.size()) + " b" +
                std::to_string(b.boundary) + " L" + Element(b.metadata, "Length") + " " +
                Element(b.metadata, "ErrorCode") + "\n";
    if (name == "Both") {
      both[page].insert(both[page].end(), b.data.begin(), b.data.end());
      if (b.boundary == 1) continue;
      const std::size_t bpl = std::stoul("0" + Element(b.metadata, "BytesPerLine"));
      const Bytes& stream = both[page];
      const std::size_t lines = bpl ? stream.size() / bpl : 0;
      for (std::size_t at = 0; at < lines;) {
        const std::size_t left = lines - at;
        const std::size_t front = left >= 2 * kRun ? kRun : left % 2 == 0 ? left / 2 : std::min<std::size_t>(kRun, left);
        const std::size_t back = std::min(left - front, std::size_t{kRun});
        for (int s = 0; s < 2; ++s) {
          Side& side = sides[{page, s}];
          const std::size_t from = (at + (s ? front : 0)) * bpl, n = (s ? back : front) * bpl;
          side.bytes.insert(side.bytes.end(), stream.begin() + static_cast<std::ptrdiff_t>(from),
                            stream.begin() + static_cast<std::ptrdiff_t>(from + n));
        }
        at += front + back;
      }
      for (int s = 0; s < 2; ++s) {
        Side& side = sides[{page, s}];
        side.last = b.metadata;
        side.boundary = b.boundary;
        side.lines = bpl ? static_cast<std::uint32_t>(side.bytes.size() / bpl) : 0;
      }
      continue;
    }
    Side& side = sides[{page, name == "Back" ? 1 : 0}];
    side.bytes.insert(side.bytes.end(), b.data.begin(), b.data.end());
    side.last = b.metadata;
    side.boundary = b.boundary;
  }
  return sides;
}

// A JPEG file with its frame's height set to `lines`, as a consumer writes it from the metadata.
Bytes WithFrameHeight(Bytes file, std::uint32_t lines) {
  for (std::size_t i = 2; i + 9 < file.size();) {
    if (file[i] != 0xFF) break;
    const BYTE marker = file[i + 1];
    if (marker == 0xC0 || marker == 0xC1) {
      file[i + 5] = static_cast<BYTE>(lines >> 8);
      file[i + 6] = static_cast<BYTE>(lines);
      break;
    }
    i += 2 + (std::size_t{file[i + 2]} << 8 | file[i + 3]);
  }
  return file;
}

void ReadPathSheetMatrixTest::CheckJob(const Row& row, const std::vector<Block>& blocks, std::uint32_t firstSheet,
                                       int sheets, bool plain) {
  ASSERT_FALSE(blocks.empty());
  std::string listing;
  const auto sides = Sides(blocks, &listing);
  SCOPED_TRACE(listing);
  for (const Block& b : blocks) ASSERT_EQ(b.result, 0u) << testsupport::Utf8(b.metadata);
  EXPECT_EQ(blocks.back().boundary, 6u) << "the job ends as a job end";
  const std::optional<enginesim::Window> window = Engine().CurrentWindow();
  ASSERT_TRUE(window.has_value());
  const std::uint32_t whole = row.automatic ? std::min(kAutomaticLines, window->LinesPerSide()) : window->LinesPerSide();
  EXPECT_EQ(sides.size(), static_cast<std::size_t>(2 * sheets)) << "both sides of every sheet end";
  for (int page = 1; page <= sheets; ++page)
    for (int s = 0; s < 2; ++s) {
      SCOPED_TRACE("page " + std::to_string(page) + (s ? " back" : " front"));
      const auto it = sides.find({page, s});
      ASSERT_NE(it, sides.end());
      const Side& side = it->second;
      const bool fed = !plain && row.doubleFeed != enginesim::DoubleFeed::kNone && page == kDoubleFedSheet;
      const bool cut = fed && row.doubleFeed == enginesim::DoubleFeed::kOnRead;
      const int blankSheet = row.blankOnDoubleFed ? kDoubleFedSheet : kSheets;
      const bool blank = !plain && page == blankSheet &&
                         (row.blank == Blank::kBoth || row.blank == (s ? Blank::kBack : Blank::kFront));
      const std::uint32_t sheet = firstSheet + static_cast<std::uint32_t>(page) - 1;
      // The condition comes with the page it concerns, once the page is known to carry it.
      if (!fed || side.boundary >= 3) { EXPECT_EQ(Element(side.last, "ErrorCode"), fed ? "70" : ""); }
      const std::string length = Element(side.last, "Length");
      if (row.Jpeg()) {
        const std::uint32_t lines = static_cast<std::uint32_t>(std::stoul("0" + length));
        if (!cut) { EXPECT_EQ(lines, whole); }
        // A side the scanner sent nothing of: no bytes, or the driver's header and end marker only.
        if (lines == 0 && cut) continue;
        ASSERT_GE(side.bytes.size(), 4u);
        EXPECT_EQ(side.bytes[side.bytes.size() - 2], 0xFF) << "every side ends with its end-of-image marker";
        EXPECT_EQ(side.bytes[side.bytes.size() - 1], 0xD9);
        const auto image = testsupport::DecodeJpeg(WithFrameHeight(side.bytes, lines), {.gray = true});
        ASSERT_TRUE(image.has_value());
        EXPECT_EQ(image->warnings, 0) << "decodes cleanly at the metadata's " << lines << " lines";
        EXPECT_EQ(image->height, lines);
        EXPECT_EQ(std::to_string(image->width), Element(side.last, "Width"));
        if (blank || image->height < 64) continue;
        const auto stamp = enginesim::ReadJpegBand(image->pixels.data(), image->width, image->height, 1);
        ASSERT_TRUE(stamp.has_value());
        EXPECT_EQ(stamp->sheet, sheet);
        EXPECT_EQ(stamp->side == enginesim::Side::kBack, s == 1);
        continue;
      }
      const std::size_t bpl = std::stoul("0" + Element(side.last, "BytesPerLine"));
      const std::size_t planes = Element(side.last, "BitsPerPixel") == "24" ? 3 : 1;
      ASSERT_GT(bpl, 0u);
      ASSERT_EQ(side.bytes.size() % bpl, 0u);
      const std::uint32_t lines = static_cast<std::uint32_t>(side.bytes.size() / bpl);
      if (cut) {
        EXPECT_LE(lines, whole);
      } else {
        EXPECT_EQ(lines, whole) << "a side carries exactly the sheet's lines";
      }
      if (Element(side.last, "Side") != "Both") { EXPECT_EQ(length, std::to_string(lines)) << "the lines it holds"; }
      for (std::uint32_t l = 0; l < lines; ++l) {
        const BYTE* line = side.bytes.data() + std::size_t{l} * bpl;
        if (blank) {
          ASSERT_EQ(std::count(line, line + bpl, 0xFF), static_cast<std::ptrdiff_t>(bpl)) << "line " << l;
          continue;
        }
        const auto stamp = enginesim::ReadStamp(line, bpl / planes);
        ASSERT_TRUE(stamp.has_value()) << "line " << l;
        ASSERT_EQ(stamp->sheet, sheet) << "line " << l;
        ASSERT_EQ(stamp->side == enginesim::Side::kBack, s == 1) << "line " << l;
        ASSERT_EQ(stamp->line, l);
      }
    }
}

void ReadPathSheetMatrixTest::RunRows(bool engineFramed) {
  int n = 0;
  for (const Row& row : Rows()) {
    if ((row.transfer == Transfer::kEngineFramedJpeg) != engineFramed) continue;
    SCOPED_TRACE("row " + std::to_string(n++) + ": " + row.Name());
    RunRow(row, 100);
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(n, 0);
}

void ReadPathSheetMatrixTest::RunRow(const Row& row, int dpi, std::int64_t at) {
  {
    Engine().SetTransferMode(row.Mode(), 16);
    const bool colour = row.Mode() == 0 || row.Mode() == 5 || row.transfer == Transfer::kJpeg;
    // Fixed size: letter at its length, whose sides are padded when the data ends early.
    Configure(colour ? u"Color" : u"Gray", true, row.Jpeg(), dpi, row.automatic, row.automatic ? -1 : 11000);
    Engine().ClearTray();
    std::vector<enginesim::Sheet> sheets(kSheets);
    for (int i = 0; i < kSheets; ++i) {
      enginesim::Sheet& sheet = sheets[static_cast<std::size_t>(i)];
      if (row.automatic) sheet.lengthLines = kAutomaticLines;
      if (i + 1 == kDoubleFedSheet) {
        sheet.doubleFeed = row.doubleFeed;
        sheet.doubleFeedAt = at;
      }
      if (i + 1 == (row.blankOnDoubleFed ? kDoubleFedSheet : kSheets)) {
        sheet.blankFront = row.blank == Blank::kFront || row.blank == Blank::kBoth;
        sheet.blankBack = row.blank == Blank::kBack || row.blank == Blank::kBoth;
      }
    }
    std::uint64_t mark = Engine().Log().Mark();
    Engine().LoadSheets(sheets);
    auto firstSheet = [&](std::uint64_t since) {
      for (const enginesim::LogEvent& e : Engine().Log().Since(since))
        if (e.text.find("page started: sheet ") != std::string::npos)
          return static_cast<std::uint32_t>(std::stoul(e.text.substr(e.text.find("sheet ") + 6)));
      return 0u;
    };
    std::vector<Block> blocks = Job(0x40000);
    CheckJob(row, blocks, firstSheet(mark), kSheets, false);
    EXPECT_EQ(Engine().SheetsLeft(), 0u);
    // The next job of the same session: plain sheets, whole.
    enginesim::Sheet plainSheet;
    plainSheet.lengthLines = row.automatic ? kAutomaticLines : 0;
    for (enginesim::Sheet& sheet : sheets) sheet = plainSheet;
    sheets.resize(2);
    mark = Engine().Log().Mark();
    Engine().LoadSheets(sheets);
    blocks = Job(0x40000);
    CheckJob(row, blocks, firstSheet(mark), 2, true);
  }
}

TEST_F(ReadPathSheetMatrixTest, EverySheetWholeWhereDoubleFeedsBlankSidesAndSizesMeet) { RunRows(false); }

// Sides longer than one block: a double feed on a read comes while much of the side is still to
// be sent; a raw side not sent at all is not padded to the letter length, a JPEG page (here in
// chunks that end inside a row of blocks) comes whole.
TEST_F(ReadPathSheetMatrixTest, ADoubleFeedOnAReadOfALongSide) {
  using enginesim::DoubleFeed;
  const Row rows[] = {
      {DoubleFeed::kOnRead, Blank::kFront, true, Transfer::kRaw0, false},
      {DoubleFeed::kOnRead, Blank::kNone, true, Transfer::kRaw3, false},
      {DoubleFeed::kOnRead, Blank::kFront, true, Transfer::kJpeg, false},
      {DoubleFeed::kOnRead, Blank::kNone, true, Transfer::kRaw3, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name());
    RunRow(row, 300);
  }
}

class EngineFramedSheetMatrixTest : public ReadPathSheetMatrixTest {
 protected:
  EngineFramedSheetMatrixTest() { profile_.b96 |= 0x01; }
};

TEST_F(EngineFramedSheetMatrixTest, EverySheetWholeWhereDoubleFeedsBlankSidesAndSizesMeet) { RunRows(true); }

TEST_F(EngineFramedSheetMatrixTest, ADoubleFeedOnAReadOfALongSide) {
  RunRow({enginesim::DoubleFeed::kOnRead, Blank::kFront, true, Transfer::kEngineFramedJpeg, false}, 600);
}

}  // namespace
