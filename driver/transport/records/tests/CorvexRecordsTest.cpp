/*
 * Checks the record converters with hand-built engine bytes, written big-endian at literal offsets
 * so that a wrong offset in the code is not repeated in the test. Inquiry tests build a reply,
 * convert it into a record pre-filled with junk and look at single fields or raw bytes. The
 * non-volatile, sense, calibration and button tests cover the header forms, short replies and
 * round trips. Expected numbers depend on the packed layout and on a little-endian host.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "CorvexRecords.h"
#include "EngineByteOrder.h"

// Packed record fields are compared by value (no reference to a misaligned field).
template <typename T>
T V(T value) {
  return value;
}

using namespace corvex;
using platform::BYTE;

namespace {

// A zeroed reply with its own total length at offset 3 and qualifier 6. The default of 160 bytes
// reaches past the highest fixed offset the converter reads, 111, and leaves room for texts and
// lists.
std::vector<BYTE> NewInquiryReply(std::size_t length = 160) {
  std::vector<BYTE> r(length, 0);
  PutBe16(&r[3], static_cast<platform::WORD>(length));
  r[5] = 6;
  return r;
}

CorvexInq Convert(const std::vector<BYTE>& reply) {
  CorvexInq inq;
  std::memset(&inq, 0xEE, sizeof inq);  // the converter starts from zero
  // A byte the converter forgot would still read 0xEE.
  ConvertNewInquiry(reply.data(), reply.size(), inq);
  return inq;
}

}  // namespace

TEST(CorvexRecords, OldInquirySwapsOnlyTheWordFields) {
  std::vector<BYTE> wire(167);
  // Each byte holds its own offset, so a field's value tells which bytes it came from and in which
  // order. ADFMaxLength at offsets 87 and 88 must read 0x5758; without the swap it would be
  // 0x5857.
  for (std::size_t i = 0; i < wire.size(); ++i) wire[i] = static_cast<BYTE>(i);
  CorvexInq inq;
  std::memcpy(&inq, wire.data(), sizeof inq);
  ConvertOldInquiry(inq);
  EXPECT_EQ(V(inq.MaxGrayXRes), 0x2829);  // bytes 40, 41 taken big-endian
  EXPECT_EQ(V(inq.ADFMaxLength), 0x5758);
  EXPECT_EQ(V(inq.OpticalResEx), 0x595A);
  EXPECT_EQ(V(inq.ADFHardMaxLength), 0x8384);
  EXPECT_EQ(V(inq.Ext151), 0x9798);
  EXPECT_EQ(V(inq.Ext144), 0x9091);
  // Single bytes, texts and the 32-bit extension stay as they came.
  EXPECT_EQ(V(inq.AbilityEx1), 50);
  // The high byte at 130 stands next to the swapped word at 131, so a list entry off by one would
  // change it.
  EXPECT_EQ(V(inq.ADFHardMaxLengthHighByte), 130);
  EXPECT_EQ(0, std::memcmp(inq.VendorIdent, &wire[8], 8));
  EXPECT_EQ(0, std::memcmp(&inq.Ext160, &wire[160], 4));
  // The swap is its own inverse, so the second call must bring back the wire bytes exactly.
  ConvertOldInquiry(inq);
  EXPECT_EQ(0, std::memcmp(&inq, wire.data(), sizeof inq));
}

// Fills nearly every directly copied field with a different value, so two crossed offsets show up
// as a wrong number.
TEST(CorvexRecords, NewInquiryFieldsTextsAndResolutions) {
  auto r = NewInquiryReply(160);
  const char vendor[] = "ZENDREL ", product[] = "TT35            ", revision[] = "1.07";
  // Texts and lists lie end to end: vendor at 122, product at 130, revision at 146, halftones at
  // 150, diffusion count at 155. A copy of the wrong length would pick up its neighbour's bytes.
  PutBe16(&r[8], 122);
  // The lengths are the exact field sizes; the literals' terminators are not part of the reply.
  std::memcpy(&r[122], vendor, 8);
  PutBe16(&r[10], 130);
  std::memcpy(&r[130], product, 16);
  PutBe16(&r[12], 146);
  std::memcpy(&r[146], revision, 4);
  PutBe16(&r[19], 0x0102);
  PutBe16(&r[22], 0x0304);
  PutBe16(&r[25], 0x0A0B);
  PutBe16(&r[28], 0x0C0D);
  PutBe16(&r[31], 0x0506);
  PutBe16(&r[34], 0x0708);
  r[48] = 0x77;
  PutBe16(&r[49], 0x1234);
  PutBe16(&r[54], 0x0141);  // (F54 & 0x3F) != 0: resolution from F60
  PutBe16(&r[56], 0x0002);
  PutBe16(&r[58], 600);
  PutBe16(&r[60], 600);
  // Differs from F60, so the test can tell which of the two words was chosen.
  PutBe16(&r[62], 1200);
  r[70] = 1, r[71] = 2, r[72] = 3, r[73] = 4, r[74] = 5, r[75] = 6, r[76] = 7, r[93] = 9;
  // The values repeat the decimal digits of their offsets. The record takes them in another order,
  // 82, 86, 80, 84 for Ext134 to Ext140, and a mix-up is readable at once.
  PutBe16(&r[80], 0x8080);
  PutBe16(&r[82], 0x8282);
  PutBe16(&r[84], 0x8484);
  PutBe16(&r[86], 0x8686);
  r[98] = 0x01, r[99] = 0x02, r[100] = 0x03, r[101] = 0x04;
  PutBe16(&r[66], 150);
  // The count is 3, but a fourth entry, 0x44, is present and must not be copied.
  r[150] = 3, r[151] = 0x11, r[152] = 0x22, r[153] = 0x33, r[154] = 0x44;
  PutBe16(&r[68], 155);
  r[155] = 0x5A;

  CorvexInq inq = Convert(r);
  EXPECT_EQ(V(inq.ProductQualifier), 6);
  EXPECT_EQ(0, std::memcmp(inq.VendorIdent, vendor, 8));
  EXPECT_EQ(0, std::memcmp(inq.ProductIdent, product, 16));
  EXPECT_EQ(0, std::memcmp(inq.ProductReversion, revision, 4));
  EXPECT_EQ(V(inq.FlatbedMaxWidth), 0x0102);
  EXPECT_EQ(V(inq.FlatbedMaxLength), 0x0304);
  EXPECT_EQ(V(inq.ADFMaxWidth), 0x0A0B);
  EXPECT_EQ(V(inq.ADFMaxLength), 0x0C0D);
  EXPECT_EQ(V(inq.TransparencyMaxWidth), 0x0506);
  EXPECT_EQ(V(inq.TransparencyMaxLength), 0x0708);
  EXPECT_EQ(V(inq.ADFHardMaxLengthHighByte), 0x77);
  EXPECT_EQ(V(inq.ADFHardMaxLength), 0x1234);
  // Low byte 0x41 of F54 plus bit 0x02 of F56, which is 0x43.
  EXPECT_EQ(V(inq.ScannerType), 0x41 + 2);
  EXPECT_EQ(V(inq.OpticalResolution), 6);
  EXPECT_EQ(V(inq.OpticalResEx), 6);
  EXPECT_EQ(V(inq.MaximumResolution), 6);
  EXPECT_EQ(V(inq.MaxColorYRes), 600);
  EXPECT_EQ(V(inq.LineartPixelBound), 1);
  EXPECT_EQ(V(inq.GrayPixelBound), 2);
  EXPECT_EQ(V(inq.ColorPixelBound), 3);
  EXPECT_EQ(V(inq.HalftonePixelBound), 4);
  EXPECT_EQ(V(inq.Gray4bitsPixelBound), 5);
  EXPECT_EQ(V(inq.ErrorDiffusionPixelBound), 6);
  EXPECT_EQ(V(inq.ButtonNumber), 7);
  EXPECT_EQ(V(inq.YCbCrCapability), 9);
  EXPECT_EQ(V(inq.Ext134), 0x8282);
  EXPECT_EQ(V(inq.Ext136), 0x8686);
  EXPECT_EQ(V(inq.Ext138), 0x8080);
  EXPECT_EQ(V(inq.Ext140), 0x8484);
  // Unlike the words around it, this field is little-endian in the reply.
  EXPECT_EQ(V(inq.Ext160), 0x04030201u);
  EXPECT_EQ(V(inq.HalftoneNum), 3);
  EXPECT_EQ(V(inq.HalftoneIndex[0]), 0x11);
  EXPECT_EQ(V(inq.HalftoneIndex[2]), 0x33);
  EXPECT_EQ(V(inq.HalftoneIndex[3]), 0);  // only HalftoneNum bytes
  EXPECT_EQ(V(inq.ErrorDiffusionNum), 0x5A);
  // Never set by the new form.
  EXPECT_EQ(V(inq.AdditionalLength), 0);
  EXPECT_EQ(V(inq.MaxSizeReadByDriver), 0);
  EXPECT_EQ(V(inq.ASICShadingTableType), 0);

  PutBe16(&r[54], 0x0140);  // (F54 & 0x3F) == 0: resolution from F62
  // The same reply with only F54 changed, so the switch from 600 to 1200 comes from its low six
  // bits alone.
  inq = Convert(r);
  EXPECT_EQ(V(inq.MaxGrayXRes), 1200);
  EXPECT_EQ(V(inq.MaxGrayYRes), 1200);
  EXPECT_EQ(V(inq.MaxColorXRes), 1200);
  EXPECT_EQ(V(inq.MaximumResolution), 12);
}

// Runs one offset through all three texts and both counts, with the stated total and the received
// length varied separately. Texts obey both limits, the counts only the received length.
TEST(CorvexRecords, NewInquiryOffsetsOutsideTheReplyAreIgnored) {
  // Expected vendor bytes are the smaller of 8 and total minus offset: 160 - 120 leaves 40, so 8;
  // 123 - 120 leaves 3. They are 0 when the offset is 0, at or past the received length, or past
  // the total. In the last row only 6 bytes arrive, so the offset words themselves read as 0.
  struct Case {
    const char* what;
    platform::WORD total;  // F3
    std::size_t received;
    platform::WORD offset;  // of every text and of the halftone and diffusion counts
    std::size_t vendorBytes;  // text bytes copied
  } cases[] = {
      {"offsets 0", 160, 160, 0, 0},
      {"offsets inside", 160, 160, 120, 8},
      {"text cut at the total length", 123, 160, 120, 3},
      {"offsets past what arrived", 160, 100, 120, 0},
      {"offset past the total length", 100, 160, 120, 0},
      {"reply cut short before the offsets", 160, 6, 8, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Filling with 0x5A makes a read beyond the limit visible as a nonzero field.
    std::vector<BYTE> r(0x10000, 0x5A);  // bytes past `received` must not be read as reply
    // Clears the header and the three text offsets, bytes 0 to 13, before the case's values go in.
    std::fill(r.begin(), r.begin() + 14, 0);
    PutBe16(&r[3], c.total);
    r[5] = 6;
    PutBe16(&r[8], c.offset);
    PutBe16(&r[10], c.offset);
    PutBe16(&r[12], c.offset);
    PutBe16(&r[66], c.offset);
    PutBe16(&r[68], c.offset);
    CorvexInq inq;
    ConvertNewInquiry(r.data(), c.received, inq);
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(V(inq.VendorIdent[i]), i < c.vendorBytes ? 0x5A : 0) << i;
    // The total length is left out on purpose: with total 100, offset 120 and 160 bytes received,
    // the texts are empty but the counts are still read.
    const bool counts = c.offset != 0 && c.offset < std::min<std::size_t>(c.received, 0x10000);
    EXPECT_EQ(V(inq.HalftoneNum), counts ? 0x5A : 0);
    // The count 0x5A is 90, far above the ten entries the record holds, so the last entry must be
    // filled and nothing after it.
    EXPECT_EQ(V(inq.HalftoneIndex[9]), counts ? 0x5A : 0);
    EXPECT_EQ(V(inq.ErrorDiffusionNum), counts ? 0x5A : 0);
  }
}

// One row per source bit or group, with the record byte it must produce. The converter ORs fixed
// bits into offsets 51, 52 and 95, which is why those rows expect 0x04, 0x10 or 0x06 as well.
// Source 90 with 0x07 and 0x03 shows that the rule for 164 needs all three bits, not just two.
TEST(CorvexRecords, NewInquiryBitCopiesAreSetOnly) {
  struct Case {
    std::size_t source;
    platform::WORD value;
    std::size_t target;
    BYTE expected;  // besides the bits that are always set
  } cases[] = {
      {56, 0x0040, 94, 0x20}, {56, 0x0180, 94, 0x08}, {56, 0x0080, 148, 0x80}, {56, 0x0100, 95, 0x01 | 0x06},
      {56, 0x0200, 128, 0x80}, {56, 0x0400, 158, 0x02}, {56, 0x0800, 158, 0x04}, {88, 0x80, 39, 0x40},
      {88, 0x40, 39, 0x10}, {88, 0x20, 50, 0x80}, {88, 0x10, 50, 0x04}, {88, 0x08, 50, 0x02},
      {88, 0x04, 50, 0x01}, {88, 0x02, 51, 0x20 | 0x04}, {88, 0x01, 51, 0x01 | 0x04}, {89, 0x80, 52, 0x02 | 0x10},
      {89, 0x40, 149, 0x05}, {89, 0x20, 93, 0x01}, {89, 0x01, 128, 0x01}, {90, 0x20, 128, 0x80},
      {90, 0x10, 157, 0x08}, {90, 0x08, 133, 0x01}, {90, 0x04, 157, 0x20}, {90, 0x02, 133, 0x80},
      {90, 0x40, 156, 0x40}, {90, 0x60, 156, 0x60}, {90, 0x07, 164, 0x04}, {90, 0x03, 164, 0x00},
      {91, 0x10, 158, 0x80}, {91, 0x04, 157, 0x01}, {91, 0x02, 128, 0x10}, {91, 0x01, 94, 0x04},
      {92, 0x80, 158, 0x02}, {92, 0x40, 158, 0x04}, {92, 0x02, 133, 0x20}, {96, 0x10, 159, 0x10},
      {96, 0x10, 164, 0x01}, {96, 0x01, 164, 0x02}, {97, 0x04, 156, 0x08},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "source " << c.source << " value 0x" << std::hex << c.value);
    auto r = NewInquiryReply();
    PutBe16(&r[56], 0x0030);  // the "clear" rows stay quiet
    if (c.source == 56)
      PutBe16(&r[56], static_cast<platform::WORD>(c.value | 0x30));
    else
      r[c.source] = static_cast<BYTE>(c.value);
    CorvexInq inq = Convert(r);
    // The whole byte is compared, so a stray bit from another rule fails the case too.
    EXPECT_EQ(BytesOf(inq)[c.target], V(c.expected)) << "target " << c.target;
  }
  // A second source of one target bit never clears what the first set.
  auto r = NewInquiryReply();
  // Bit 0x200 of F56 and bit 0x20 of byte 90 share target bit 0x80 of AbilityEx7; here only the
  // first is set.
  PutBe16(&r[56], 0x0200);
  r[90] = 0x00;
  EXPECT_EQ(Convert(r).AbilityEx7 & 0x80, 0x80);
  // "Clear" rows and the always-set bits.
  PutBe16(&r[56], 0);
  CorvexInq inq = Convert(r);
  // Both rules on F56 bits 0x20 and 0x10 fire when those bits are 0, adding 0x01 and 0x02.
  EXPECT_EQ(V(inq.Ext155), 0x03);
  EXPECT_EQ(V(inq.AbilityEx6), 0x06);
  EXPECT_EQ(V(inq.AbilityEx2), 0x04);
  EXPECT_EQ(V(inq.AbilityEx3), 0x10);
}

// The limit is an average of at most 128, rounded down: 386 / 3 gives 128 and counts, 388 / 3
// gives 129 and does not. The first group controls bit 0x01 and the second bit 0x10.
TEST(CorvexRecords, NewInquiryBrightnessAverages) {
  struct Case {
    BYTE first[3], second[3];
    BYTE expected;
  } cases[] = {
      {{128, 128, 128}, {129, 129, 129}, 0x01},
      {{130, 130, 126}, {0, 0, 0}, 0x11},  // averages 128 and 0
      {{200, 200, 200}, {129, 129, 130}, 0x00},
  };
  for (const Case& c : cases) {
    auto r = NewInquiryReply();
    std::memcpy(&r[103], c.first, 3);
    std::memcpy(&r[109], c.second, 3);
    EXPECT_EQ(Convert(r).Ext154, V(c.expected));
  }
}

TEST(CorvexRecords, NonVolatileRecordFromBothHeaderForms) {
  // Hand-made engine bytes of a record.
  std::vector<BYTE> record(167, 0);
  PutBe32(&record[0], 0x01020304);
  // A negative value, FF FB on the wire, shows that the signed fields survive the swap.
  PutBe16(&record[16], static_cast<platform::WORD>(-5));
  PutBe16(&record[30], 17);  // BornDay
  std::memcpy(&record[46], "SERIAL-0001", 11);
  PutBe32(&record[73], 123456);
  PutBe16(&record[122], 240);
  PutBe16(&record[148], 30);
  PutBe32(&record[163], 0xA1B2C3D4);

  struct Case {
    std::vector<BYTE> header;
  } cases[] = {{{0, 0, 1, 171}}, {{0, 0, 2, 0, 172}}};
  for (const Case& c : cases) {
    std::vector<BYTE> reply = c.header;
    reply.insert(reply.end(), record.begin(), record.end());
    EXPECT_EQ(NewNVMHeaderLength(reply.data()), c.header.size());
    EXPECT_EQ(NewNVMTotalLength(reply.data()), reply.size());
    CorvexNVMData nvm;
    ConvertNewNVMReply(reply.data(), reply.size(), nvm);
    EXPECT_EQ(V(nvm.PadScanCount), 0x01020304u);
    EXPECT_EQ(V(nvm.LeadingEdgeFlatbed), -5);
    EXPECT_EQ(V(nvm.BornDay), 17);
    EXPECT_EQ(std::string(nvm.SerialNumber, 11), "SERIAL-0001");
    EXPECT_EQ(V(nvm.RollerCount), 123456u);
    EXPECT_EQ(V(nvm.PowerOffTime), 240);
    EXPECT_EQ(V(nvm.ERPTime), 30);
    EXPECT_EQ(V(nvm.Ext163), 0xA1B2C3D4u);

    // A reply cut short keeps the rest of the record zero, without reading past it.
    std::vector<BYTE> cut(reply.begin(), reply.begin() + static_cast<long>(c.header.size()) + 20);
    // Twenty record bytes end before BornDay at offset 30. The record still holds 17 there from
    // the full reply, so a 0 proves that the converter clears it first.
    ConvertNewNVMReply(cut.data(), cut.size(), nvm);
    EXPECT_EQ(V(nvm.PadScanCount), 0x01020304u);
    EXPECT_EQ(V(nvm.BornDay), 0);
  }
  // The old form is the record itself.
  CorvexNVMData old;
  std::memcpy(&old, record.data(), sizeof old);
  SwapNVMData(old);
  EXPECT_EQ(V(old.RollerCount), 123456u);
}

TEST(CorvexRecords, NonVolatileWriteBlockRoundTrips) {
  CorvexNVMData nvm;
  BYTE* b = BytesOf(nvm);
  // Since 7 is odd, all 167 byte values differ, and a field left unswapped or shifted cannot pass
  // by chance.
  for (std::size_t i = 0; i < sizeof nvm; ++i) b[i] = static_cast<BYTE>(i * 7 + 3);
  BYTE block[kNewNVMWriteSize];
  BuildNewNVMBlock(nvm, block);
  // 0x00AE is the block size 174 and 0x0012 is 18.
  const BYTE header[] = {0x00, 0x00, 0x02, 0x00, 0xAE, 0x00, 0x12};
  EXPECT_EQ(0, std::memcmp(block, header, sizeof header));
  // Record offsets in the block move up by the 7 header bytes.
  EXPECT_EQ(GetBe32(block + 7 + 73), V(nvm.RollerCount));
  EXPECT_EQ(GetBe16(block + 7 + 148), V(nvm.ERPTime));
  EXPECT_EQ(block[7 + 46], V(nvm.SerialNumber[0]));

  // Read back as a reply with the 5-byte header form.
  std::vector<BYTE> reply = {0, 0, 2, 0, 172};
  // Drops the 7-byte write header and puts the 5-byte reply header in its place, so the total is
  // 172 and not 174.
  reply.insert(reply.end(), block + 7, block + kNewNVMWriteSize);
  CorvexNVMData back;
  ConvertNewNVMReply(reply.data(), reply.size(), back);
  // Writing swaps once and reading swaps once, so every byte must match the start.
  EXPECT_EQ(0, std::memcmp(&back, &nvm, sizeof nvm));
}

TEST(CorvexRecords, SenseFromBothForms) {
  BYTE reply[kNewSenseSize] = {};
  reply[4] = 0x70, reply[5] = 0x23, reply[7] = 0x80, reply[8] = 0x04;
  PutBe32(reply + 9, 1000);
  // The 0xFF on top lies outside the 24-bit value and must vanish.
  PutBe32(reply + 19, 0xFF123456);
  PutBe32(reply + 23, 0x00ABCDEF);
  PutBe32(reply + 27, 0x01020304);
  PutBe32(reply + 33, 7500);
  SenseData s;
  ConvertNewSense(reply, sizeof reply, s);
  EXPECT_EQ(V(s.ErrorCode), 0x70);
  EXPECT_EQ(V(s.SenseKey), 0x23);
  EXPECT_EQ(V(s.ASC), 0x80);
  EXPECT_EQ(V(s.ASCQ), 0x04);
  EXPECT_EQ(V(s.InfoBytes), 1000u);
  EXPECT_EQ(SenseValueA(s), 0x123456u);
  EXPECT_EQ(SenseValueB(s), 0xABCDEFu);
  EXPECT_EQ(V(s.ValueC), 0x01020304u);
  // Big-endian in the reply, little-endian in the record, and 7500 again through the helper.
  EXPECT_EQ(SenseASByte(s), 7500u);
  EXPECT_EQ(SenseCommandInfo(s), 0u);
  // A short reply: what did not arrive is 0.
  ConvertNewSense(reply, 9, s);
  EXPECT_EQ(V(s.ASCQ), 0x04);
  EXPECT_EQ(V(s.InfoBytes), 0u);

  // Old form: the record's own layout, big-endian.
  BYTE old[32] = {};
  old[2] = 0x03, old[12] = 0x3A, old[13] = 0x00;
  PutBe32(old + 3, 4096);
  // In the old form the high byte is apart from its word; 0x12 then 0x3456 must join to 0x123456
  // with only the word swapped.
  old[22] = 0x12;
  PutBe16(old + 23, 0x3456);
  old[25] = 0x0A;
  PutBe16(old + 26, 0xBCDE);
  PutBe32(old + 28, 99);
  std::memcpy(&s, old, sizeof s);
  ConvertOldSense(s);
  EXPECT_EQ(V(s.InfoBytes), 4096u);
  EXPECT_EQ(SenseValueA(s), 0x123456u);
  EXPECT_EQ(SenseValueB(s), 0x0ABCDEu);
  EXPECT_EQ(V(s.ValueC), 99u);
  EXPECT_EQ(V(s.ASC), 0x3A);
}

TEST(CorvexRecords, CalibrationFormatAndButtonStatus) {
  // The header's last byte is the total, 4 + 32 = 36; record offsets below count from r.
  BYTE reply[kNewCalibrationFormatSize] = {0, 0, 0, 36};
  BYTE* r = reply + 4;
  PutBe16(r + 0, 5184);
  r[2] = 2, r[3] = 16, r[6] = 0x11;
  PutBe16(r + 9, 0x1001);
  // This value and the three after it repeat their record offsets, 19, 21, 22 and 24, so a
  // misplaced swap is easy to recognise.
  PutBe16(r + 19, 0x1919);
  r[21] = 0x21;
  PutBe16(r + 22, 0x2222);
  PutBe16(r + 24, 0x2424);
  CalibrationFormat f;
  ConvertNewCalibrationFormat(reply, f);
  EXPECT_EQ(V(f.PixelsPerLine), 5184);
  EXPECT_EQ(V(f.BytesPerChannel), 2);
  EXPECT_EQ(V(f.LineCount), 16);
  EXPECT_EQ(V(f.RGain), 0x11);
  EXPECT_EQ(V(f.RShading), 0x1001);
  EXPECT_EQ(V(f.BDarkShading), 0x1919);
  EXPECT_EQ(V(f.TrueGrayGain), 0x21);
  EXPECT_EQ(V(f.TrueGrayShadingTarget), 0x2222);
  EXPECT_EQ(V(f.TrueGrayDarkShading), 0x2424);

  // Total 20 is 4 + 16. The status 0x81 opens the record, five index bytes follow, and the
  // function number is at record offset 6.
  BYTE button[kNewButtonStatusSize] = {0, 0, 0, 20, 0x81, 1, 2, 3, 4, 5, 0x07};
  ButtonStatus b;
  ConvertNewButtonStatus(button, b);
  EXPECT_EQ(V(b.Status), 0x81);
  EXPECT_EQ(V(b.Index[4]), 5);
  EXPECT_EQ(V(b.FuncNum), 7);
}
