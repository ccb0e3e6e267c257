/*
 * Runs the methods of CCorvexInterface against a simulated engine and compares what reaches the
 * wire with fixed bytes. Two tables, one for the 12-byte commands and one for the 10-byte commands
 * of the old family, pair a call with its expected command block and the start of its data phase.
 * Mark is called before a command so that Blocks and DataOut return only what followed it. The
 * other tests cover the way back: records converted to host order, image reads that end with a
 * sense, and reads that come up short. The engine has to be started before a command runs, and its
 * profile must match the command set under test.
 */
#include <cstring>
#include <functional>

#include "EngineByteOrder.h"
#include "EngineFixture.h"

// Packed record fields are compared by value (no reference to a misaligned field).
template <typename T>
T V(T value) {
  return value;
}

using namespace transport_test;
using platform::BYTE;
using platform::DWORD;

namespace {

// A typed block of the new set has the opcode at byte 0, the data type big-endian at bytes 3 and
// 4, and the length big-endian at bytes 7 to 10. Typed(0xA8, 0x105, 6) is A8 00 00 01 05 00 00 00
// 00 00 06 00.
Bytes Typed(BYTE opcode, platform::WORD type, DWORD length) {
  Bytes b(12, 0);
  b[0] = opcode;
  corvex::PutBe16(&b[3], type);
  corvex::PutBe32(&b[7], length);
  return b;
}
// Offset 0 already holds the opcode, so it doubles as the mark for having no extra byte. Blocks
// that need two extra bytes start from this one and set the second themselves.
Bytes Op(BYTE opcode, std::size_t at = 0, BYTE value = 0) {
  Bytes b(12, 0);
  b[0] = opcode;
  if (at) b[at] = value;
  return b;
}
// Lists in the old table stop where the remaining bytes are 0, and the resize fills them up to 10.
// A list longer than 10 would be cut without notice.
Bytes Old(std::initializer_list<BYTE> head) {
  Bytes b(head);
  b.resize(10, 0);
  return b;
}

// The interface is passed to the lambda rather than captured, so the tables can be built before
// the engine runs. Where a call's own result is not what the case checks, the lambda returns TRUE
// so that one loop serves all rows.
struct CommandCase {
  const char* name;
  std::function<platform::BOOL(CCorvexInterface&)> run;
  Bytes block;    // the first block the engine received
  Bytes dataOut;  // the first bytes of the data phase (empty: none expected)
};

}  // namespace

TEST_F(EngineTest, NewSetCommandsOnTheWire) {
  // Static storage makes the buffers all zero, which the expected data relies on. A caller's
  // buffer is not always as long as the reply on the wire: tray has 28 bytes while its command
  // asks for 32, and ink has 2 for a command that asks for 9.
  static BYTE gamma[256], ip[68], lcd[265], tray[28], duplex[7], header[20], impr71[71], impr521[521], impr39[39],
      dateTime[14], ink[2], raster[40], strings[300];
  // The total of 1096 bytes is 0x448, which the expected data shows as a big-endian length at
  // bytes 3 to 6.
  static BYTE display[10 + 1086] = {};
  static BYTE page[16] = {};
  // The rising ramp lets the data check see where the table starts: values 0, 1, 2 follow directly
  // after the 8 header bytes, and 8 + 256 = 264 is the length in the first block.
  for (int i = 0; i < 256; ++i) gamma[i] = static_cast<BYTE>(i);
  // The 18 bytes are nine words with the low byte first. In the new set they leave in this order
  // behind a 4-byte header, giving the length 22 (0x16); the old set swaps each word instead.
  const BYTE matrix[18] = {1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8, 0, 9, 0};
  const BYTE tables[128] = {0x10, 0x11};
  const BYTE firmware[4] = {0xDE, 0xAD, 0xBE, 0xEF};
  const BYTE ultrasonic[3] = {1, 0, 1};
  static CorvexNVMData nvm{};
  nvm.BornDay = 0x0102;
  static WindowDescription window{};
  window.DescriptorLength = 147;
  window.ADF = 0x80;
  window.SetCapEx1 = 0x10;
  window.ImageComp = 2;
  window.PixelNum = 200;
  window.LineNum = 40;
  window.XRes = window.YRes = 200;
  // Bytes 7 to 10 then hold a little-endian 1. The expected data has that 1 at byte 10, which
  // shows that the value is turned to big-endian on the way out.
  impr39[7] = 0x01;
  // The page record carries its own length at offset 3. It is stored here in host order, and the
  // expected data shows it big-endian, with 16 at byte 6.
  corvex::PutLe32(page + 3, sizeof page);
  // Byte 9 is the first one set by the caller that the expected data covers; it has to arrive
  // unchanged behind the length.
  display[9] = 1;
  // The lambdas below capture these by reference as places for replies, so they must be declared
  // before the table and outlive the loop.
  BYTE b = 0;
  DWORD count = 0;
  CalibrationFormat calibration;
  ButtonStatus button;
  CorvexInq inq;
  SenseData sense;

  // The length in a typed block counts the header as well as the payload: firmware is 9 + 4 = 13,
  // the quantization tables 4 + 128 = 132 (0x84), and the NVM record 7 + 167 = 174. Numbers in the
  // data are big-endian, so 300 for the ERP time is 0x01, 0x2C. SendTruncLenNew picks the data
  // type from its flag, 0x96 for the head and 0x95 for the tail. Rows share the buffers above, so
  // a row that changes an input buffer can affect the rows after it.
  const CommandCase cases[] = {
      {"ReadNew", [&](CCorvexInterface& c) { c.ReadNew(0x105, header, 6); return TRUE; }, Typed(0xA8, 0x105, 6), {}},
      {"SendNew", [&](CCorvexInterface& c) { c.SendNew(0x105, strings, 6); return TRUE; }, Typed(0xAA, 0x105, 6), Bytes(6, 0)},
      {"InquiryNew", [&](CCorvexInterface& c) { return c.InquiryNew(inq); }, Op(0xE2, 10, 5), {}},
      {"RequestSenseNew poll", [&](CCorvexInterface& c) { return c.RequestSenseNew(sense, FALSE); },
       [] { Bytes x = Op(0xE3, 10, 44); x[11] = 1; return x; }(), {}},
      {"TestUnitReadyNew", [&](CCorvexInterface& c) { return c.TestUnitReadyNew(); },
       [] { Bytes x = Op(0xE3, 10, 44); x[11] = 1; return x; }(), {}},
      {"MediaCheckNew", [&](CCorvexInterface& c) { c.MediaCheckNew(&b); return TRUE; },
       [] { Bytes x = Op(0xE8, 10, 5); return x; }(), {}},
      {"GetDFDButtonNew", [&](CCorvexInterface& c) { return c.GetDFDButtonNew(&b); },
       [] { Bytes x = Op(0xE8, 9, 3); x[10] = 36; return x; }(), {}},
      {"ReserveUnitNew", [&](CCorvexInterface& c) { return c.ReserveUnitNew(2); }, Op(0xE6, 11, 2), {}},
      {"ReleaseUnitNew", [&](CCorvexInterface& c) { return c.ReleaseUnitNew(2); }, Op(0xE7, 11, 2), {}},
      {"SetWindowNew", [&](CCorvexInterface& c) { return c.SetWindowNew(window); }, Op(0xE4, 10, 96),
       {0x00, 0x00, 0x02, 0x00, 0x60, 0x04, 0xB0}},
      {"SendIPNew", [&](CCorvexInterface& c) { return c.SendIPNew(ip); }, Typed(0xAA, 0x98, 68), {0, 0, 2, 68, 0, 0}},
      {"SendGammaTablesNew", [&](CCorvexInterface& c) { return c.SendGammaTablesNew(gamma, gamma, gamma, 256); },
       Typed(0xAA, 0x81, 264), {0, 0, 0, 0x01, 0x08, 0, 0, 0x10, 0, 1, 2}},
      {"SendMatrixNew", [&](CCorvexInterface& c) { return c.SendMatrixNew(matrix); }, Typed(0xAA, 0x83, 22),
       {0, 0, 2, 0x16, 1, 0, 2, 0}},
      {"SendNVRAMNew", [&](CCorvexInterface& c) { return c.SendNVRAMNew(nvm); }, Typed(0xAA, 0x85, 174),
       {0, 0, 2, 0, 174, 0, 18}},
      {"SendObjectPositionNew", [&](CCorvexInterface& c) { c.SendObjectPositionNew(3); return TRUE; }, Typed(0xAA, 0x99, 7),
       {0, 0, 2, 3, 0, 0, 0}},
      {"SendLCDDisplayData", [&](CCorvexInterface& c) { return c.SendLCDDisplayData(display); },
       Typed(0xAA, 0xF0, 1096), {0, 0, 2, 0, 0, 0x04, 0x48, 0, 0, 1}},
      {"SendLCDSpecifyStringDataNew", [&](CCorvexInterface& c) { return c.SendLCDSpecifyStringDataNew(lcd); },
       Typed(0xAA, 0xE2, 265), {0, 0, 2, 0x01, 0x09}},
      {"SendResetDFDSelectionNew", [&](CCorvexInterface& c) { return c.SendResetDFDSelectionNew(); },
       Typed(0xAA, 0xFF, 12), {0, 0, 1, 0x0C, 1, 0, 0, 0, 0, 0, 0, 0}},
      {"SendTruncLenNew head", [&](CCorvexInterface& c) { return c.SendTruncLenNew(TRUE, 0x1234); },
       Typed(0xAA, 0x96, 10), {0, 0, 0x64, 0x0A, 0, 1, 0x12, 0x34, 0, 0}},
      {"SendTruncLenNew tail", [&](CCorvexInterface& c) { return c.SendTruncLenNew(FALSE, 5); },
       Typed(0xAA, 0x95, 10), {0, 0, 0x64, 0x0A, 0, 1, 0, 5, 0, 0}},
      {"SendControlIndividualUltrasonicSensorNew",
       [&](CCorvexInterface& c) { return c.SendControlIndividualUltrasonicSensorNew(ultrasonic); },
       Typed(0xAA, 0x8E, 7), {0, 0, 1, 7, 1, 0, 1}},
      {"ReadInputTrayAbility", [&](CCorvexInterface& c) { c.ReadInputTrayAbility(tray); return TRUE; },
       Typed(0xA8, 0xD5, 32), {}},
      {"SendTrayHeight", [&](CCorvexInterface& c) { c.SendTrayHeight(40); return TRUE; }, Typed(0xAA, 0xD5, 6),
       {0, 0, 0, 6, 0, 40}},
      {"SendPowerSavingTimeNew", [&](CCorvexInterface& c) { return c.SendPowerSavingTimeNew(15); },
       Typed(0xAA, 0x105, 6), {0, 0, 0, 6, 0, 15}},
      {"SendPowerOffTimeNew", [&](CCorvexInterface& c) { return c.SendPowerOffTimeNew(240); },
       Typed(0xAA, 0x106, 6), {0, 0, 0, 6, 0, 240}},
      {"SendERPTimeNew", [&](CCorvexInterface& c) { return c.SendERPTimeNew(300); }, Typed(0xAA, 0x10F, 6),
       {0, 0, 0, 6, 0x01, 0x2C}},
      {"ReadLampStatusNew", [&](CCorvexInterface& c) { return c.ReadLampStatusNew(&b); }, Typed(0xA8, 0xA0, 5), {}},
      {"ReadCalibrationFormatNew", [&](CCorvexInterface& c) { return c.ReadCalibrationFormatNew(calibration); },
       Typed(0xA8, 0x60, 36), {}},
      {"ReadNVRAMNew", [&](CCorvexInterface& c) { return c.ReadNVRAMNew(nvm); }, Typed(0xA8, 0x69, 5), {}},
      {"ReadDuplexTransferMode", [&](CCorvexInterface& c) { c.ReadDuplexTransferMode(duplex); return TRUE; },
       Typed(0xA8, 0xB2, 7), {}},
      {"ReadBackgroundRasterNew", [&](CCorvexInterface& c) { c.ReadBackgroundRasterNew(raster, 40); return TRUE; },
       Typed(0xA8, 0x9B, 40), {}},
      {"SendJPEGQuantizationTablesNew", [&](CCorvexInterface& c) { c.SendJPEGQuantizationTablesNew(tables); return TRUE; },
       Typed(0xAA, 0x8B, 132), {0, 0, 0x64, 0x84, 0x10, 0x11}},
      {"SendLEDNumNew", [&](CCorvexInterface& c) { return c.SendLEDNumNew(7); }, Typed(0xAA, 0xA4, 12),
       {0, 0, 2, 0x0C, 7, 0, 0, 0, 0, 0, 0, 0}},
      {"SendFlashRAMNew", [&](CCorvexInterface& c) { c.SendFlashRAMNew(firmware, 4); return TRUE; },
       Typed(0xAA, 0x86, 13), {0, 0, 2, 0, 0, 0, 4, 0, 2, 0xDE, 0xAD, 0xBE, 0xEF}},
      {"ReadButtonStatusNew", [&](CCorvexInterface& c) { return c.ReadButtonStatusNew(button); },
       Typed(0xA8, 0xA1, 20), {}},
      {"ReadLCDStringInfoHeaderNew", [&](CCorvexInterface& c) { c.ReadLCDStringInfoHeaderNew(header); return TRUE; },
       Typed(0xA8, 0xE0, 20), {}},
      {"ReadLCDSpecifyStringDataAllNew",
       [&](CCorvexInterface& c) { c.ReadLCDSpecifyStringDataAllNew(strings, 267); return TRUE; },
       Typed(0xA8, 0xE2, 267), {}},
      {"ReadCalibrationStepCountNew", [&](CCorvexInterface& c) { return c.ReadCalibrationStepCountNew(&count); },
       Typed(0xA8, 0x6F, 8), {}},
      {"DoCalibrationStepNew", [&](CCorvexInterface& c) { return c.DoCalibrationStepNew(); }, Typed(0xAA, 0x60, 8),
       {0, 0, 0, 8, 0, 0, 0, 0}},
      {"GetImprInquiry", [&](CCorvexInterface& c) { c.GetImprInquiry(impr71); return TRUE; },
       Typed(0xA8, 0x200, 71), {}},
      {"GetImprInfoNew", [&](CCorvexInterface& c) { c.GetImprInfoNew(impr71); return TRUE; },
       Typed(0xA8, 0x201, 71), {}},
      {"GetImprNVMDataNew", [&](CCorvexInterface& c) { c.GetImprNVMDataNew(impr521); return TRUE; },
       Typed(0xA8, 0x20B, 521), {}},
      {"SetImprParameterNew", [&](CCorvexInterface& c) { c.SetImprParameterNew(impr39); return TRUE; },
       Typed(0xAA, 0x202, 39), {0, 0, 1, 0, 0, 0, 39, 0, 0, 0, 1}},
      {"SetImprPageSettingNew", [&](CCorvexInterface& c) { c.SetImprPageSettingNew(page); return TRUE; },
       Typed(0xAA, 0x203, 16), {0, 0, 0, 0, 0, 0, 16}},
      {"SetImprDateTimeNew", [&](CCorvexInterface& c) { c.SetImprDateTimeNew(dateTime); return TRUE; },
       Typed(0xAA, 0x207, 14), {}},
      {"EnableImprinterNew", [&](CCorvexInterface& c) { c.EnableImprinterNew(); return TRUE; },
       Typed(0xAA, 0x20C, 8), {0, 0, 1, 0, 0, 0, 8, 1}},
      {"DisableImprinterNew", [&](CCorvexInterface& c) { c.DisableImprinterNew(); return TRUE; },
       Typed(0xAA, 0x20C, 8), {0, 0, 1, 0, 0, 0, 8, 0}},
      {"StartImprinterNew", [&](CCorvexInterface& c) { c.StartImprinterNew(); return TRUE; },
       Typed(0xAA, 0x20D, 8), {0, 0, 1, 0, 0, 0, 8, 1}},
      {"StopImprinterNew", [&](CCorvexInterface& c) { c.StopImprinterNew(); return TRUE; },
       Typed(0xAA, 0x20D, 8), {0, 0, 1, 0, 0, 0, 8, 2}},
      {"CleanImprinterNew", [&](CCorvexInterface& c) { c.CleanImprinterNew(); return TRUE; },
       Typed(0xAA, 0x211, 8), {0, 0, 1, 0, 0, 0, 8, 1}},
      {"ReadImprInkRemainingNew", [&](CCorvexInterface& c) { c.ReadImprInkRemainingNew(ink); return TRUE; },
       Typed(0xA8, 0x20F, 9), {}},
      {"ResetFWNew", [&](CCorvexInterface& c) { return c.ResetFWNew(); }, Op(0xFF), {}},
  };
  StartEngine();
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Without a fresh mark, blocks[0] would still be the first command of an earlier row.
    Mark();
    EXPECT_TRUE(c.run(ci_));
    auto blocks = Blocks();
    // An assertion that stops the test is needed here, because indexing an empty list is
    // undefined. Only the first block is compared, so a command may send more without failing.
    ASSERT_FALSE(blocks.empty());
    EXPECT_EQ(blocks[0], V(c.block));
    auto data = DataOut();
    // Rows with an empty expectation skip the data checks, even where the block announces data, as
    // SetImprDateTimeNew does with 14 bytes.
    if (!c.dataOut.empty()) {
      ASSERT_FALSE(data.empty());
      // The expected bytes are only a prefix of the data phase. The size is checked first because
      // the range built next would otherwise run past the end of a shorter phase.
      ASSERT_GE(data[0].size(), c.dataOut.size());
      EXPECT_EQ(Bytes(data[0].begin(), data[0].begin() + static_cast<long>(c.dataOut.size())), V(c.dataOut));
    }
  }
  // Nothing is sent for the object position.
  Mark();
  // The call still reports success, so callers can use it in sequence like any other step. The
  // command that does reach the engine is SendObjectPositionNew.
  EXPECT_TRUE(ci_.ObjectPositionNew());
  EXPECT_TRUE(Blocks().empty());
}

TEST_F(EngineTest, NewSetRecordsFromTheEngine) {
  StartEngine();
  // SetDevice also queries the engine: the inquiry record and the ultrasonic mark checked below
  // are filled by the time it returns.
  ASSERT_TRUE(ci_.SetDevice(&device_, nullptr, 0));
  EXPECT_EQ(V(ci_.m_Inquiry.ProductQualifier), 6);
  // The length is given explicitly so that the comparison does not depend on a terminating zero in
  // the fixed-size field.
  EXPECT_EQ(std::string(ci_.m_Inquiry.VendorIdent, 7), V(profile_.vendorText));
  EXPECT_EQ(V(ci_.m_bIndividualUltrasonicMark), 1);  // profile byte 97 = 0x01
  CorvexNVMData nvm;
  ASSERT_TRUE(ci_.ReadNVRAMNew(nvm));
  // The engine's copy is in wire order, so it is read with the big-endian helpers at wire offsets,
  // while the record just read is already in host order. It is taken before the write below
  // changes the engine's contents.
  enginesim::Bytes wire = Engine().Nvm();
  EXPECT_EQ(V(nvm.BornDay), corvex::GetBe16(&wire[30]));
  EXPECT_EQ(V(nvm.RollerCount), corvex::GetBe32(&wire[73]));
  // Written back and read again, the record is the same.
  nvm.RollerCount = 4321;
  // The full path is record to wire, wire to engine, and back into a second record. Comparing the
  // whole record catches a field converted in only one direction, as well as a lost RollerCount
  // change.
  ASSERT_TRUE(ci_.WriteNVMData(nvm));
  CorvexNVMData again;
  ASSERT_TRUE(ci_.ReadNVRAMNew(again));
  EXPECT_EQ(0, std::memcmp(&again, &nvm, sizeof nvm));
  // The release of mode 1 is followed by mode 2.
  Mark();
  EXPECT_TRUE(ci_.ReserveUnitNew(2));
  // One call sends two release commands. Together with the reservation before it that makes three
  // blocks, and the order matters: mode 1 first, then mode 2.
  EXPECT_TRUE(ci_.ReleaseScanUnit(1));
  auto blocks = Blocks();
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[1], Op(0xE7, 11, 1));
  EXPECT_EQ(blocks[2], Op(0xE7, 11, 2));
}

// The count received is the one the sense names, but never more than truly arrived: the rest of
// the buffer holds whatever it held before.
TEST_F(EngineTest, ImageReadEndsOfPage) {
  // The meaning of info depends on endOfPageIn. When it is FALSE, info is the number of bytes
  // received; when it is TRUE, info is what is missing from the request, so 4096 - 1000 = 3096.
  // The result is then limited to what arrived: info 9000 with 100 bytes gives 100, and 3096 with
  // 1 byte gives 1. ASCQ 0x04 ends a page with success, 0x21 ends it with failure but keeps the
  // count, 0x22 marks the last page, and 0x01 fails with a count of 0.
  struct Case {
    BYTE key, ascq;
    DWORD info;
    platform::BOOL endOfPageIn;
    DWORD arrives;  // bytes of the data-in phase
    platform::BOOL answer, endOfPageOut, lastPage;
    DWORD received;
  } cases[] = {
      {3, 0x04, 1000, FALSE, 1000, TRUE, TRUE, FALSE, 1000},  {3, 0x04, 1000, TRUE, 3096, TRUE, TRUE, FALSE, 3096},
      {3, 0x21, 1000, FALSE, 1000, FALSE, TRUE, FALSE, 1000}, {0x23, 0x22, 10, FALSE, 10, TRUE, FALSE, TRUE, 10},
      {3, 0x04, 9000, FALSE, 4096, TRUE, TRUE, FALSE, 4096},  {3, 0x01, 10, FALSE, 10, FALSE, FALSE, FALSE, 0},
      {3, 0x04, 1000, FALSE, 10, TRUE, TRUE, FALSE, 10},      {0x20, 0x22, 4000, FALSE, 1, TRUE, FALSE, TRUE, 1},
      {3, 0x04, 9000, FALSE, 100, TRUE, TRUE, FALSE, 100},    {3, 0x04, 1000, TRUE, 1, TRUE, TRUE, FALSE, 1},
  };
  StartEngine();
  std::vector<BYTE> buffer(4096);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "ASCQ " << int(c.ascq) << " info " << c.info << " arrives " << c.arrives);
    enginesim::Sense s = enginesim::Sense::Of(c.key, 0x80, c.ascq);
    s.info = c.info;
    s.a = 0x123456;
    ArmSense(0xA8, 0, s, 1, c.arrives);
    // The start values differ from the expected results on purpose: 77 shows that received is
    // written even on failure, and lastPage starts TRUE so that the rows expecting FALSE prove it
    // is cleared.
    DWORD received = 77, a = 0, bValue = 0, cValue = 0, transferred = 0;
    platform::BOOL endOfPage = c.endOfPageIn, lastPage = TRUE;
    EXPECT_EQ(ci_.ReadImageData(buffer.data(), 4096, &received, &endOfPage, &a, &bValue, &cValue, &transferred,
                                &lastPage),
              c.answer);
    EXPECT_EQ(received, V(c.received));
    EXPECT_EQ(endOfPage, V(c.endOfPageOut));
    EXPECT_EQ(lastPage, V(c.lastPage));
    // The row with ASCQ 0x01 is a plain failure and makes no promise about this output, so it is
    // left out.
    if (c.ascq != 0x01) {
      EXPECT_EQ(a, 0x123456u);
    }
    // This output is the raw size of the data phase, independent of the sense. In the ASCQ 0x01
    // row it is 10 while received is 0.
    EXPECT_EQ(transferred, c.arrives);
  }
}

// A data-in phase shorter than asked with a good status is a failed read, as an empty one is;
// one of the full length is a whole block.
TEST_F(EngineTest, ImageReadShortWithAGoodStatusFails) {
  StartEngine();
  std::vector<BYTE> buffer(4096);
  // 4095 is the boundary: a single missing byte already makes the block incomplete.
  for (const std::uint32_t arrives : {100u, 1u, 4095u}) {
    SCOPED_TRACE(testing::Message() << "arrives " << arrives);
    // Any failing image read hands over `arrives` bytes; its status then says all is well.
    ArmSense(0xA8, 0, enginesim::Sense::Of(3, 0x80, 0x04), 1, arrives);
    // ArmSense is used only to shorten the data phase. This second rule matches the same opcode
    // and data type in the status phase and sets the status to 0, so the interface gets no sense
    // and can notice the shortage only by counting bytes.
    enginesim::FaultRule good;
    good.opcode = 0xA8;
    good.dataType = 0;
    good.phase = enginesim::Phase::kStatus;
    good.action = enginesim::FaultAction::kStatusValue;
    good.value = 0;
    Engine().Faults().Add(good);
    DWORD received = 77, a = 0, b = 0, c = 0, transferred = 0;
    platform::BOOL endOfPage = FALSE, lastPage = FALSE;
    EXPECT_FALSE(ci_.ReadImageData(buffer.data(), 4096, &received, &endOfPage, &a, &b, &c, &transferred, &lastPage));
    // The count is 0 although bytes did arrive, so a caller cannot take a partial block for image
    // data. The error has to be set by the interface itself, as the engine reported none.
    EXPECT_EQ(received, 0u);
    EXPECT_NE(ci_.m_dwLastError, 0u);
  }
}

TEST_F(EngineTest, OldSetCommandsOnTheWire) {
  enginesim::Profile p;
  // The variant selects the old command set and has to be in the profile before the engine starts.
  p.variant = enginesim::Variant::kOldFamily;
  StartEngine(p);
  // The matrix is not const because SendMatrix swaps its words in the caller's buffer. Sending it
  // twice would therefore restore the first order, so the table holds just one row that uses it.
  static BYTE gamma[256], matrix[18] = {1, 0}, led[8] = {9}, tables[128] = {0x22}, raster[20], firmware[4] = {1, 2, 3, 4};
  static CorvexNVMData nvm{};
  static WindowDescription window{};
  window.DescriptorLength = 147;
  window.XRes = 300;
  BYTE b = 0;
  CalibrationFormat calibration;
  ButtonStatus button;
  CorvexInq inq;
  SenseData sense;
  // An old block has the data type at byte 2, a two-byte qualifier at 4 and 5, and the length at
  // bytes 6 to 8. The window is 8 + 147 = 155 bytes, and a truncation length of 65537 goes out as
  // 0, 1, 0, 1. The Read row passes 0x1234 but expects 0x0A, 0x0D in the qualifier, so that
  // argument does not reach the block.
  const CommandCase cases[] = {
      {"TestUnitReady", [&](CCorvexInterface& c) { return c.TestUnitReady(); }, Old({0}), {}},
      {"ResetUnit", [&](CCorvexInterface& c) { return c.ResetUnit(); }, Old({0, 0, 0, 0, 0, 1}), {}},
      {"RequestSense", [&](CCorvexInterface& c) { return c.RequestSense(sense); }, Old({3, 0, 0, 0, 22}), {}},
      {"MediaCheck", [&](CCorvexInterface& c) { return c.MediaCheck(&b, 2); }, Old({8, 0, 0, 2, 1}), {}},
      {"Inquiry", [&](CCorvexInterface& c) { return c.Inquiry(inq); }, Old({0x12, 0, 0, 0, 5}), {}},
      {"ReserveUnit", [&](CCorvexInterface& c) { return c.ReserveUnit(2); }, Old({0x16, 0, 0, 0, 0, 2}), {}},
      {"ReleaseUnit", [&](CCorvexInterface& c) { return c.ReleaseUnit(2); }, Old({0x17, 0, 0, 0, 0, 2}), {}},
      {"SetWindow", [&](CCorvexInterface& c) { c.SetWindow(window); return TRUE; },
       Old({0x24, 0, 0, 0, 0, 0, 0, 0, 155}), {0, 0, 0, 0, 0, 0, 0, 147, 0, 0, 0x01, 0x2C}},
      {"Read", [&](CCorvexInterface& c) { return c.Read(0xA0, 0x1234, &b, 1); },
       Old({0x28, 0, 0xA0, 0, 0x0A, 0x0D, 0, 0, 1}), {}},
      {"SendGammaTables", [&](CCorvexInterface& c) { return c.SendGammaTables(gamma, gamma, gamma, 256); },
       Old({0x2A, 0, 0x81, 0, 0, 0, 0, 1, 0}), {}},
      {"SendMatrix", [&](CCorvexInterface& c) { return c.SendMatrix(matrix); },
       Old({0x2A, 0, 0x83, 0, 0x0D, 0x0A, 0, 0, 18}), {0, 1}},
      {"SendNVRAM", [&](CCorvexInterface& c) { c.SendNVRAM(nvm); return TRUE; },
       Old({0x2A, 0, 0x85, 0, 0, 0x12, 0, 0, 167}), {}},
      {"SendFlashRAM", [&](CCorvexInterface& c) { c.SendFlashRAM(firmware, 4); return TRUE; },
       Old({0x2A, 0, 0x86, 0, 0, 2, 0, 0, 4}), {1, 2, 3, 4}},
      {"SendTruncLen", [&](CCorvexInterface& c) { return c.SendTruncLen(TRUE, 65537); },
       Old({0x2A, 0, 0x96, 0, 0, 1, 0, 0, 4}), {0, 1, 0, 1}},
      {"LampControl", [&](CCorvexInterface& c) { return c.LampControl(TRUE); }, Old({0x2A, 0, 0xA0, 0, 0, 0, 0, 0, 1}),
       {1}},
      {"SendPowerSavingTime", [&](CCorvexInterface& c) { return c.SendPowerSavingTime(15); },
       Old({0x2A, 0, 0xA2, 0, 0, 0, 0, 0, 2}), {0, 15}},
      {"SendPowerOffTime", [&](CCorvexInterface& c) { return c.SendPowerOffTime(0x0102); },
       Old({0x2A, 0, 0xA9, 0, 0, 0, 0, 0, 2}), {1, 2}},
      {"SendLEDNum", [&](CCorvexInterface& c) { return c.SendLEDNum(led); }, Old({0x2A, 0, 0xA4, 0, 0x0A, 0x0D, 0, 0, 8}),
       {9}},
      {"ReadLampStatus", [&](CCorvexInterface& c) { return c.ReadLampStatus(&b); },
       Old({0x28, 0, 0xA0, 0, 0x0A, 0x0D, 0, 0, 1}), {}},
      {"ReadCalibrationFormat", [&](CCorvexInterface& c) { return c.ReadCalibrationFormat(calibration); },
       Old({0x28, 0, 0x60, 0, 0x0A, 0x0D, 0, 0, 32}), {}},
      {"ReadNVRAM", [&](CCorvexInterface& c) { return c.ReadNVRAM(nvm); }, Old({0x28, 0, 0x69, 0, 0x0A, 0x0D, 0, 0, 167}),
       {}},
      {"ReadBackgroundRaster", [&](CCorvexInterface& c) { c.ReadBackgroundRaster(raster, 20); return TRUE; },
       Old({0x28, 0, 0x9B, 0, 0x0A, 0x0D, 0, 0, 20}), {}},
      {"ReadButtonStatus", [&](CCorvexInterface& c) { return c.ReadButtonStatus(button); },
       Old({0x28, 0, 0xA1, 0, 0x0A, 0x0D, 0, 0, 16}), {}},
      {"SendJPEGQuantizationTables", [&](CCorvexInterface& c) { c.SendJPEGQuantizationTables(tables); return TRUE; },
       Old({0x2A, 0, 0x8B, 0, 0x0A, 0x0D, 0, 0, 128}), {0x22}},
      {"ObjectPosition", [&](CCorvexInterface& c) { c.ObjectPosition(); return TRUE; }, Old({0x31}), {}},
      {"Scan", [&](CCorvexInterface& c) { c.Scan(); return TRUE; }, Old({0x1B, 0, 0, 0, 0, 0x80}), {}},
  };
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts its own recording, so the command compared below is the one this row sent.
    Mark();
    EXPECT_TRUE(c.run(ci_));
    auto blocks = Blocks();
    ASSERT_FALSE(blocks.empty());
    EXPECT_EQ(blocks[0], V(c.block));
    if (!c.dataOut.empty()) {
      auto data = DataOut();
      ASSERT_FALSE(data.empty());
      EXPECT_EQ(Bytes(data[0].begin(), data[0].begin() + static_cast<long>(c.dataOut.size())), V(c.dataOut));
    }
  }
  // The window is in host order again, the matrix stays in engine order.
  EXPECT_EQ(V(window.XRes), 300);
  EXPECT_EQ(matrix[0], 0);
  EXPECT_EQ(matrix[1], 1);
  // The inquiry of a scanner reads again with its additional length, and converts.
  Mark();
  ASSERT_TRUE(ci_.Inquiry(inq));
  auto blocks = Blocks();
  ASSERT_EQ(blocks.size(), 2u);
  // The first inquiry asks for 5 bytes, enough to learn the additional length. The second asks for
  // that length plus those 5, limited to 159, and carries the number in byte 4.
  EXPECT_EQ(blocks[1][4], std::min(inq.AdditionalLength + 5, 159));
  EXPECT_EQ(V(inq.ProductQualifier), 6);
  // Both sets' new-only sends refuse in the old set.
  BYTE ip[68] = {};
  BYTE page[16] = {};
  Mark();
  // A refusal has two parts: the call returns FALSE, and no block leaves the host. The check
  // therefore has to come before anything is sent, since an old engine would receive a command
  // from the other set.
  EXPECT_FALSE(ci_.SendIPNew(ip));
  EXPECT_FALSE(ci_.SetImprPageSettingNew(page));
  EXPECT_TRUE(Blocks().empty());
}
