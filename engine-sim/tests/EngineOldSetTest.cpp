// The old-family engine: 10-byte blocks on the bulk pipes, 1-byte status, old sense layout.
#include <gtest/gtest.h>

#include <set>

#include "EngineHost.h"
#include "enginesim/PageContent.h"

namespace enginesim::test {
namespace {

// Checks that a simulated scanner set to kOldFamily answers its own command set, from inquiry and
// sense up to a whole simplex scan. The tests build a block with Old, hand it to OldCommand, which
// runs the transfers in order and collects sense after status 2, and judge the OldOutcome that
// comes back. The engine keeps state between commands, so the scan test has to load a sheet, send
// the window and start the scan before it reads image blocks. Each test has its own EngineHost, so
// nothing carries over to the next.
Profile OldProfile() {
  Profile p;
  p.variant = Variant::kOldFamily;
  return p;
}

// Starts from ten zero bytes, so a caller names only the ones that matter: Old(0x12, {{4, 5}})
// gives 12 00 00 00 05 and five more zeros. Indices must stay below 10.
Bytes Old(std::uint8_t op, std::initializer_list<std::pair<int, std::uint8_t>> bytes = {}) {
  Bytes b(10, 0);
  b[0] = op;
  for (auto [i, v] : bytes) b[i] = v;
  return b;
}

// The getters return 0 when the sense is too short, so a command that ended without status 2 reads
// as key 0. The offsets are not those of Outcome: the key is at 2 instead of 5.
struct OldOutcome {
  bool ok = true;
  Bytes data;
  std::uint8_t status = 0xFF;
  Bytes sense;  // 32-byte old form after status 2
  std::uint8_t Key() const { return sense.size() > 2 ? sense[2] : 0; }
  std::uint8_t Asc() const { return sense.size() > 12 ? sense[12] : 0; }
  std::uint8_t Ascq() const { return sense.size() > 13 ? sense[13] : 0; }
  std::uint32_t Info() const { return sense.size() > 6 ? GetBe32(&sense[3]) : 0; }
};

// The order is block, data-out, data-in, status, and a phase with no bytes is skipped. A failed
// transfer returns at once with ok false and status still 0xFF.
OldOutcome OldCommand(EngineHost& h, const Bytes& blk, std::uint32_t in = 0, const Bytes& out = {}) {
  OldOutcome o;
  auto w = h.host->BulkOut(blk, 2000);
  if (!w || w->status || w->count != blk.size()) return o.ok = false, o;
  if (!out.empty()) {
    auto d = h.host->BulkOut(out, 2000);
    if (!d || d->status) return o.ok = false, o;
  }
  if (in) {
    auto d = h.host->BulkIn(in, 2000);
    if (!d || d->status) return o.ok = false, o;
    o.data = d->data;
  }
  auto s = h.host->BulkIn(1, 2000);
  if (!s || s->status || s->count != 1) return o.ok = false, o;
  o.status = s->data[0];
  // The sense is fetched by a nested command before the caller can send another one; only its data
  // is kept.
  if (o.status == 2) o.sense = OldCommand(h, Old(0x03, {{4, 32}}), 32).data;
  return o;
}

// An 8-byte header ends in the descriptor length, 62, so offsets here are 8 more than inside the
// descriptor.
Bytes OldWindow(std::uint16_t bpl, std::uint16_t lines) {
  Bytes w(8 + 62, 0);
  PutBe16(&w[6], 62);
  PutBe16(&w[10], 200);
  PutBe16(&w[12], 200);
  w[33] = 2;  // gray
  w[50] = 0x80;
  PutBe16(&w[53], bpl);
  PutBe16(&w[55], lines);
  return w;
}

TEST(EngineOldSet, InquiryTestUnitReadyAndSense) {
  EngineHost h(OldProfile());
  OldOutcome head = OldCommand(h, Old(0x12, {{4, 5}}), 5);
  ASSERT_TRUE(head.ok);
  ASSERT_EQ(head.data.size(), 5u);
  EXPECT_EQ(head.data[0], 6);
  std::uint8_t n = head.data[4];
  // Byte 4 counts what follows the first five bytes, so the full answer is n + 5 long.
  OldOutcome full = OldCommand(h, Old(0x12, {{4, static_cast<std::uint8_t>(n + 5)}}), n + 5);
  ASSERT_EQ(full.data.size(), n + 5u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&full.data[8]), 7), "ZENDREL");
  EXPECT_EQ(full.data[51] & 0x04, 0x04);
  EXPECT_EQ(full.data[95] & 0x02, 0x02);
  EXPECT_EQ(OldCommand(h, Old(0x00)).status, 0);

  h.engine().SetUnit([](UnitState& u) { u.coverOpen = true; });
  OldOutcome tur = OldCommand(h, Old(0x00));
  EXPECT_EQ(tur.status, 2);
  EXPECT_EQ(tur.Key(), 2);
  EXPECT_EQ(tur.Asc(), 0x80);
  EXPECT_EQ(tur.Ascq(), 0x02);

  OldOutcome bad = OldCommand(h, Old(0x55));
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.Key(), 5);
  EXPECT_EQ(bad.Asc(), 0x20);
  // A control request is no command path for this family.
  EXPECT_EQ(h.host->Control({0x40, 4, 0, 0, 12}, Bytes(12, 0), 2000)->status, usbdev::kStatusStall);
}

// The old set's opcodes and data types are served, every other code answers as unknown (20/00 for
// an opcode, 24/00 for a data type).
TEST(EngineOldSet, OnlyTheSetsOpcodesAndDataTypesAreServed) {
  const std::set<int> opcodes = {0x00, 0x03, 0x08, 0x12, 0x16, 0x17, 0x1B, 0x24, 0x28, 0x2A, 0x31};
  const std::set<int> reads = {0x00, 0x60, 0x69, 0x9B, 0xA0, 0xA1};
  const std::set<int> sends = {0x81, 0x83, 0x85, 0x86, 0x8B, 0x95, 0x96, 0xA0, 0xA2, 0xA4, 0xA9};
  EngineHost h(OldProfile());
  auto unknown = [](const OldOutcome& o, std::uint8_t asc) {
    return o.ok && o.status == 2 && (o.Key() & 0x0F) == 5 && o.Asc() == asc && o.Ascq() == 0;
  };
  for (int op = 0; op < 0x100; ++op) {
    SCOPED_TRACE(testing::Message() << "opcode " << std::hex << op);
    const OldOutcome o = OldCommand(h, Old(static_cast<std::uint8_t>(op)));
    ASSERT_TRUE(o.ok);
    // The comparison works both ways: a listed opcode must not answer 20/00, though it may fail
    // otherwise on a bare block, and an unlisted one must.
    EXPECT_EQ(unknown(o, 0x20), opcodes.count(op) == 0);
  }
  for (int type = 0; type < 0x100; ++type) {
    SCOPED_TRACE(testing::Message() << "data type " << std::hex << type);
    const auto t = static_cast<std::uint8_t>(type);
    const OldOutcome read = OldCommand(h, Old(0x28, {{2, t}, {4, 0x0A}, {5, 0x0D}, {8, 8}}), 8);
    EXPECT_EQ(unknown(read, 0x24), reads.count(type) == 0);
    const OldOutcome send = OldCommand(h, Old(0x2A, {{2, t}, {8, 8}}), 0, Bytes(8, 0));
    EXPECT_EQ(unknown(send, 0x24), sends.count(type) == 0);
  }
}

TEST(EngineOldSet, SimplexScanEndsTheSideWithTheOldSenseAndCountsTheSheet) {
  EngineHost h(OldProfile());
  h.engine().LoadSheets({Sheet{}});
  EXPECT_EQ(OldCommand(h, Old(0x08, {{3, 0}, {4, 1}}), 1).data, Bytes{1});
  Bytes win = OldWindow(200, 30);
  ASSERT_EQ(OldCommand(h, Old(0x24, {{8, static_cast<std::uint8_t>(win.size())}}), 0, win).status, 0);
  ASSERT_EQ(OldCommand(h, Old(0x16, {{5, 0}})).status, 0);
  ASSERT_EQ(OldCommand(h, Old(0x1B, {{5, 0x80}})).status, 0);
  // A read asks for 16 lines, 3200 bytes. The side has 30 lines, so the first block is full and
  // the second brings the other 14 with status 2.
  std::uint32_t L = 200 * 16;
  std::vector<Bytes> blocks;
  OldOutcome last;
  for (int i = 0; i < 10; ++i) {
    Bytes blk = Old(0x28, {{2, 0}, {4, 0x0A}, {5, 0x0D}});
    blk[6] = static_cast<std::uint8_t>(L >> 16);
    blk[7] = static_cast<std::uint8_t>(L >> 8);
    blk[8] = static_cast<std::uint8_t>(L);
    last = OldCommand(h, blk, L);
    ASSERT_TRUE(last.ok);
    blocks.push_back(last.data);
    if (last.status == 2) break;
  }
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[1].size(), 200u * 14);
  EXPECT_EQ(last.Asc(), 0x80);
  EXPECT_EQ(last.Ascq(), 0x04);
  // Info holds the bytes delivered, 2800, not the 400 that fell short.
  EXPECT_EQ(last.Info(), 200u * 14);
  auto s = ReadStamp(&blocks[1][200 * 13], 200);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->line, 29u);
  EXPECT_EQ(OldCommand(h, Old(0x17, {{5, 0}})).status, 0);
  EXPECT_EQ(GetBe32(&h.engine().Nvm()[4]), 1u);  // simplex sheets
  // Matrix in the old set is big-endian and kept as sent; NVM read has no header.
  Bytes m(18);
  for (int i = 0; i < 9; ++i) PutBe16(&m[2 * i], static_cast<std::uint32_t>(i + 1));
  Bytes send = Old(0x2A, {{2, 0x83}, {4, 0x0D}, {5, 0x0A}, {8, 18}});
  EXPECT_EQ(OldCommand(h, send, 0, m).status, 0);
  EXPECT_EQ(h.engine().Matrix(), m);
  Bytes nvm = OldCommand(h, Old(0x28, {{2, 0x69}, {4, 0x0A}, {5, 0x0D}, {8, 167}}), 167).data;
  EXPECT_EQ(nvm, h.engine().Nvm());
}

}  // namespace
}  // namespace enginesim::test
