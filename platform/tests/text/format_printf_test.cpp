// The wide printf family against the formats the driver set prints, in the current locale (with a
// comma as decimal separator) and in the "C" locale, through every entry point.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "platform/format.h"
#include "platform/test/locale.h"
#include "platform/text.h"

namespace platform {
namespace {

// Holds a "C" locale for the calls that take one, and two helpers that send the same format and
// arguments through all the entry points.
class FormatTest : public ::testing::Test {
 protected:
  void SetUp() override { c_ = _create_locale(LC_ALL, "C"); }
  void TearDown() override {
    _free_locale(c_);
    // Also needed when a test stops before a row has reset the locale itself.
    test::ResetLocale();
  }

  // One row: every entry point gives the same text; the current locale uses a comma.
  template <typename... A>
  void Row(std::u16string_view expectC, std::u16string_view expectComma, LPCWSTR format, A... a) {
    // Rows share the same checks, so a failure message needs the format to tell which row it came
    // from.
    SCOPED_TRACE(ToUtf8(format));
    test::SetDecimalSeparator(u',');
    EXPECT_EQ(Format(format, a...), expectComma);
    // Measuring counts the characters without the terminator, just as the formatting calls report
    // them.
    EXPECT_EQ(_scwprintf(format, a...), static_cast<int>(expectComma.size()));
    // Limits a row to 511 characters; longer text would be cut and answered with -1.
    WCHAR buffer[512];
    EXPECT_EQ(_snwprintf_s(buffer, 512, _TRUNCATE, format, a...), static_cast<int>(expectComma.size()));
    EXPECT_EQ(std::u16string_view(buffer), expectComma);

    // The comma is still set here, so these three calls show that the "C" forms ignore the current
    // separator.
    EXPECT_EQ(FormatC(format, a...), expectC);
    EXPECT_EQ(_scwprintf_l(format, c_, a...), static_cast<int>(expectC.size()));
    EXPECT_EQ(_snwprintf_s_l(buffer, 512, _TRUNCATE, format, c_, a...), static_cast<int>(expectC.size()));
    EXPECT_EQ(std::u16string_view(buffer), expectC);
    test::ResetLocale();
  }
  template <typename... A>
  void Same(std::u16string_view expect, LPCWSTR format, A... a) {
    // For output without a decimal separator, where both locales must agree.
    Row(expect, expect, format, a...);
  }

  // Owned by the fixture: created in SetUp and freed in TearDown.
  _locale_t c_ = nullptr;
};

TEST_F(FormatTest, FormatsOfTheRecordsAndDocuments) {
  // Hexadecimal, as status words, ids and bytes are logged.
  Same(u"hr = 0x00000ABC", u"hr = 0x%08X", 0xABCu);
  // A width alone pads with blanks; the 0 flag in the next row turns them into zeros.
  Same(u": (0x    1234)", u": (0x%8X)", 0x1234u);
  Same(u": (0x00000000)", u": (0x%08X)", 0u);
  Same(u": (0x  1F)", u": (0x%4X)", 0x1Fu);
  Same(u"Control: 0x05", u"Control: 0x%02X", 5u);
  Same(u"00ab", u"%04x", 0xABu);
  // A precision also fills with zeros, without the 0 flag.
  Same(u"000A", u"%.4X", 0xAu);
  Same(u"FFFFFFFF", u"%X", 0xFFFFFFFFu);
  Same(u"Detected VID = 0x04C5, PID = 0x11F2", u"Detected VID = 0x%04X, PID = 0x%04X", 0x4C5u, 0x11F2u);
  // %X reads 32 bits: a handle passes its low half explicitly.
  Same(u"0x89ABCDEF", u"0x%X", static_cast<unsigned>(static_cast<uintptr_t>(0x0123456789ABCDEFull)));
  // Decimal widths and precisions.
  Same(u"2023 04 05", u"%4.4d %2.2d %2.2d", 2023, 4, 5);
  Same(u"0007", u"%4.4d", 7);
  Same(u"042", u"%03d", 42);
  // The sign counts toward the width, so only two zeros fit into four characters.
  Same(u"-005", u"%04d", -5);
  Same(u"1234567", u"%d", 1234567);
  Same(u"-2147483648", u"%d", INT_MIN);
  Same(u"3", u"%i", 3);
  Same(u"4294967295", u"%u", 0xFFFFFFFFu);
  Same(u"PID:0000002A TID:00000100 ", u"PID:%08X TID:%08X ", 42u, 256u);
  Same(u"2023/04/05 08:07:06:000 ", u"%d/%02d/%02d %02d:%02d:%02d:%03d ", 2023, 4, 5, 8, 7, 6, 0);
  // Text.
  Same(u"LARGE FILE C:\\x.txt", u"LARGE FILE %s", u"C:\\x.txt");
  Same(u"(null)", u"%s", static_cast<LPCWSTR>(nullptr));
  Same(u"(null)", u"%S", static_cast<const char*>(nullptr));
  // Both width and precision are 16: shorter text is padded on the left, here by 9 blanks after
  // the one in the format, and the longer text in the next row is cut at 16.
  Same(u"Formal Name:          Zendrel\n", u"Formal Name: %16.16s\n", u"Zendrel");
  Same(u"ABCDEFGHIJKLMNOP", u"%16.16s", u"ABCDEFGHIJKLMNOPQRS");
  // In this wide family %s takes wide text and %S narrow text; %hs and %ls state the width
  // outright. The same holds for %c and %C below.
  Same(u"narrow", u"%S", "narrow");
  Same(u"narrow", u"%hs", "narrow");
  Same(u"wide", u"%ls", u"wide");
  Same(u"Z-z", u"%c-%C", u'Z', 'z');
  // The 0 flag pads text with zeros as well.
  Same(u"   ab|ab   |000ab", u"%5s|%-5s|%05s", u"ab", u"ab", u"ab");
  Same(u"abc", u"%.3s", u"abcdef");
  Same(u"100%", u"%d%%", 100);
  Same(u"C:\\ProgramData\\Zendrel\\Diagnostics\\LOGDATA\\\\2023-04-05 06.07.08-0003-MSXML6StoreSTL-request.xml",
       u"%s-%04d-%s-%s.%s", u"C:\\ProgramData\\Zendrel\\Diagnostics\\LOGDATA\\\\2023-04-05 06.07.08", 3,
       u"MSXML6StoreSTL", u"request", u"xml");
  // A width is only a minimum, so a longer number is never cut.
  Same(u"12345", u"%04d", 12345);
  // Sizes.
  Same(u"-1 4294967295 ffffffff", u"%ld %lu %lx", -1, 0xFFFFFFFFu, 0xFFFFFFFFu);
  Same(u"-9223372036854775808", u"%I64d", std::numeric_limits<long long>::min());
  Same(u"18446744073709551615", u"%llu", std::numeric_limits<unsigned long long>::max());
  Same(u"-42", u"%lld", -42LL);
  Same(u"123456789ABCDEF0", u"%I64X", 0x123456789ABCDEF0ull);
  Same(u"0000000000001234", u"%p", reinterpret_cast<void*>(0x1234));
  // The h size keeps the low 16 bits, and 0xFFFF read as signed is -1.
  Same(u"-1", u"%hd", 0xFFFF);
  // Flags and run-time width and precision.
  Same(u"42   |+5| 5", u"%-5d|%+d|% d", 42, 5, 5);
  // The # flag adds no prefix to a zero, and for octal it adds one leading 0: 8 becomes 010.
  Same(u"0xff 0XFF 0 010 10", u"%#x %#X %#x %#o %o", 255u, 255u, 0u, 8u, 8u);
  // A negative width from an argument means left alignment: -4 puts three blanks after the 7.
  Same(u"   42|7   ", u"%*d|%*d", 5, 42, -4, 7);
  // Zero with precision 0 has no digits at all, so only the padding of the width is left.
  Same(u"|     ", u"%.0d|%5.0d", 0, 0);
  // The 0x prefix counts toward the width: 2 characters and 8 digits make 10.
  Same(u"0x0000001f", u"%#010x", 0x1Fu);
  // The precision first makes five digits, then the width adds four blanks in front.
  Same(u"    00042", u"%9.5d", 42);
}

TEST_F(FormatTest, FloatingPointUsesTheLocaleSeparatorOnlyOutsideC) {
  Row(u"0.500000", u"0,500000", u"%f", 0.5);
  Row(u": (1.500000)", u": (1,500000)", u": (%f)", static_cast<double>(1.5f));
  Row(u"3.14", u"3,14", u"%.*f", 2, 3.14159);
  Row(u"-00003.142", u"-00003,142", u"%010.3f", -3.14159);
  Row(u"1.0", u"1,0", u"%#.1f", 1.0);
  // The # flag keeps the separator even when no digits follow it.
  Row(u"3.", u"3,", u"%#.0f", 3.0);
  Row(u"3", u"3", u"%.0f", 2.5 + 0.5);
  Row(u"1.234568e+04", u"1,234568e+04", u"%e", 12345.678);
  Row(u"1.234568E+04", u"1,234568E+04", u"%E", 12345.678);
  Row(u"5e+00 5.e+00", u"5e+00 5,e+00", u"%.0e %#.0e", 5.0, 5.0);
  // With the default precision of 6, %g uses an exponent when it would be below -4 or at least 6.
  // So 0.0001 and 100000 stay plain, while 1e-5 and 123456789 do not.
  Row(u"0.0001 1e-05 1.23457e+08 100000 1E-10", u"0,0001 1e-05 1,23457e+08 100000 1E-10",
      u"%g %g %g %g %G", 0.0001, 1e-5, 123456789.0, 100000.0, 1e-10);
  // With # the trailing zeros stay, up to six significant digits.
  Row(u"1.00000 0.5", u"1,00000 0,5", u"%#g %g", 1.0, 0.5);
  Row(u"-0.000000", u"-0,000000", u"%f", -0.0);
  Row(u"+1.5 1.5", u"+1,5 1,5", u"%+.1f %.1lf", 1.5, 1.5);
  // Exact digits of the binary value, not a rounded short form.
  Row(u"0.10000000000000000555", u"0,10000000000000000555", u"%.20f", 0.1);
  Same(u"inf -inf nan", u"%f %f %f", HUGE_VAL, -HUGE_VAL, std::numeric_limits<double>::quiet_NaN());
  // The 0 flag does not apply to infinity; zeros in front of it would look like part of a number.
  Same(u"      inf", u"%09f", HUGE_VAL);
  Row(u"1234567.000000", u"1234567,000000", u"%f", 1234567.0);
}

TEST_F(FormatTest, PrecisionBeyondTheExactExpansionPadsWithZeros) {
  const std::u16string text = FormatC(u"%.1500f", 1.0);
  // One digit, the point and 1500 decimals make 1502.
  ASSERT_EQ(text.size(), 1502u);
  EXPECT_EQ(text.substr(0, 2), u"1.");
  EXPECT_EQ(text.find_first_not_of(u'0', 2), std::u16string::npos);
  // The text is 1206 long: "2.", 1200 decimals and "e+00". From 1198 on, the last four zeros and
  // the exponent remain.
  EXPECT_EQ(FormatC(u"%.1200e", 2.0).substr(1198), u"0000e+00");
  EXPECT_EQ(_scwprintf(u"%.1500f", 1.0), 1502);
  EXPECT_EQ(FormatC(u"%.100d", 7).size(), 100u);
  EXPECT_EQ(FormatC(u"%.100d", 7).back(), u'7');
}

TEST_F(FormatTest, FormsOutsideTheContractFailEverywhere) {
  int n = 0;
  for (LPCWSTR bad : {u"%n", u"%q", u"abc%", u"%'d", u"%lp", u"%I64s", u"%hf"}) {
    SCOPED_TRACE(ToUtf8(bad));
    // The address of n is a valid argument for %n, so the final check that n is still 0 proves
    // that nothing was stored through it.
    EXPECT_EQ(_scwprintf(bad, &n), -1);
    EXPECT_EQ(Format(bad, &n), u"");
    WCHAR buffer[16] = u"untouched";
    EXPECT_EQ(_snwprintf_s(buffer, 16, _TRUNCATE, bad, &n), -1);
    // The buffer held text before the call, so a refused format empties it rather than leaving old
    // content to be read as the result.
    EXPECT_EQ(buffer[0], 0);
  }
  EXPECT_EQ(n, 0);
  EXPECT_EQ(_scwprintf(nullptr), -1);
  EXPECT_EQ(FormatC(nullptr), u"");
}

// Stands outside the fixture, so it resets the separator and frees the locale itself.
TEST(FormatLocaleTest, OnlyTheCLocaleCanBeCreated) {
  EXPECT_EQ(_create_locale(LC_ALL, "de-DE"), nullptr);
  // Even "C" is refused for a single category; only LC_ALL is accepted.
  EXPECT_EQ(_create_locale(LC_NUMERIC, "C"), nullptr);
  EXPECT_EQ(_create_locale(LC_ALL, nullptr), nullptr);
  _locale_t c = _create_locale(LC_ALL, "C");
  ASSERT_NE(c, nullptr);
  test::SetDecimalSeparator(u',');
  EXPECT_EQ(_scwprintf_l(u"%.1f", c, 1.0), 3);
  WCHAR buffer[8];
  _snwprintf_s_l(buffer, 8, _TRUNCATE, u"%.1f", c, 1.0);
  EXPECT_EQ(std::u16string_view(buffer), u"1.0");
  // A null locale is the current one.
  _snwprintf_s_l(buffer, 8, _TRUNCATE, u"%.1f", nullptr, 1.0);
  EXPECT_EQ(std::u16string_view(buffer), u"1,0");
  test::ResetLocale();
  _free_locale(c);
}

// The narrow arguments are read in the locale's code page: 1252 now, byte values in "C".
TEST_F(FormatTest, NarrowTextFollowsTheLocaleCodePage) {
  // Byte 0x80 is the euro sign in code page 1252 but stays U+0080 in the "C" locale. 0xE9 has the
  // same value in both.
  Row(u"\u00E9\u0080", u"\u00E9\u20AC", u"%S", "\xE9\x80");
  Row(u"\u0080", u"\u20AC", u"%C", '\x80');
}

}  // namespace
}  // namespace platform
