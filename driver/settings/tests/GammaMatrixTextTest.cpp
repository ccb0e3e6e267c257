/*
 * Checks the text parsers for gamma tables and colour matrices, and then the tone curve computed
 * from brightness, contrast and gamma. The parser tests build item strings, prefill the output
 * with 0xEE where it matters, and compare both the result code and the bytes left behind. The
 * wrappers that take a log client are checked through the error text they record. The curve tests
 * compare single values first and then use the single-value function as the reference for the kept
 * tables.
 */
#include "GammaMatrixText.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

#include "BrightnessContrastCurve.h"
#include "SettingsTestLog.h"
#include "platform/format.h"

namespace {

// The shipped form: 16 items a line, with line breaks and indentation between lines, delivered
// by the store without leading or trailing white space.
std::u16string ShippedIdentityTable() {
  std::u16string text;
  for (int i = 0; i < 256; ++i) {
    // The separator goes before an item, so the text has none at either end. Item 16 starts the
    // second line after a run of six white-space characters, which the parser has to count as one
    // separator.
    if (i > 0) text += (i % 16 == 0) ? u"\r\n\t\t\t\t" : u" ";
    text += platform::FormatC(u"0x%02X", i);
  }
  return text;
}

// Joins `count` lower-case items. The item at `shortAt` loses one digit, which shifts those after
// it by one character; the default -1 matches no index. The mask keeps a 257th item four
// characters long, since 256 becomes 0x00 and not 0x100.
std::u16string Items(int count, const std::u16string& separator, int shortAt = -1) {
  std::u16string text;
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += separator;
    text += i == shortAt ? std::u16string(u"0x5") : platform::FormatC(u"0x%02x", i & 0xFF);
  }
  return text;
}

TEST(GammaText, ShippedIdentityTableParsesToEightBitAndWideEntries) {
  const std::u16string text = ShippedIdentityTable();
  platform::BYTE narrow[kGammaAreaSize];
  // The fill is not zero, so the zeros expected from byte 256 on must have been written by the
  // parser.
  std::memset(narrow, 0xEE, sizeof narrow);
  ASSERT_EQ(ParseGammaText(text, false, narrow), TableTextResult::Parsed);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(narrow[i], i);
  for (int i = 256; i < 512; ++i) EXPECT_EQ(narrow[i], 0);

  // In the wide form an entry takes two bytes with the value in the high one: item 0x80 is stored
  // as 00 80, which reads as 0x8000 in little-endian order.
  platform::BYTE wide[kGammaAreaSize];
  ASSERT_EQ(ParseGammaText(text, true, wide), TableTextResult::Parsed);
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(wide[2 * i], 0);
    EXPECT_EQ(wide[2 * i + 1], i);
  }
}

struct GammaCase {
  const char* name;
  std::u16string text;
  TableTextResult expected;
};

TEST(GammaText, SeparatorsLengthsAndMisalignedItems) {
  // With single separators a full table has 256 * 4 + 255 = 1279 characters. One short item gives
  // 1278 and fails on length. Adding a 257th item brings that to 1283, enough to pass the length
  // check, so the shifted items are found as bad values instead.
  const GammaCase cases[] = {
      {"two blanks", Items(256, u"  "), TableTextResult::Parsed},
      {"tabs", Items(256, u"\t"), TableTextResult::Parsed},
      {"line breaks", Items(256, u"\n"), TableTextResult::Parsed},
      {"257 items, last ignored", Items(257, u" "), TableTextResult::Parsed},
      {"255 items", Items(255, u" "), TableTextResult::WrongLength},
      {"one short item", Items(256, u" ", 40), TableTextResult::WrongLength},
      {"one short item and a 257th", Items(257, u" ", 40), TableTextResult::BadValue},
      {"leading blank", u" " + Items(256, u" "), TableTextResult::BadValue},
      {"upper-case prefix", u"0X" + Items(256, u" ").substr(2), TableTextResult::BadValue},
      {"empty", u"", TableTextResult::WrongLength},
  };
  for (const auto& c : cases) {
    platform::BYTE area[kGammaAreaSize];
    std::memset(area, 0xEE, sizeof area);
    EXPECT_EQ(ParseGammaText(c.text, false, area), c.expected) << c.name;
    // Forty good items stand before the short one, so a parser that stored items while still
    // checking them would fail here.
    if (c.expected != TableTextResult::Parsed) {
      for (platform::BYTE b : area) ASSERT_EQ(b, 0xEE) << c.name << ": output touched on failure";
    }
  }
}

// A null output, a null text and a misaligned item each have their own record. Null text is
// reported as a wrong length.
TEST(GammaText, FailureRecordsAndNullOutput) {
  TestSettingsLogClient client;
  LogBinding binding(client);
  platform::BYTE area[kGammaAreaSize];
  EXPECT_FALSE(ParseGammaTable(client, Items(256, u" ").c_str(), nullptr, false));
  EXPECT_TRUE(binding.log.HasError(u"ParseGamma failed because of invalid pbyData"));
  EXPECT_FALSE(ParseGammaTable(client, nullptr, area, false));
  EXPECT_TRUE(binding.log.HasError(u"ParseGamma failed because of wrong string length"));
  EXPECT_FALSE(ParseGammaTable(client, Items(257, u" ", 3).c_str(), area, false));
  EXPECT_TRUE(binding.log.HasError(u"ParseGamma failed because of bad value"));
  // The count is taken after the three failures, so an equal count afterwards shows that success
  // records nothing.
  const auto before = binding.log.ErrorCount();
  EXPECT_TRUE(ParseGammaTable(client, Items(256, u" ").c_str(), area, false));
  EXPECT_EQ(binding.log.ErrorCount(), before);
}

TEST(MatrixText, ItemsInHostOrderAndLayoutRules) {
  platform::BYTE matrix[kMatrixSize];
  // Each item becomes a 16-bit value in host order, so 0x400 is stored as 00 04 and nine items
  // fill the 18 bytes.
  ASSERT_EQ(ParseMatrixText(u"0x400 0x000 0x000 0x000 0x400 0x000 0x000 0x000 0x400", matrix),
            TableTextResult::Parsed);
  const platform::BYTE identity[kMatrixSize] = {0x00, 0x04, 0, 0, 0, 0, 0, 0, 0x00, 0x04,
                                                0,    0,    0, 0, 0, 0, 0x00, 0x04};
  EXPECT_EQ(std::memcmp(matrix, identity, kMatrixSize), 0);

  // Three different digits per item expose swapped bytes or lost nibbles: 0xabc must give BC 0A.
  // Digits of either case are accepted.
  ASSERT_EQ(ParseMatrixText(u"0x123\t0xabc\t0xFFF\t0x001\t0x002\t0x003\t0x004\t0x005\t0x006", matrix),
            TableTextResult::Parsed);
  EXPECT_EQ(matrix[0], 0x23);
  EXPECT_EQ(matrix[1], 0x01);
  EXPECT_EQ(matrix[2], 0xBC);
  EXPECT_EQ(matrix[3], 0x0A);
  EXPECT_EQ(matrix[4], 0xFF);
  EXPECT_EQ(matrix[5], 0x0F);

  // A full matrix text has 9 * 5 + 8 = 53 characters, so this one is a single character short. The
  // extra item below makes it 58, which moves the failure from the length to the values.
  const std::u16string shortItem = u"0x400 0x000 0x000 0x000 0x40 0x000 0x000 0x000 0x400";
  ASSERT_EQ(shortItem.size(), 52u);
  std::memset(matrix, 0xEE, sizeof matrix);
  EXPECT_EQ(ParseMatrixText(shortItem, matrix), TableTextResult::WrongLength);
  EXPECT_EQ(ParseMatrixText(shortItem + u" 0x000", matrix), TableTextResult::BadValue);
  EXPECT_EQ(ParseMatrixText(u"0x400\r\n0x000 0x000 0x000 0x400 0x000 0x000 0x000 0x400", matrix),
            TableTextResult::Parsed);
  // A tab beside a blank is not collapsed, so the items after it no longer line up.
  std::memset(matrix, 0xEE, sizeof matrix);
  EXPECT_EQ(ParseMatrixText(u"0x400\t 0x000 0x000 0x000 0x400 0x000 0x000 0x000 0x400", matrix),
            TableTextResult::BadValue);
  for (platform::BYTE b : matrix) EXPECT_EQ(b, 0xEE);
}

// The null output is reported even though the text is too short as well, so the pointer is checked
// before the length.
TEST(MatrixText, FailureRecords) {
  TestSettingsLogClient client;
  LogBinding binding(client);
  platform::BYTE matrix[kMatrixSize];
  EXPECT_FALSE(ParseColorMatrix(client, u"0x400", nullptr));
  EXPECT_TRUE(binding.log.HasError(u"ParseMatrix failed because of invalid pMatrix"));
  EXPECT_FALSE(ParseColorMatrix(client, u"0x400", matrix));
  EXPECT_TRUE(binding.log.HasError(u"ParseMatrix failed because of wrong string length"));
  EXPECT_FALSE(ParseColorMatrix(client, u"0x400 0x000 0x000 0x000 0x400 0x000 0x000 0x000 zzzzz", matrix));
  EXPECT_TRUE(binding.log.HasError(u"ParseMatrix failed because of bad value"));
}

struct CurveCase {
  int value, brightness, contrast;
  double gamma;
  int expected;
};

TEST(ToneCurve, BrightnessContrastAndGamma) {
  // At neutral brightness and contrast the results match 255 * (v / 255)^(1 / gamma) with the
  // fraction cut off: 64 at gamma 2.0 gives 127.7, so 127. Contrast 1 squeezes inputs 1 to 254
  // into 122 to 132 but leaves 0 and 255 where they are.
  const CurveCase cases[] = {
      {64, 128, 128, 2.0, 127},  {128, 128, 128, 2.0, 180}, {64, 128, 128, 0.5, 16},
      {128, 128, 128, 0.5, 64},  {0, 192, 128, 1.0, 127},   {128, 192, 128, 1.0, 191},
      {255, 192, 128, 1.0, 255}, {128, 1, 128, 1.0, 1},     {32, 128, 192, 1.0, 8},
      {64, 128, 192, 1.0, 32},   {128, 128, 192, 1.0, 128}, {192, 128, 192, 1.0, 223},
      {1, 128, 1, 1.0, 122},     {128, 128, 1, 1.0, 127},   {254, 128, 1, 1.0, 132},
      {0, 128, 1, 1.0, 0},       {255, 128, 1, 1.0, 255},
  };
  for (const auto& c : cases)
    EXPECT_EQ(BrightnessContrastCurve(static_cast<platform::BYTE>(c.value), static_cast<platform::BYTE>(c.brightness),
                                      static_cast<platform::BYTE>(c.contrast), c.gamma),
              c.expected)
        << c.value << " b" << c.brightness << " c" << c.contrast << " g" << c.gamma;
  // 128, 128 and 1.0 are the neutral settings, which must return the input exactly; a rounding
  // error of one step would show.
  for (int v = 0; v < 256; ++v) ASSERT_EQ(BrightnessContrastCurve(static_cast<platform::BYTE>(v), 128, 128, 1.0), v);
}

TEST(ToneCurve, GammaOutsideTheDescriptionStaysDefined) {
  EXPECT_EQ(BrightnessContrastCurve(0, 128, 128, 0.0), 0);
  EXPECT_EQ(BrightnessContrastCurve(200, 128, 128, 0.0), 0);
  // Zero raised to a negative power is infinite, and converting that to int directly is undefined
  // in C++. The expected result is the largest int.
  EXPECT_EQ(BrightnessContrastCurve(0, 128, 128, -1.0), std::numeric_limits<int>::max());
  EXPECT_EQ(BrightnessContrastCurve(100, 128, 128, std::numeric_limits<double>::quiet_NaN()), 0);
}

TEST(ToneCurve, TheTableOfASettingIsTheCurveOfEveryEntryWhateverWasAskedBefore) {
  // The pairs 128/129 and 129/128 catch a lookup that mixes up brightness and contrast. NaN does
  // not compare equal to itself, so a plain comparison of gamma cannot find its kept table.
  const struct {
    int brightness, contrast;
    double gamma;
  } settings[] = {{128, 128, 1.0}, {200, 60, 2.2},  {0, 255, 0.4}, {128, 128, 0.0},
                  {128, 128, -1.0}, {128, 128, std::numeric_limits<double>::quiet_NaN()},
                  {255, 0, 1.0},   {90, 170, 1.8},  {128, 129, 1.0}, {129, 128, 1.0}};
  // Round after round, more settings than are kept: each table is made again or found kept.
  for (int round = 0; round < 3; ++round) {
    for (const auto& s : settings) {
      const auto b = static_cast<platform::BYTE>(s.brightness), c = static_cast<platform::BYTE>(s.contrast);
      const std::array<platform::BYTE, 256>& table = BrightnessContrastTable(b, c, s.gamma);
      // The curve returns an int and the table holds bytes, so the reference is narrowed the same
      // way: the largest int becomes 255.
      for (int v = 0; v < 256; ++v)
        ASSERT_EQ(table[v], static_cast<platform::BYTE>(BrightnessContrastCurve(static_cast<platform::BYTE>(v), b, c, s.gamma)))
            << "entry " << v << " b" << s.brightness << " c" << s.contrast << " g" << s.gamma << " round " << round;
    }
  }
}

}  // namespace
