// The imprinter set-up of a driver object built in this program, against a simulated engine with
// an imprinter: which blocks go out in which order, their heads and fields, and the rendered strips
// decoded from what the engine received.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "CScannerLLD.h"
#include "platform/test/clock.h"
#include "testsupport/SimulatedScannerTest.h"

using namespace platform;

namespace {

struct Block {
  unsigned type;
  enginesim::Bytes data;
};

// A strip of 12-pixel rows, two bytes each, first pixel in the high bit.
struct Strip {
  std::vector<unsigned> rows;  // 12 bits per row, pixel 0 in bit 11
  bool At(std::size_t row, int x) const { return (rows[row] >> (11 - x)) & 1; }
  // The longest run of set pixels along a row, and down a column.
  int LongestAcross() const {
    int best = 0;
    for (unsigned r : rows)
      for (int x = 0, run = 0; x < 12; ++x) best = std::max(best, run = ((r >> (11 - x)) & 1) ? run + 1 : 0);
    return best;
  }
  int LongestDown() const {
    int best = 0;
    for (int x = 0; x < 12; ++x)
      for (std::size_t r = 0, run = 0; r < rows.size(); ++r)
        best = std::max(best, static_cast<int>(run = At(r, x) ? run + 1 : 0));
    return best;
  }
  std::size_t LitRows() const { return std::count_if(rows.begin(), rows.end(), [](unsigned r) { return r != 0; }); }
};

Strip Decode(const enginesim::Bytes& data, std::size_t from) {
  Strip s;
  for (std::size_t i = from; i + 1 < data.size(); i += 2) s.rows.push_back(unsigned{data[i]} << 4 | data[i + 1] >> 4);
  return s;
}

std::uint32_t Be32(const enginesim::Bytes& d, std::size_t at) { return enginesim::GetBe32(&d[at]); }

class ImprinterSetupTest : public testsupport::SimulatedScannerTest {
 protected:
  void SetUp() override {
    profile_.b97 |= 0x04;
    SimulatedScannerTest::SetUp();
    if (HasFatalFailure()) return;
    lld_ = std::make_unique<CScannerLLD>(path_);
    ASSERT_EQ(lld_->OpenScanner(), LLDERR_OK);
  }
  void TearDown() override {
    if (lld_) lld_->CloseScanner();
    lld_.reset();
    test::ResetWallClock();
    SimulatedScannerTest::TearDown();
  }

  ImprinterParameters& Params() { return lld_->GetSettingsObject()->m_Imprinter; }
  void Text(const std::u16string& text, LONG rotation) {
    ImprinterParameters& p = Params();
    p.m_bImprinterOn = true;
    p.m_strPrintText = text;
    p.m_lRotation = rotation;
  }
  // Runs the set-up and answers the imprinter blocks the engine received, in order.
  std::vector<Block> RunSetup() {
    const std::uint64_t mark = Engine().Log().Mark();
    lld_->SetupImprinter();
    std::vector<Block> blocks;
    bool expectData = false;
    for (const enginesim::LogEvent& e : Engine().Log().Since(mark)) {
      if (e.kind == "control" && e.bytes.size() == 12) {
        expectData = e.bytes[0] == 0xAA;
        if (expectData) blocks.push_back({static_cast<unsigned>(e.bytes[3] << 8 | e.bytes[4]), {}});
      } else if (e.kind == "data-out" && expectData) {
        blocks.back().data = e.bytes;
        expectData = false;
      }
    }
    for (const Block& b : blocks) EXPECT_EQ(Be32(b.data, 3), b.data.size()) << "block " << std::hex << b.type;
    return blocks;
  }
  static std::vector<unsigned> Types(const std::vector<Block>& blocks) {
    std::vector<unsigned> types;
    for (const Block& b : blocks) types.push_back(b.type);
    return types;
  }
  static const Block& Find(const std::vector<Block>& blocks, unsigned type) {
    for (const Block& b : blocks)
      if (b.type == type) return b;
    static const Block none{0, enginesim::Bytes(64, 0)};
    ADD_FAILURE() << "no block " << std::hex << type;
    return none;
  }

  std::unique_ptr<CScannerLLD> lld_;
};

TEST_F(ImprinterSetupTest, PlainTextStripFollowsTheRotation) {
  // An em dash is a long horizontal stroke: across the strip unrotated, down it when turned.
  struct Case {
    LONG rotation;
    bool sideways;
  } cases[] = {{0, false}, {180, false}, {90, true}, {270, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rotation);
    Text(u"\u2014", c.rotation);
    const std::vector<Block> blocks = RunSetup();
    EXPECT_EQ(Types(blocks), (std::vector<unsigned>{0x203, 0x206, 0x202}));
    EXPECT_EQ(Find(blocks, 0x203).data, (enginesim::Bytes{0, 0, 1, 0, 0, 0, 9, 0x01, 0}));

    const Block& text = Find(blocks, 0x206);
    EXPECT_EQ(enginesim::Bytes(text.data.begin() + 7, text.data.begin() + 11), (enginesim::Bytes{0, 0, 0, 0}));
    const Strip strip = Decode(text.data, 11);
    if (c.sideways) {
      EXPECT_GE(strip.LongestDown(), 8);
      EXPECT_LE(strip.LongestAcross(), 3);
    } else {
      EXPECT_GE(strip.LongestAcross(), 8);
      EXPECT_LE(strip.LongestDown(), 3);
    }

    // No counter: counter fields 0; positions from the top offset 0 and the text's length.
    const Block& parameters = Find(blocks, 0x202);
    ASSERT_EQ(parameters.data.size(), 39u);
    EXPECT_EQ(Be32(parameters.data, 7), 0u);
    EXPECT_EQ(Be32(parameters.data, 11), 0u);
    const std::uint32_t first = Be32(parameters.data, 15), second = Be32(parameters.data, 19),
                        third = Be32(parameters.data, 23);
    if (c.rotation == 90 || c.rotation == 180) {
      EXPECT_EQ(first, 0u);
      EXPECT_EQ(second, 0u);
      EXPECT_GT(third, 0u);
      EXPECT_EQ(third % 12, 0u) << "text rows at 100 per inch in 1/1200 inch";
    } else {
      EXPECT_EQ(third, 0u);
      EXPECT_EQ(second, 0u);
      EXPECT_GT(first, 0u);
      EXPECT_EQ(first % 12, 0u);
    }
    EXPECT_EQ(enginesim::Bytes(parameters.data.begin() + 27, parameters.data.end()), enginesim::Bytes(12, 0));
  }
}

TEST_F(ImprinterSetupTest, CounterDateAndTimeSendEveryBlock) {
  SYSTEMTIME local{};
  local.wYear = 2024;
  local.wMonth = 3;
  local.wDay = 7;
  local.wHour = 10;
  local.wMinute = 5;
  local.wSecond = 9;
  test::SetFixedLocalTime(local);
  Text(u"Batch", 270);
  ImprinterParameters& p = Params();
  p.m_bCounterPresent = true;
  p.m_bDatePresent = true;
  p.m_bTimePresent = true;
  p.m_strDateSeparator = u"/";
  p.m_strTimeSeparator = u":";
  p.m_byDateTimeFormat = 5;
  p.m_byCounterDigits = 4;
  p.m_llCounterStart = 0x100000007LL;
  p.m_fTopOffset = 0.5f;
  p.m_bPages = true;

  const std::vector<Block> blocks = RunSetup();
  EXPECT_EQ(Types(blocks), (std::vector<unsigned>{0x203, 0x205, 0x206, 0x207, 0x204, 0x202}));
  EXPECT_EQ(Find(blocks, 0x203).data, (enginesim::Bytes{0, 0, 1, 0, 0, 0, 8, 0x5F}))
      << "date and time, format 5, counter; one page only";
  const Block& date = Find(blocks, 0x207);
  EXPECT_EQ(enginesim::Bytes(date.data.begin() + 7, date.data.end()),
            (enginesim::Bytes{0x07, 0xE8, 0x03, 0x07, 0x0A, 0x05, 0x09}));

  // Digit font: rotation code 3, ten equal cells, at most 1024 bytes of the digits' strip.
  const Block& digits = Find(blocks, 0x205);
  EXPECT_EQ(digits.data[7], 3);
  EXPECT_EQ(digits.data[8], 0);
  const BYTE digitWidth = digits.data[9], cellHeight = digits.data[10];
  EXPECT_GT(digitWidth, 0);
  EXPECT_GT(cellHeight, 0);
  for (int d = 1; d < 10; ++d) {
    EXPECT_EQ(digits.data[9 + 2 * d], digitWidth);
    EXPECT_EQ(digits.data[10 + 2 * d], cellHeight);
  }
  EXPECT_EQ(digits.data.size(), 29u + std::min(1024u, 10u * cellHeight * digitWidth));
  EXPECT_GE(Decode(digits.data, 29).LitRows(), 10u);

  // Separator font: two separators with their widths beside the common cell value 12.
  const Block& separators = Find(blocks, 0x204);
  EXPECT_EQ(separators.data[7], 3);
  EXPECT_EQ(separators.data[8], 0);
  unsigned widthSum = 0;
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(separators.data[9 + 2 * i], 12) << i;
    if (i < 2)
      EXPECT_GT(separators.data[10 + 2 * i], 0) << i;
    else
      EXPECT_EQ(separators.data[10 + 2 * i], 0) << i;
    widthSum += separators.data[10 + 2 * i];
  }
  EXPECT_EQ(separators.data.size(), 21u + std::min(256u, 12u * widthSum));

  // Counter start's low 32 bits and the digits; positions at 270 degrees run from the top offset.
  const Block& parameters = Find(blocks, 0x202);
  EXPECT_EQ(Be32(parameters.data, 7), 7u);
  EXPECT_EQ(Be32(parameters.data, 11), 4u);
  const std::uint32_t first = Be32(parameters.data, 15), second = Be32(parameters.data, 19),
                      third = Be32(parameters.data, 23);
  EXPECT_EQ(third, 600u);
  EXPECT_EQ(second, 600u + widthSum * 12);
  const std::uint32_t withCounter = first - second;

  // Without the counter the text loses its trailing blank at 270 degrees.
  p.m_bCounterPresent = false;
  const std::vector<Block> plain = RunSetup();
  const Block& plainParameters = Find(plain, 0x202);
  EXPECT_EQ(Be32(plainParameters.data, 7), 0u);
  EXPECT_EQ(Be32(plainParameters.data, 11), 0u);
  EXPECT_LT(Be32(plainParameters.data, 15) - Be32(plainParameters.data, 19), withCounter);
  EXPECT_EQ(Find(plain, 0x203).data[7], 0x59);
}

TEST_F(ImprinterSetupTest, LeadingBlankForDateAt90Degrees) {
  Text(u"Box", 90);
  const std::vector<Block> textOnly = RunSetup();
  const std::uint32_t plainLength =
      Be32(Find(textOnly, 0x202).data, 23) - Be32(Find(textOnly, 0x202).data, 19);
  Params().m_bDatePresent = true;
  const std::vector<Block> withDate = RunSetup();
  EXPECT_EQ(Types(withDate), (std::vector<unsigned>{0x203, 0x205, 0x206, 0x207, 0x204, 0x202}));
  const Block& parameters = Find(withDate, 0x202);
  EXPECT_EQ(Be32(parameters.data, 15), 0u);
  EXPECT_EQ(Be32(parameters.data, 19), 0u) << "no counter digits";
  EXPECT_GT(Be32(parameters.data, 23), plainLength);
  // Date without separator (format 0): an empty separator font with zero widths.
  const Block& separators = Find(withDate, 0x204);
  EXPECT_EQ(separators.data.size(), 21u);
}

TEST_F(ImprinterSetupTest, LongTextIsCutAtTheCanvas) {
  // 120 characters are 1440 rows unrotated, more than the 1024-row canvas holds.
  for (LONG rotation : {0, 90}) {
    SCOPED_TRACE(rotation);
    Text(std::u16string(120, u'W'), rotation);
    const std::vector<Block> blocks = RunSetup();
    const Block& text = Find(blocks, 0x206);
    EXPECT_EQ(text.data.size(), 11u + 6144u) << "the print-out data never exceeds the text bitmap";
    const Strip strip = Decode(text.data, 11);
    // Drawn up to the last rows of the canvas, nothing past them.
    ASSERT_GE(strip.rows.size(), 1024u);
    EXPECT_TRUE(std::any_of(strip.rows.begin() + 1000, strip.rows.begin() + 1024, [](unsigned r) { return r != 0; }));
    for (std::size_t row = 1024; row < strip.rows.size(); ++row) ASSERT_EQ(strip.rows[row], 0u) << row;
  }
}

// The page preparation sets the imprinter up before the window and starts it, only on an engine
// that has one.
class ImprinterAroundAPageTest : public testsupport::SimulatedScannerTest {
 protected:
  // The imprinter blocks (data types 0x200 and up) sent while one page is prepared.
  std::vector<unsigned> PreparePage(bool engineHasImprinter) {
    if (engineHasImprinter) profile_.b97 |= 0x04;
    SimulatedScannerTest::SetUp();
    std::vector<unsigned> types;
    CScannerLLD lld(path_);
    EXPECT_EQ(lld.OpenScanner(), LLDERR_OK);
    const DWORD waitMs = 1000;
    EXPECT_EQ(lld.LockScanner(&waitMs, sizeof waitMs), LLDERR_OK);
    Engine().LoadSheets({enginesim::Sheet{}});
    ImprinterParameters& p = lld.GetSettingsObject()->m_Imprinter;
    p.m_bImprinterOn = true;
    p.m_strPrintText = u"A";
    p.m_lRotation = 90;

    const std::uint64_t mark = Engine().Log().Mark();
    BYTE media = 1;
    // Only the steps up to the window matter here; the page start that follows may fail.
    lld.PrepareScan(media);
    for (const enginesim::LogEvent& e : Engine().Log().Since(mark, "control"))
      if (e.bytes.size() == 12 && e.bytes[0] == 0xAA && e.bytes[3] == 0x02) types.push_back(0x200u | e.bytes[4]);
    lld.CancelOperation();
    lld.CloseScanner();
    return types;
  }
  void SetUp() override {}
};

TEST_F(ImprinterAroundAPageTest, EngineWithImprinterGetsItsBlocksAndStart) {
  EXPECT_EQ(PreparePage(true), (std::vector<unsigned>{0x203, 0x206, 0x202, 0x20D, 0x20C}));
  const enginesim::Imprinter state = Engine().ImprinterState();
  EXPECT_EQ(state.blocks.count(0x206), 1u);
}

TEST_F(ImprinterAroundAPageTest, EngineWithoutImprinterGetsNothing) {
  EXPECT_TRUE(PreparePage(false).empty());
}

}  // namespace
