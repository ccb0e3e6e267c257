/*
 * Reads imprinter settings out of small XML documents and checks the members they fill. A helper
 * parses the text, moves the store to its root and hands it to the reader, whose return value
 * tells failure from success. The fixture supplies a fixed computer name, session and user,
 * because print text can contain fields replaced by them. The tests cover the on switch, the
 * escapes in the print string, field replacement, the choice of values among several items, and
 * numbers too large for their members.
 */
#include "ImprinterParameters.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "platform/system.h"
#include "platform/text.h"
#include "platform/test/root.h"
#include "platform/test/system.h"
#include "platform/faults.h"

namespace {

// A master document with one imprinter item; `inner` holds its value elements.
std::u16string ImprinterDocument(const std::u16string& isSet, const std::u16string& inner) {
  return u"<Scanner><Imprinters><List><Item Name=\"Imprinter\" ID=\"Impr1\"" + isSet + u">" + inner +
         u"</Item></List></Imprinters></Scanner>";
}

std::u16string Esc(const std::u16string& text) { return u"<PrinterEscString>" + text + u"</PrinterEscString>"; }

// An imprinter that is switched on needs this element even if it prints no counter, so tests that
// expect success add it.
const std::u16string kDigits3 = u"<CounterDigits><Range><Value>3</Value></Range></CounterDigits>";

// The caller passes in the object, so a test can read twice into the same one and see which
// members survive. The checks are EXPECT because ASSERT cannot be used in a function that returns
// a value.
bool Read(ImprinterParameters& p, const std::u16string& xml) {
  MSXML6StoreBSTR store;
  EXPECT_TRUE(store.Initialize());
  EXPECT_TRUE(store.ParseXML(xml.c_str()));
  // Reading starts from the store's current position, so the root is selected first.
  store.SeekRootNode();
  return p.ReadFrom(store);
}

class ImprinterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::test::SetComputerName(u"scanhost");
    platform::test::SetConsoleSession(1);
    // The name mixes a letter the ANSI code page can hold with one it cannot, which makes the
    // conversion visible in the print text.
    platform::test::SetSession(1, u"J\u00fcrgen \u03a9", u"S-1-5-21-1-2-3-1001");
  }
  // Faults and system answers are set through free functions outside the fixture, so they are
  // cleared here to keep one test from affecting the next.
  void TearDown() override {
    platform::test::ClearFaults();
    platform::test::ResetSystemAnswers();
  }
  platform::test::TempRoot root_;
};

// An imprinter that is missing or off is not an error. The old print text must survive, which
// shows that the escape string is not read in that case.
TEST_F(ImprinterTest, AbsentOrSwitchedOffImprinterOnlyClearsTheOnFlag) {
  ImprinterParameters p;
  p.m_bImprinterOn = true;
  p.m_strPrintText = u"kept";
  EXPECT_TRUE(Read(p, u"<Scanner><HardwareSettings/></Scanner>"));
  EXPECT_FALSE(p.m_bImprinterOn);
  EXPECT_EQ(p.m_strPrintText, u"kept");

  p.m_bImprinterOn = true;
  EXPECT_TRUE(Read(p, ImprinterDocument(u"", Esc(u"Box"))));  // no IsSet attribute
  EXPECT_FALSE(p.m_bImprinterOn);
  EXPECT_TRUE(Read(p, ImprinterDocument(u" IsSet=\"false\"", Esc(u"Box"))));
  EXPECT_FALSE(p.m_bImprinterOn);
  EXPECT_TRUE(Read(p, ImprinterDocument(u" IsSet=\"True\"", Esc(u"Box"))));  // compared whole, case-sensitive
  EXPECT_FALSE(p.m_bImprinterOn);
  EXPECT_EQ(p.m_strPrintText, u"kept");
}

struct EscCase {
  std::u16string text;
  bool date, time, counter;
  std::u16string dateSep, timeSep, printText;
  int format;
};

TEST_F(ImprinterTest, PrintStringEscapes) {
  // Date and time escapes count at the start of the text; after "Scan" the same characters are
  // printed as they stand, as is one without its closing brace. The format is 0 for date, 1 for
  // time and 2 for both, plus 3 when a separator is given: "{#d/}{#t:}" gives 2 + 3 = 5. It is
  // also 0 when neither is present.
  const EscCase cases[] = {
      {u"{#d/}{#t:}Batch {#0b}", true, true, true, u"/", u":", u"Batch ", 5},
      {u"{#d}{#t}", true, true, false, u"", u"", u"", 2},
      {u"{#d}Box", true, false, false, u"", u"", u"Box", 0},
      {u"{#d-}Box", true, false, false, u"-", u"", u"Box", 3},
      {u"{#t}Box", false, true, false, u"", u"", u"Box", 1},
      {u"Scan{#d}", false, false, false, u"", u"", u"Scan{#d}", 0},
      {u"{#0b} Page", false, false, true, u"", u"", u"{#0b}", 0},
      {u"{#t-}ID {FN}", false, true, false, u"", u"-", u"ID Front Feeder", 4},
      {u"{#d", false, false, false, u"", u"", u"{#d", 0},
      {u"{#0b}", false, false, true, u"", u"", u"", 0},
  };
  for (const auto& c : cases) {
    // A new object for each row keeps flags and separators of the previous row out of the result.
    ImprinterParameters p;
    p.m_strDeviceName = "Front Feeder";
    EXPECT_TRUE(Read(p, ImprinterDocument(u" IsSet=\"true\"", Esc(c.text) + kDigits3)));
    const std::string name = platform::ToUtf8(c.text);
    EXPECT_TRUE(p.m_bImprinterOn) << name;
    EXPECT_EQ(p.m_bDatePresent, c.date) << name;
    EXPECT_EQ(p.m_bTimePresent, c.time) << name;
    EXPECT_EQ(p.m_bCounterPresent, c.counter) << name;
    // The separator is compared just where its escape was found; the rows make no promise about it
    // otherwise.
    if (c.date) {
      EXPECT_EQ(p.m_strDateSeparator, c.dateSep) << name;
    }
    if (c.time) {
      EXPECT_EQ(p.m_strTimeSeparator, c.timeSep) << name;
    }
    EXPECT_EQ(p.m_strPrintText, c.printText) << name;
    EXPECT_EQ(p.m_byDateTimeFormat, c.format) << name;
    // The document gives 3 digits in each row, but the member stays 0 unless the text has a
    // counter escape.
    EXPECT_EQ(p.m_byCounterDigits, c.counter ? 3 : 0) << name;
  }
}

TEST_F(ImprinterTest, TextFieldsUserThroughTheAnsiCodePageAndMachineName) {
  ImprinterParameters p;
  p.m_strDeviceName = "A{FN}";  // a name holding the field is inserted once
  // Both {User} fields must be replaced, not just the first. The machine name comes out in upper
  // case although it was set in lower case.
  EXPECT_TRUE(Read(p, ImprinterDocument(u" IsSet=\"true\"", Esc(u"{FN}|{User}|{Mach}|{User}") + kDigits3)));
  EXPECT_EQ(p.m_strPrintText, u"A{FN}|J\u00fcrgen ?|SCANHOST|J\u00fcrgen ?");

  // If the computer name cannot be obtained, {Mach} stays in the text and the read still succeeds.
  platform::test::InjectFault({"GetComputerNameW", u"", platform::ERROR_GEN_FAILURE, 0, 1});
  EXPECT_TRUE(Read(p, ImprinterDocument(u" IsSet=\"true\"", Esc(u"on {Mach}") + kDigits3)));
  EXPECT_EQ(p.m_strPrintText, u"on {Mach}");
}

TEST_F(ImprinterTest, ValuesFromTheFirstItemThatHasThem) {
  // In lists the value marked as current counts, not the first one: Cleaning is On and the
  // rotation is 270. The counter start does not fit in 32 bits, and font type 258 is 0x102, of
  // which the low byte 2 is kept.
  const std::u16string first =
      Esc(u"{#0b}") +
      u"<TopOffset><Range><Value>1.25</Value></Range></TopOffset>"
      u"<CounterStart><Range><Value>9000000000</Value></Range></CounterStart>"
      u"<Pages><Range><Value>2</Value></Range></Pages>"
      u"<Cleaning><Enum><Value>Off</Value><Value IsCurrent=\"true\">On</Value></Enum></Cleaning>"
      u"<FontRotations><Enum><Value>0</Value><Value IsCurrent=\"true\">270</Value></Enum></FontRotations>"
      u"<FontType><Enum><Value IsCurrent=\"true\">258</Value></Enum></FontType>"
      u"<FontStyle><Enum><Value IsCurrent=\"true\">Proportional</Value><Value>Fixed</Value></Enum></FontStyle>";
  // This item is switched off, yet it still supplies the digits the first one lacks. Its Pages
  // value of 1 must lose to the 2 found earlier.
  const std::u16string second =
      u"<Item Name=\"Imprinter\" ID=\"Impr2\" IsSet=\"false\">"
      u"<Pages><Range><Value>1</Value></Range></Pages>" + kDigits3 + u"</Item>";
  const std::u16string xml = u"<Scanner><Imprinters><List><Item Name=\"Imprinter\" IsSet=\"true\">" + first +
                             u"</Item>" + second + u"</List></Imprinters></Scanner>";
  ImprinterParameters p;
  EXPECT_TRUE(Read(p, xml));
  EXPECT_FLOAT_EQ(p.m_fTopOffset, 1.25f);
  EXPECT_EQ(p.m_llCounterStart, 9000000000LL);
  EXPECT_FALSE(p.m_bPages);  // the first Pages value found is 2
  EXPECT_TRUE(p.m_bCleaning);
  EXPECT_EQ(p.m_lRotation, 270);
  EXPECT_EQ(p.m_byStyle, 2);  // low eight bits
  EXPECT_FALSE(p.m_bFixedPitch);
  EXPECT_EQ(p.m_byCounterDigits, 3);  // taken from the second item

  ImprinterParameters q;
  EXPECT_TRUE(Read(q, ImprinterDocument(u" IsSet=\"true\"",
                                        u"<Pages><Range><Value>1</Value></Range></Pages>"
                                        u"<FontStyle><Enum><Value IsCurrent=\"true\">Fixed</Value></Enum></FontStyle>" +
                                            kDigits3)));
  EXPECT_TRUE(q.m_bPages);
  EXPECT_TRUE(q.m_bFixedPitch);
  EXPECT_EQ(q.m_lRotation, 0);  // no FontRotations element: the member stays
  EXPECT_EQ(q.m_byCounterDigits, 0);  // no counter escape
}

// The digits are checked last, so a failed read leaves the object partly updated. Callers must not
// take false to mean that nothing changed.
TEST_F(ImprinterTest, MissingCounterDigitsFailsAfterTheOtherValuesWereRead) {
  ImprinterParameters p;
  EXPECT_FALSE(Read(p, ImprinterDocument(u" IsSet=\"true\"",
                                         Esc(u"{#d}Box") + u"<Pages><Range><Value>1</Value></Range></Pages>")));
  EXPECT_TRUE(p.m_bImprinterOn);
  EXPECT_TRUE(p.m_bDatePresent);
  EXPECT_EQ(p.m_strPrintText, u"Box");
  EXPECT_TRUE(p.m_bPages);
}

TEST_F(ImprinterTest, HugeNumbersSaturate) {
  ImprinterParameters p;
  EXPECT_TRUE(Read(p, ImprinterDocument(u" IsSet=\"true\"",
                                        u"<TopOffset><Range><Value>1e300</Value></Range></TopOffset>"
                                        u"<CounterStart><Range><Value>99999999999999999999999</Value></Range></CounterStart>" +
                                            kDigits3)));
  // 1e300 is far above the float maximum of about 3.4e38, and the counter text has 23 digits where
  // a 64-bit integer holds at most 19. Both end at the largest value of their type instead of
  // wrapping or becoming infinite.
  EXPECT_EQ(p.m_fTopOffset, std::numeric_limits<float>::max());
  EXPECT_EQ(p.m_llCounterStart, std::numeric_limits<platform::LONGLONG>::max());
}

}  // namespace
