// Button presses, sensors and the segment indicator through the built library's exports, with the
// presses made and the conditions set on the simulated engine.
#include <string>

#include "LoadedDriverFixture.h"
#include "testsupport/Polling.h"
#include "testsupport/Text.h"

using namespace platform;

namespace {

// Each test sends control words to an opened and locked scanner and compares the answer, the error
// code and the size written with what the engine was told to do. Items are named by XPath into the
// scanner's description, and the kind of item selected decides whether a word accepts it. Presses
// reach the driver through its button thread, so the tests poll for them, and reading a press
// removes it. Sensor and indicator words ask the engine during the call, so their answers are
// checked directly.
constexpr char16_t kButton2[] = u"/Scanner/Buttons/List/Item[@ID=\"Button2\"]";
constexpr char16_t kDfdStop[] = u"//Item[@ID='Button8']";
constexpr char16_t kDfdIgnore[] = u"//Item[@ID='Button7']";
constexpr char16_t kPaper[] = u"//Item[@ID='PaperPresentADF']";
constexpr char16_t kCover[] = u"//Item[@ID='Cover1']";
constexpr char16_t kSegment[] = u"//Item[@ID='Segment1']";

class ButtonsSensorsIndicatorsTest : public driver_test::LoadedDriverTest {
 protected:
  void SetUp() override {
    LoadedDriverTest::SetUp();
    // A fatal assertion in the base SetUp leaves only that function, so without this check Open
    // would run on a half-built fixture.
    if (HasFatalFailure()) return;
    Open();
    Lock();
  }
  // A poll word's state; the code is in Code().
  DWORD Poll(DWORD word, LPCWSTR path, ULONGLONG* size = nullptr) {
    // A start value no test expects, so a state the driver did not write is noticed.
    DWORD state = 0xEEEE;
    ULONGLONG local = sizeof state;
    // Callers that test the capacity pass their own size and read back what was written; the
    // others get room for one DWORD.
    ULONGLONG* out = size != nullptr ? size : &local;
    Run(word, path, nullptr, nullptr, 0, &state, out);
    return state;
  }
  // The first Buttons document that holds a press (the button thread applies reports on its own).
  std::string PressedButtons() {
    std::string doc;
    // Every read clears the table, so the loop has to keep the first document with a press. If
    // none comes, the last empty document is returned and the caller's comparison shows it.
    testsupport::WaitUntil([&] {
      doc = Text(LLD_CC_POLL_BUTTONS);
      return doc.find("<Button ") != std::string::npos;
    });
    return doc;
  }
};

TEST_F(ButtonsSensorsIndicatorsTest, ButtonsDocumentReportsAndClearsPresses) {
  // Set before the press because the number travels in the same report; it then appears in the
  // event of both buttons.
  Engine().SetFunctionNumber(5, false);
  Engine().PressButtons({2, 3}, false);
  EXPECT_EQ(PressedButtons(),
            "<Buttons>\r\n"
            "<Button ID=\"2\">\r\n<Event Function=\"5\">Short</Event>\r\n"
            "<XPath><![CDATA[/Scanner/Buttons/List/Item[@ID=\"Button2\"]]]></XPath>\r\n</Button>\r\n"
            "<Button ID=\"3\">\r\n<Event Function=\"5\">Short</Event>\r\n"
            "<XPath><![CDATA[/Scanner/Buttons/List/Item[@ID=\"Button3\"]]]></XPath>\r\n</Button>\r\n"
            "</Buttons>");
  EXPECT_EQ(Text(LLD_CC_POLL_BUTTONS), "<Buttons>\r\n</Buttons>") << "reading cleared the presses";

  Engine().PressButtons({3}, true);
  const std::string doc = PressedButtons();
  EXPECT_NE(doc.find("<Button ID=\"3\">\r\n<Event Function=\"5\">Long</Event>"), std::string::npos) << doc;
  // Button 2 was cleared by the earlier read and must not come back with the new report.
  EXPECT_EQ(doc.find("ID=\"2\""), std::string::npos);

  Run(LLD_CC_UNLOCK_SCANNER);
  EXPECT_EQ(Text(LLD_CC_POLL_BUTTONS), "<null>");
  EXPECT_EQ(Code(), 0x8007) << "the document needs the lock";
}

TEST_F(ButtonsSensorsIndicatorsTest, SingleButtonReadsAndClearsItsEntry) {
  Engine().PressButtons({2}, true);
  DWORD seen = 0;
  // The poll that sees the press also clears it, so its value is caught inside the condition;
  // polling again afterwards would give 0.
  testsupport::WaitUntil([&] { return (seen = Poll(LLD_CC_POLL_BUTTON, kButton2)) != 0; });
  EXPECT_EQ(seen, 2u) << "a long press";
  EXPECT_EQ(Poll(LLD_CC_POLL_BUTTON, kButton2), 0u) << "the entry was cleared";

  // A path that selects nothing gives 0x8006, while one that selects an item with an unsuitable ID
  // gives 0x8002. Both set the state and the size to 0.
  struct Case {
    const char16_t* path;
    int code;
  } refusals[] = {
      {u"//Item[@ID='Button99']", 0x8006},   // selects nothing
      {kSegment, 0x8002},                    // ID "Segment1" is no "Button<n>"
      {u"//Item[@ID='Long1']", 0x8002},      // an event item: ID "Long1"
  };
  for (const Case& c : refusals) {
    SCOPED_TRACE(testsupport::Utf8(c.path));
    ULONGLONG size = 4;
    EXPECT_EQ(Poll(LLD_CC_POLL_BUTTON, c.path, &size), 0u);
    EXPECT_EQ(Code(), c.code);
    EXPECT_EQ(size, 0u);
  }
  // One byte short of the DWORD state.
  ULONGLONG small = 3;
  Poll(LLD_CC_POLL_BUTTON, kButton2, &small);
  EXPECT_EQ(Code(), 0x8005);
}

TEST_F(ButtonsSensorsIndicatorsTest, DoubleFeedButtonOfTheScanner) {
  // Nothing selected: one status-page read and no reset.
  std::uint64_t mark = Mark();
  EXPECT_EQ(Poll(LLD_CC_POLL_BUTTON, kDfdStop), 0u);
  EXPECT_EQ(Code(), 0);
  EXPECT_TRUE(Sends(mark).empty());

  // Stop selected: reported once, by the stop button only; the selection is reset in the scanner.
  Engine().SetDoubleFeedSelection(3);
  mark = Mark();
  EXPECT_EQ(Poll(LLD_CC_POLL_BUTTON, kDfdIgnore), 0u) << "another button leaves it pending";
  const auto sends = Sends(mark);
  ASSERT_EQ(sends.size(), 1u);
  // The reset of the selection.
  EXPECT_EQ(sends[0].type, 0xFFu);
  const std::vector<enginesim::Bytes> blocks = Blocks(mark);
  ASSERT_FALSE(blocks.empty());
  EXPECT_EQ(blocks[0][0], 0xE8);
  EXPECT_EQ(blocks[0][9], 3) << "status page 3";

  mark = Mark();
  EXPECT_EQ(Poll(LLD_CC_POLL_BUTTON, kDfdStop), 1u);
  EXPECT_TRUE(Blocks(mark).empty()) << "the pending selection needs no engine read";
  EXPECT_EQ(Poll(LLD_CC_POLL_BUTTON, kDfdStop), 0u) << "reported once; the engine reports 0 now";
}

TEST_F(ButtonsSensorsIndicatorsTest, SensorsFollowTheEngine) {
  EXPECT_EQ(Poll(LLD_CC_POLL_SENSOR, kPaper), 0u) << "empty tray";
  EXPECT_EQ(Code(), 0);
  Engine().LoadSheets({enginesim::Sheet{}});
  EXPECT_EQ(Poll(LLD_CC_POLL_SENSOR, kPaper), 1u);

  // Makes the status-page read fail, to tell an engine error from a sensor that reads 0: both give
  // state 0, but the error has code 57 and size 0.
  enginesim::FaultRule fail;
  fail.opcode = 0xE8;
  fail.sense = enginesim::cond::InvalidField();
  Engine().Faults().Add(fail);
  ULONGLONG size = 4;
  EXPECT_EQ(Poll(LLD_CC_POLL_SENSOR, kPaper, &size), 0u);
  EXPECT_EQ(Code(), 57) << "the engine's error";
  EXPECT_EQ(size, 0u);

  EXPECT_EQ(Poll(LLD_CC_POLL_SENSOR, kCover), 0u);
  Engine().SetUnit([](enginesim::UnitState& u) { u.coverOpen = true; });
  EXPECT_EQ(Poll(LLD_CC_POLL_SENSOR, kCover), 1u);
  EXPECT_EQ(Code(), 0) << "an open cover is the sensor's answer, not a failure";
  Engine().SetUnit([](enginesim::UnitState& u) { u.coverOpen = false; });

  // A set-up sensor, a button and nothing at all are no polled sensors; the wakeup follows every answer.
  for (const char16_t* path : {u"//Item[@ID='Ultrasonic']", kButton2, u"//Item[@ID='None']"}) {
    SCOPED_TRACE(testsupport::Utf8(path));
    // Takes a signal left by earlier calls, so that the check below sees the one from this poll.
    WakeupSignalled();
    EXPECT_EQ(Poll(LLD_CC_POLL_SENSOR, path), 0u);
    EXPECT_EQ(Code(), 0x8006);
    EXPECT_TRUE(WakeupSignalled());
  }
  ULONGLONG small = 2;
  Poll(LLD_CC_POLL_SENSOR, kPaper, &small);
  EXPECT_EQ(Code(), 0x8005);
  EXPECT_TRUE(WakeupSignalled());
}

TEST_F(ButtonsSensorsIndicatorsTest, SegmentIndicator) {
  // The digit shown ends at 9: ten is refused before anything is sent to the engine.
  const DWORD ten = 10, nine = 9;
  std::uint64_t mark = Mark();
  EXPECT_FALSE(Run(LLD_CC_SET_INDICATOR, kSegment, nullptr, &ten, sizeof ten));
  EXPECT_EQ(Code(), 0x8006);
  EXPECT_TRUE(Blocks(mark).empty());

  mark = Mark();
  EXPECT_TRUE(Run(LLD_CC_SET_INDICATOR, kSegment, nullptr, &nine, sizeof nine)) << testsupport::Utf8(error_);
  const auto sends = Sends(mark);
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].type, 0xA4u);
  // The digit is byte 4 of the twelve bytes sent.
  EXPECT_EQ(sends[0].data, (enginesim::Bytes{0, 0, 2, 0x0C, 9, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Engine().FunctionNumber(), 9);

  // Changed on the engine, not through the driver, so the read below cannot be answered with the 9
  // set before.
  Engine().SetFunctionNumber(4, false);
  unsigned char out[8];
  // Filled so that untouched bytes can be told apart: of the 8 bytes offered, the first four
  // become 4, 0, 0, 0 and the fifth keeps 0xCC.
  std::memset(out, 0xCC, sizeof out);
  ULONGLONG size = sizeof out;
  EXPECT_TRUE(Run(LLD_CC_GET_INDICATOR, kSegment, nullptr, nullptr, 0, out, &size)) << testsupport::Utf8(error_);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(out[0], 4);
  EXPECT_EQ(out[1] | out[2] | out[3], 0);
  EXPECT_EQ(out[4], 0xCC) << "nothing written past the value";

  // Two bytes cannot hold the four-byte value.
  size = 2;
  EXPECT_FALSE(Run(LLD_CC_GET_INDICATOR, kSegment, nullptr, nullptr, 0, out, &size));
  EXPECT_EQ(Code(), 0x8005);
  EXPECT_FALSE(Run(LLD_CC_SET_INDICATOR, kButton2, nullptr, &nine, sizeof nine));
  EXPECT_EQ(Code(), 0x8006) << "a button is no indicator";
}

}  // namespace
