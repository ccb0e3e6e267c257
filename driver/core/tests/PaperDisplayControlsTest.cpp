// Display blocks, display strings and the control items through the built library's exports; the
// engine's kept display data shows what arrived.
#include <string>
#include <vector>

#include "CScannerLLD.h"
#include "LoadedDriverFixture.h"
#include "common/MSXML6StoreBSTR.h"
#include "testsupport/Text.h"

using namespace platform;

namespace {

class PaperDisplayControlsTest : public driver_test::LoadedDriverTest {
 protected:
  void SetUp() override {
    LoadedDriverTest::SetUp();
    if (HasFatalFailure()) return;
    Open();
    Lock();
  }
  static std::vector<BYTE> Screen(std::size_t size) {
    std::vector<BYTE> data(size);
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<BYTE>(i * 7 + i / 251);
    return data;
  }
};

TEST_F(PaperDisplayControlsTest, DisplayBlockReachesTheEngine) {
  struct Case {
    const char16_t* name;
    std::size_t size;
    unsigned id;
    unsigned units;
  } cases[] = {{u"F3", 1086, 4003, 1}, {u"F2N2", 2172, 4002, 2}, {u"F1N2", 3000, 4001, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testsupport::Utf8(c.name));
    const std::vector<BYTE> data = Screen(c.size);
    const std::uint64_t mark = Mark();
    EXPECT_TRUE(Run(LLD_CC_WRITE_TO_LCD, c.name, nullptr, data.data(), data.size())) << testsupport::Utf8(error_);
    const auto sends = Sends(mark);
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].type, 0xF0u);
    const std::size_t sent = 10 + 1086 * c.units;
    const enginesim::Bytes& block = sends[0].data;
    ASSERT_GE(block.size(), 10u);
    EXPECT_EQ(Engine().Log().Since(mark, "data-out").back().length, sent);
    EXPECT_EQ(block[7] << 8 | block[8], static_cast<int>(c.id));
    EXPECT_EQ(block[9], c.units);
    // What the engine keeps for the block id is the caller's data, whole units only.
    const auto screens = Engine().Screens();
    ASSERT_EQ(screens.count(static_cast<std::uint16_t>(c.id)), 1u);
    EXPECT_EQ(screens.at(static_cast<std::uint16_t>(c.id)), enginesim::Bytes(data.begin(), data.begin() + 1086 * c.units));
  }
}

TEST_F(PaperDisplayControlsTest, DisplayBlockRefusals) {
  const std::vector<BYTE> data = Screen(1086);
  struct Case {
    const char16_t* name;
    int code;
  } cases[] = {
      {nullptr, 0x800A},     // the word carries no text
      {u"X3", 0x800A},       // no F number
      {u"F1N99", 0x8005},    // more units than the data holds
      {u"F1N0", 0x8005},
      {u"F1N256", 0x8005},
      {u"F0", 0x8005},       // the display's screens are blocks 1 to 9
      {u"F10", 0x8005},
      {u"F-1", 0x8005},
      {u"F4294967297", 0x8005},  // would wrap to 1 in 32 bits and overwrite block 4001
      {u"F61537", 0x8005},       // 4000 + F would wrap to id 1 in 16 bits
      {u"F1N4294967330", 0x8005},  // N would wrap to 34
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name != nullptr ? testsupport::Utf8(c.name) : "null");
    const std::uint64_t mark = Mark();
    EXPECT_FALSE(Run(LLD_CC_WRITE_TO_LCD, c.name, nullptr, data.data(), data.size()));
    EXPECT_EQ(Code(), c.code);
    EXPECT_TRUE(Blocks(mark).empty()) << "nothing sent";
  }
}

TEST_F(PaperDisplayControlsTest, DisplayStringUnderItsId) {
  struct Case {
    std::u16string text;
    std::size_t sentLength;
  } cases[] = {{u"Ready 1234", 10}, {std::u16string(300, u'x'), 254}};
  for (const Case& c : cases) {
    // The string id in bytes 0-1, the text pointer where a VARIANT keeps its data.
    unsigned char input[24] = {};
    const WORD id = 6001;
    const char16_t* text = c.text.c_str();
    std::memcpy(input, &id, sizeof id);
    std::memcpy(input + 8, &text, sizeof text);
    const std::uint64_t mark = Mark();
    EXPECT_TRUE(Run(LLD_CC_SEND_LCD_STRING, nullptr, nullptr, input, sizeof input)) << testsupport::Utf8(error_);
    const auto sends = Sends(mark);
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].type, 0xE2u);
    ASSERT_EQ(sends[0].data.size(), 265u);
    EXPECT_EQ(sends[0].data[5] << 8 | sends[0].data[6], 6001);
    EXPECT_EQ(sends[0].data[8], c.sentLength);
    EXPECT_EQ(Engine().DisplayStrings().at(6001), testsupport::Utf8(c.text.substr(0, c.sentLength)));
  }
  const unsigned char shortInput[8] = {};
  EXPECT_FALSE(Run(LLD_CC_SEND_LCD_STRING, nullptr, nullptr, shortInput, sizeof shortInput));
  EXPECT_EQ(Code(), 0x8005) << "no room for the text pointer";
}

TEST_F(PaperDisplayControlsTest, ControlWordNeedsAControlItem) {
  const DWORD yes = 1;
  struct Case {
    const char16_t* path;
    ULONGLONG size;
    int code;
  } cases[] = {
      {u"//Item[@ID='Button2']", 4, 0x8006},  // an item named "Button"
      {u"//Item[@Name='Control']", 4, 0x8006},  // the model has none
      {u"//Item[@ID='Button2']", 2, 0x8005},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testsupport::Utf8(c.path));
    WakeupSignalled();
    const std::uint64_t mark = Mark();
    EXPECT_FALSE(Run(LLD_CC_EXEC_CONTROL, c.path, nullptr, &yes, c.size));
    EXPECT_EQ(Code(), c.code);
    EXPECT_TRUE(Blocks(mark).empty());
    EXPECT_TRUE(WakeupSignalled());
  }
  Run(LLD_CC_UNLOCK_SCANNER);
  EXPECT_FALSE(Run(LLD_CC_EXEC_CONTROL, u"//Item[@ID='Button2']", nullptr, &yes, sizeof yes));
  EXPECT_EQ(Code(), 0x8007);
}

}  // namespace

namespace {

// The model's description has no control item; the segment indicator is turned into one in the
// object's master document, and a scan's job reservation is marked as a scan leaves it.
class ControlItemLLD : public CScannerLLD {
 public:
  using CScannerLLD::CScannerLLD;
  void MarkUnitReserved() { m_bUnitReserved = true; }
  bool UnitReserved() const { return m_bUnitReserved; }
  void MakeControl(const char16_t* type) {
    MSXML6StoreBSTR& master = GetSettingsObject()->GetSupportedStore();
    ASSERT_TRUE(master.SetContext(u"//Item[@ID='Segment1']"));
    ASSERT_TRUE(master.SetAttribute(u"Name", u"Control"));
    ASSERT_TRUE(master.SetAttribute(u"Type", type));
  }
};

class ControlItemTest : public driver_test::LoadedDriverTest {};

TEST_F(ControlItemTest, PaperMovesAndTheLamp) {
  ControlItemLLD lld(path_);
  ASSERT_EQ(lld.OpenScanner(), LLDERR_OK);
  const DWORD wait = 1000, yes = 1, no = 0;
  ASSERT_EQ(lld.LockScanner(&wait, sizeof wait), LLDERR_OK);
  Engine().LoadSheets({enginesim::Sheet{}});
  const enginesim::Bytes eject = {0, 0, 2, 1, 0, 0, 0}, rewind = {0, 0, 2, 2, 0, 0, 0};

  struct Step {
    const char16_t* type;
    DWORD flag;
    bool reserved;
    std::vector<unsigned> opcodes;  // the command blocks the engine sees
    enginesim::Bytes position;      // the object-position data, when one is sent
  } steps[] = {
      {u"Eject", no, true, {}, {}},
      {u"Eject", yes, true, {0xE8, 0xE7, 0xAA}, eject},
      {u"Eject", yes, false, {0xE8, 0xAA}, eject},
      {u"Rewind", no, false, {}, {}},
      {u"Rewind", yes, false, {0xE8, 0xAA}, rewind},
      {u"Load", yes, false, {0xE8}, {}},
      {u"Lamp", yes, false, {}, {}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(testsupport::Utf8(s.type) + (s.flag ? " yes" : " no") + (s.reserved ? " reserved" : ""));
    lld.MakeControl(s.type);
    if (s.reserved) lld.MarkUnitReserved();
    const std::uint64_t mark = Mark();
    EXPECT_EQ(lld.ExecControl(&s.flag, sizeof s.flag, u"//Item[@ID='Segment1']"), LLDERR_OK);
    std::vector<unsigned> opcodes;
    for (const enginesim::Bytes& b : Blocks(mark)) opcodes.push_back(b[0]);
    EXPECT_EQ(opcodes, s.opcodes);
    const auto sends = Sends(mark);
    if (!s.position.empty()) {
      ASSERT_EQ(sends.size(), 1u);
      EXPECT_EQ(sends[0].type, 0x99u);
      EXPECT_EQ(sends[0].data, s.position);
    }
    if (s.opcodes.size() > 1 && s.opcodes[1] == 0xE7) {
      EXPECT_EQ(Blocks(mark)[1][11], 2) << "job release, mode 2";
    }
    if (s.flag != 0) {
      EXPECT_FALSE(lld.UnitReserved());
    }
  }

  lld.MakeControl(u"Staple");
  EXPECT_EQ(lld.ExecControl(&yes, sizeof yes, u"//Item[@ID='Segment1']"), LLDERR_INVALID_XML_VALUE);
  lld.CloseScanner();
}

}  // namespace
