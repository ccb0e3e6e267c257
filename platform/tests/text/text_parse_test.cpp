// Reading numbers from wide text: the scanner formats of the driver set, _wtoi, wcstol/wcstoul and
// wcstod in the "C" locale.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>

#include "platform/test/locale.h"
#include "platform/text.h"

namespace platform {
namespace {

// Checks how wide text becomes numbers, mostly through tables of input and expected outcome. A
// scan row gives the return of swscanf and three output slots: the return counts assigned fields,
// is 0 when the text mismatches before anything is assigned, and is -1 when input ends before the
// first field or the format is refused. The whole-string converters follow, with their limits,
// stop positions and bases. The wcstod test switches the decimal separator for its duration and
// puts it back at the end.
struct ScanCase {
  LPCWSTR input;
  LPCWSTR format;
  int result;
  DWORD values[3];  // fields not assigned stay 0xCCCCCCCC
};

// Marks a slot the scan did not write. Zero would not serve, because the row for "0xZ" expects a
// real 0.
constexpr DWORD kUnset = 0xCCCCCCCC;

TEST(ScanTest, FormatsOfTheDriverSet) {
  // A width caps the digits taken: "0x4001" under "0x%3X" gives 0x400 and leaves the last 1
  // unread. "0x123456789" under "%08X" gives 0x12345678, then the next literal '0' meets '9' and
  // the scan stops at one field. 4294967297 is 2^32 + 1, so it wraps to 1; "%*d" reads a number
  // without storing or counting it; "017" under "%i" is octal, 8 + 7 = 15.
  const ScanCase cases[] = {
      // Gamma and matrix items: the literal, then at most 2 or 3 digits.
      {u"0x1F 0x20", u"0x%2X", 1, {0x1F, kUnset, kUnset}},
      {u"0xfe", u"0x%2X", 1, {0xFE, kUnset, kUnset}},
      {u"0x400 0x000", u"0x%3X", 1, {0x400, kUnset, kUnset}},
      {u"0x4001", u"0x%3X", 1, {0x400, kUnset, kUnset}},
      {u"0xG1", u"0x%2X", 0, {kUnset, kUnset, kUnset}},
      {u"1x12", u"0x%2X", 0, {kUnset, kUnset, kUnset}},
      {u"0x", u"0x%2X", -1, {kUnset, kUnset, kUnset}},   // input ends before the first field
      {u"", u"0x%2X", -1, {kUnset, kUnset, kUnset}},
      // Device ids.
      {u"vid_04c5&pid_11F2#6&1b", u"vid_%X&pid_%X", 2, {0x4C5, 0x11F2, kUnset}},
      {u"vid_04c5&PID_11F2", u"vid_%X&pid_%X", 1, {0x4C5, kUnset, kUnset}},  // literals match exactly
      {u"vid_04c5", u"vid_%X&pid_%X", 1, {0x4C5, kUnset, kUnset}},
      // Locale ids, button and screen names.
      {u"409", u"%X", 1, {0x409, kUnset, kUnset}},
      {u"  0x804", u"%X", 1, {0x804, kUnset, kUnset}},  // optional prefix after white space
      {u"0xZ", u"%X", 1, {0, kUnset, kUnset}},          // "0" is a digit when no hex digit follows
      {u"Button12", u"Button%d", 1, {12, kUnset, kUnset}},
      {u"Button", u"Button%d", -1, {kUnset, kUnset, kUnset}},
      {u"Buttonx", u"Button%d", 0, {kUnset, kUnset, kUnset}},
      {u"F3N34", u"F%dN%d", 2, {3, 34, kUnset}},
      {u"F3", u"F%dN%d", 1, {3, kUnset, kUnset}},
      {u"F3X4", u"F%dN%d", 1, {3, kUnset, kUnset}},
      {u"G3", u"F%dN%d", 0, {kUnset, kUnset, kUnset}},
      {u"F-2N+7", u"F%dN%d", 2, {static_cast<DWORD>(-2), 7, kUnset}},
      // Control-code input: three words, white space between.
      {u"0x00000001 0x00000000 0x00001000 <X/>", u"0x%08X 0x%08X 0x%08X ", 3, {1, 0, 0x1000}},
      {u"0x1\t0x2\n0x3", u"0x%08X 0x%08X 0x%08X ", 3, {1, 2, 3}},
      {u"0x1 0x2", u"0x%08X 0x%08X 0x%08X ", 2, {1, 2, kUnset}},
      {u"0x123456789 0x1 0x2", u"0x%08X 0x%08X 0x%08X ", 1, {0x12345678, kUnset, kUnset}},
      // Other integer forms.
      {u"-17 4294967297", u"%d %d", 2, {static_cast<DWORD>(-17), 1, kUnset}},  // wraps
      {u"1 2", u"%*d %d", 1, {2, kUnset, kUnset}},
      {u"0x1A 017 9", u"%i %i %i", 3, {0x1A, 15, 9}},
      {u"50%", u"%d%%", 1, {50, kUnset, kUnset}},
      {u"7", u"%u", 1, {7, kUnset, kUnset}},
  };
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(ToUtf8(c.format) + " on \"" + ToUtf8(c.input) + "\"");
    // Filled again for each row, so a value left by the previous row cannot pass for a result.
    DWORD v[3] = {kUnset, kUnset, kUnset};
    // Three pointers are passed whatever the format; a scan ignores the ones it has no field for.
    EXPECT_EQ(swscanf(c.input, c.format, &v[0], &v[1], &v[2]), c.result);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(v[i], c.values[i]) << "field " << i;
  }
}

TEST(ScanTest, SizesAndRefusals) {
  LONGLONG big = 0;
  ULONGLONG ubig = 0;
  // Neither number fits in 32 bits, so a store of the wrong width would show.
  EXPECT_EQ(swscanf(u"-9000000000 FFFFFFFFFF", u"%I64d %llX", &big, &ubig), 2);
  EXPECT_EQ(big, -9000000000LL);
  EXPECT_EQ(ubig, 0xFFFFFFFFFFull);
  SHORT s = 0;
  LONG l = 0;
  // 65535 is 0xFFFF, which reads as -1 in the 16 bits that "%hd" stores.
  EXPECT_EQ(swscanf(u"65535 -5", u"%hd %ld", &s, &l), 2);
  EXPECT_EQ(s, -1);
  EXPECT_EQ(l, -5);
  WCHAR word[8];
  SetLastError(0);
  EXPECT_EQ(swscanf(u"abc", u"%s", word), -1);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // The input holds 1, so a surviving 99 shows that "%s" is rejected before "%d" stores its field.
  l = 99;
  EXPECT_EQ(swscanf(u"1 abc", u"%d %s", &l, word), -1);  // refused before anything is assigned
  EXPECT_EQ(l, 99);
  EXPECT_EQ(swscanf(nullptr, u"%d", &l), -1);
}

// White space is skipped, then one sign, then decimal digits up to the first other character. The
// sign must touch its digits, so "- 5" gives 0, and "0x1F" gives 0 because reading stops at 'x'.
// Values out of range clamp to the nearer limit instead of wrapping.
TEST(WtoiTest, EdgeCases) {
  const struct {
    LPCWSTR text;
    int value;
  } cases[] = {
      {u"", 0},
      {u"  42", 42},
      {u"\t\n\v\f\r 7", 7},
      {u"-17x", -17},
      {u"+5", 5},
      {u"0042", 42},
      {u"abc", 0},
      {u"- 5", 0},
      {u"12 34", 12},
      {u"2147483647", INT_MAX},
      {u"2147483648", INT_MAX},
      {u"-2147483648", INT_MIN},
      {u"-2147483649", INT_MIN},
      {u"99999999999999999999999", INT_MAX},
      {u"0x1F", 0},
      {nullptr, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(_wtoi(c.text), c.value) << (c.text ? ToUtf8(c.text) : "null");
    EXPECT_EQ(_wtol(c.text), c.value);
  }
  EXPECT_EQ(_wtoi64(u"9223372036854775807"), INT64_MAX);
  EXPECT_EQ(_wtoi64(u"9223372036854775808"), INT64_MAX);
  EXPECT_EQ(_wtoi64(u"-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(_wtoi64(u"-99999999999999999999"), INT64_MIN);
  // 2^32 passes through whole here, where the 32-bit converters would clamp it.
  EXPECT_EQ(_wtoi64(u" 4294967296"), 4294967296LL);
}

TEST(WcstoulTest, BasesAndLimits) {
  WCHAR* end = nullptr;
  LPCWSTR pid = u"11F2#6&1b";
  EXPECT_EQ(wcstoul(pid, &end, 16), 0x11F2u);
  // Four digits are consumed, so the end pointer rests on '#'.
  EXPECT_EQ(end, pid + 4);
  EXPECT_EQ(wcstoul(u"0x1A", nullptr, 16), 0x1Au);
  EXPECT_EQ(wcstoul(u"0x1A", nullptr, 0), 0x1Au);
  EXPECT_EQ(wcstoul(u"017", nullptr, 0), 15u);
  // The minus negates within 32 unsigned bits, giving 0xFFFFFFFF; the next line reaches the same
  // value by saturating.
  EXPECT_EQ(wcstoul(u"-1", nullptr, 10), 0xFFFFFFFFu);
  EXPECT_EQ(wcstoul(u"4294967296", nullptr, 10), 0xFFFFFFFFu);
  EXPECT_EQ(wcstol(u"2147483648", nullptr, 10), INT32_MAX);
  EXPECT_EQ(wcstol(u"-2147483649", nullptr, 10), INT32_MIN);
  EXPECT_EQ(wcstol(u"-2147483648", nullptr, 10), INT32_MIN);
  LPCWSTR none = u"  xyz";
  EXPECT_EQ(wcstoul(none, &end, 10), 0u);
  // With no digits the end pointer returns to the start of the text, not to the place after the
  // blanks.
  EXPECT_EQ(end, none);
  EXPECT_EQ(wcstoul(u"12", &end, 1), 0u);
}

TEST(WcstodTest, CLocaleWhateverTheCurrentLocale) {
  // A comma as separator gives the rows their point: "1,5" must still stop at the comma and "4.1"
  // must still read the dot.
  test::SetDecimalSeparator(u',');
  const struct {
    LPCWSTR text;
    double value;
    // Characters consumed, leading blanks included: "  3.5e2x" uses 2 + 5 = 7. An exponent without
    // digits is given back, so "1e+" uses 1.
    size_t used;
  } cases[] = {
      {u"  3.5e2x", 350.0, 7},
      {u"1,5", 1.0, 1},
      {u"-.5", -0.5, 3},
      {u"+2.", 2.0, 3},
      {u"1e", 1.0, 1},
      {u"1e+", 1.0, 1},
      {u"0x10", 0.0, 1},  // no hexadecimal forms
      {u"abc", 0.0, 0},
      {u"", 0.0, 0},
      {u"4.1", 4.1, 3},
      {u"0.000001", 0.000001, 8},
  };
  for (const auto& c : cases) {
    WCHAR* end = nullptr;
    EXPECT_EQ(wcstod(c.text, &end), c.value) << ToUtf8(c.text);
    EXPECT_EQ(static_cast<size_t>(end - c.text), c.used) << ToUtf8(c.text);
  }
  EXPECT_TRUE(std::isinf(wcstod(u"1e400", nullptr)));
  EXPECT_TRUE(std::isinf(wcstod(u"-infinity", nullptr)));
  EXPECT_TRUE(std::isnan(wcstod(u"nan", nullptr)));
  // The checks above are EXPECTs, which carry on after a failure, so this reset is reached and
  // later tests do not inherit the comma.
  test::ResetLocale();
}

}  // namespace
}  // namespace platform
