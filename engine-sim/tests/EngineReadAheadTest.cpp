// Image reads whose bytes the engine makes ahead while the host handles the last one: whatever
// lengths the host asks for, whatever condition or rule cuts a read short, every answer is the
// bytes the page makes for that read when nothing was made ahead.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "EngineHost.h"
#include "enginesim/PageContent.h"
#include "enginesim/ScanPage.h"
#include "enginesim/SheetPicture.h"

namespace enginesim::test {
namespace {

struct ReadCase {
  const char* what;
  int mode;                             // duplex transfer mode the engine reports
  std::uint32_t composition;            // 16 gray, 128 colour
  std::vector<std::uint32_t> lengths;   // the host's read lengths, in turn
  std::int64_t jamAt;                   // sheet offset of a jam (-1: none)
  std::uint32_t cropBytesPerLine;       // automatic size (0: none)
  std::string rule;                     // a fault rule armed before the first read
  bool picture = false;                 // the front is a picture, the back white paper
};

TEST(EngineReadAhead, EveryReadIsTheBytesItsPlanMakes) {
  const std::uint32_t bpl = 600, lines = 90;
  const ReadCase cases[] = {
      {"one stream of both sides, one length", 3, 128, {6 * bpl}, -1, 0, ""},
      {"one stream, lengths that change and cut lines", 3, 128, {6 * bpl, 6 * bpl, 1000, 6 * bpl, 7}, -1, 0, ""},
      {"sides in turn", 0, 16, {5 * bpl}, -1, 0, ""},
      {"sides in turn, lengths that change", 7, 16, {5 * bpl, 3 * bpl, 3 * bpl, 5 * bpl + 11}, -1, 0, ""},
      {"chunks of 16 lines in turn", 6, 16, {5 * bpl}, -1, 0, ""},
      {"a jam inside a read made ahead", 3, 128, {6 * bpl}, 20 * bpl + 123, 0, ""},
      {"a picture's colour lines", 3, 128, {6 * bpl, 6 * bpl + 6}, -1, 0, "", true},
      {"a picture's gray lines", 0, 16, {5 * bpl}, -1, 0, "", true},
      {"automatic size: a first line, then the rest", 0, 16, {bpl, 5 * bpl, 5 * bpl}, -1, 360, ""},
      {"a short answer by rule on the fourth read", 3, 16, {6 * bpl}, -1, 0,
       "opcode=a8 type=0 phase=data nth=4 action=short value=100"},
      {"a check condition by rule on the third read", 3, 16, {6 * bpl}, -1, 0,
       "opcode=a8 type=0 phase=command nth=3 action=sense key=5 asc=24 ascq=0"},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.what);
    EngineHost h;
    h.engine().SetTransferMode(c.mode, 16);
    Sheet sheet;
    sheet.jamAt = c.jamAt;
    sheet.cropBytesPerLine = c.cropBytesPerLine;
    if (c.picture) {
      auto p = std::make_shared<Picture>();
      p->width = p->height = 64;
      p->dpi = 100;
      for (std::uint32_t i = 0; i < 64 * 64 * 3; ++i) p->rgb.push_back(static_cast<std::uint8_t>(i * 7 + i / 192));
      sheet.picture[0] = p;
    }
    h.engine().LoadSheets({sheet});
    sheet.number = 1;
    WindowSpec w;
    w.bytesPerLine = bpl;
    w.linesPerSide = lines;
    w.composition = c.composition;
    ASSERT_EQ(h.New(Blk(0xE6, 11, 2)).ss, 0);
    ASSERT_EQ(h.New(Blk(0xE4, 10, 0x60), 0, WindowBlock(w)).ss, 0);
    ASSERT_EQ(h.New(Typed(0xA8, 0xB2, 7), 7).data[4], c.mode);
    ASSERT_EQ(h.New(Blk(0xE6, 11, 0)).ss, 0);
    if (!c.rule.empty()) {
      std::string why;
      auto rule = FaultRules::Parse(c.rule, &why);
      ASSERT_TRUE(rule) << why;
      h.engine().Faults().Add(*rule);
    }

    // The same page, read without anything made ahead.
    ScanPage ref;
    PageOptions o;
    o.transferMode = c.mode;
    o.linesPerChunk = 16;
    o.feederWidth = 4u * kFeederWidth300;
    std::string why;
    ASSERT_TRUE(ref.Build(*h.engine().CurrentWindow(), sheet, o, JpegTables{}, &why)) << why;
    ASSERT_TRUE(ref.Await(&why));
    std::uint64_t delivered = 0, stamped = 0;
    bool ended = false;
    for (int i = 0; i < 1000 && !ref.Done() && !ended; ++i) {
      SCOPED_TRACE("read " + std::to_string(i));
      const std::uint32_t L = c.lengths[static_cast<std::size_t>(i) % c.lengths.size()];
      Outcome got = h.New(Typed(0xA8, 0x00, L), L);
      ASSERT_TRUE(got.transportOk);
      ScanPage::ReadPlan plan = ref.Plan(L);
      const bool refused = got.ss == 2 && got.Key() == 5;  // the rule's sense: refused before reading
      if (refused) {
        EXPECT_EQ(got.data, Bytes(1, 0));
        continue;
      }
      const bool cut = got.ss == 2 && got.Key() == 3;  // the jam: the bytes before it, then the end
      if (cut) {
        ASSERT_LT(got.data.size(), plan.bytes);
        plan.bytes = got.data.size();
        plan.ends = false;
        ended = true;
      }
      Bytes want(plan.bytes);
      ref.Fill(plan, want.data());
      if (got.data.size() < want.size() && !cut) want.resize(got.data.size());  // the short rule
      ASSERT_EQ(got.data.size(), want.size());
      EXPECT_TRUE(got.data == want);
      delivered += got.data.size();
      for (std::size_t at = 0; at + kStampSize <= got.data.size(); ++at)
        stamped += ReadStamp(&got.data[at], got.data.size() - at).has_value();
      ref.Commit(plan);
    }
    EXPECT_TRUE(ref.Done() || ended);
    if (c.jamAt >= 0) {
      EXPECT_EQ(delivered, static_cast<std::uint64_t>(c.jamAt));
    }
    // Test content throughout, not a band of zeros: about a stamp per line delivered.
    if (!c.picture) {
      EXPECT_GT(stamped, delivered / bpl / 2);
    }
  }
}

}  // namespace
}  // namespace enginesim::test
