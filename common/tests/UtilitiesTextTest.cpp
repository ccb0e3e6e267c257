/*
 * Pins the exact results of the text helpers with literal inputs and outputs. The formatting tests
 * run under a fixture that makes the decimal separator a comma and resets the locale afterwards,
 * so a result with a point proves that the C-style formatters ignore the locale. The remaining
 * tests need no fixture.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/FormatC.h"
#include "common/TextUtil.h"
#include "platform/format.h"
#include "platform/test/locale.h"

using namespace platform;

namespace {

class CLocaleFormatTest : public ::testing::Test {
 protected:
  void SetUp() override { test::SetDecimalSeparator(u','); }
  void TearDown() override { test::ResetLocale(); }
};

TEST_F(CLocaleFormatTest, NumbersIgnoreTheUsersDecimalSeparator) {
  ASSERT_EQ(Format(u"%.1f", 2.5), u"2,5");  // the current locale does have a comma
  EXPECT_EQ(FormatStringC(u"%d|%f|%.3f|%s", 1234567, 0.5, 1234.5678, u"x"), u"1234567|0.500000|1234.568|x");
  WCHAR buffer[64];
  // The returned length leaves out the terminator: 7 digits, the slash and 5 characters of "12.35"
  // make 13.
  EXPECT_EQ(FormatBufferC(buffer, 64, u"%d/%.2f", 9876543, 12.345), 13u);
  EXPECT_EQ(std::u16string(buffer), u"9876543/12.35");
}

TEST_F(CLocaleFormatTest, BufferIsNeverWrittenPastItsEnd) {
  WCHAR buffer[9];
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  // A size of 6 leaves room for 5 characters and the terminator at index 5, so index 6 must keep
  // its fill character.
  EXPECT_EQ(FormatBufferC(buffer, 6, u"%d", 123456789), 5u);
  EXPECT_EQ(std::u16string(buffer), u"12345");
  EXPECT_EQ(buffer[6], u'#');
  // The %n conversion is refused: the result is an empty, terminated string and length 0.
  EXPECT_EQ(FormatBufferC(buffer, 9, u"%n", nullptr), 0u);
  EXPECT_EQ(buffer[0], u'\0');
  EXPECT_EQ(FormatStringC(u"%n", nullptr), u"");
  EXPECT_EQ(FormatStringC(u""), u"");
}

TEST(TextUtilTest, ContainsStringMatchesWholeElementsOnly) {
  const std::vector<std::u16string> list = {u"ADF", u"Flatbed", u""};
  EXPECT_TRUE(ContainsString(list, u"ADF"));
  // An empty string matches only because the list holds an empty element.
  EXPECT_TRUE(ContainsString(list, u""));
  EXPECT_FALSE(ContainsString(list, u"AD"));
  EXPECT_FALSE(ContainsString(list, u"adf"));
  EXPECT_FALSE(ContainsString({}, u"ADF"));
}

TEST(TextUtilTest, ReplaceCharCountsReplacements) {
  std::u16string text = u"a/b/c//";
  EXPECT_EQ(ReplaceChar(text, u'/', u'\\'), 4u);
  EXPECT_EQ(text, u"a\\b\\c\\\\");
  EXPECT_EQ(ReplaceChar(text, u'/', u'\\'), 0u);
}

TEST(TextUtilTest, UpperCopyChangesOnlyAtoZ) {
  EXPECT_EQ(ToUpperCopy(u"abc xyz_09 \u00e4\u00df\u0451 ABC"), u"ABC XYZ_09 \u00e4\u00df\u0451 ABC");
}

TEST(TextUtilTest, MultiByteUsesTheAnsiCodePageWithItsDefaultCharacter) {
  // The literal is split after \xDF because the hex escape would otherwise take in the following
  // "e".
  EXPECT_EQ(ToMultiByte(u"Gr\u00fc\u00dfe \u20ac\u2713"), std::string("Gr\xFC\xDF" "e \x80?"));
  EXPECT_EQ(ToMultiByte(u""), "");
}

}  // namespace
