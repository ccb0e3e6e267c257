// Case rules and the bounded copies of the string helpers.
#include <gtest/gtest.h>

#include "platform/text.h"

namespace platform {
namespace {

// Checks case folding, ordering, searching and bounded copying of wide strings. Comparison results
// are reduced to -1, 0 or 1 first, since the tables fix just the sign, and the several case-blind
// comparers are held to the same rows.
int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

TEST(CaseTest, OneAsciiFoldingRuleEverywhere) {
  const struct {
    LPCWSTR a;
    LPCWSTR b;
    int sign;
  } cases[] = {
      {u"USB#VID_04C5", u"usb#vid_04c5", 0},
      {u"abc", u"abd", -1},
      {u"ab", u"abc", -1},
      {u"a_", u"aZ", 1},               // folded to upper case: '_' sorts after the letters
      {u"\u00E4", u"\u00C4", 1},       // only ASCII letters fold
      {u"", u"", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.a) + " / " + ToUtf8(c.b));
    EXPECT_EQ(Sign(_wcsicmp(c.a, c.b)), c.sign);
    EXPECT_EQ(Sign(lstrcmpiW(c.a, c.b)), c.sign);
    EXPECT_EQ(Sign(CompareNoCase(c.a, c.b)), c.sign);
    // Swapping the operands must flip the sign, or the order would be unusable for sorting.
    EXPECT_EQ(Sign(_wcsicmp(c.b, c.a)), -c.sign);
    EXPECT_EQ(EqualsNoCase(c.a, c.b), c.sign == 0);
  }
  // The first 8 characters, "Service-", match once folded; the ninth pits X against y.
  EXPECT_EQ(_wcsnicmp(u"Service-X", u"SERVICE-y", 8), 0);
  EXPECT_NE(_wcsnicmp(u"Service-X", u"SERVICE-y", 9), 0);
  EXPECT_LT(lstrcmpiW(nullptr, u""), 0);
  EXPECT_EQ(lstrcmpiW(nullptr, nullptr), 0);
  EXPECT_LT(lstrcmpW(u"B", u"a"), 0);  // ordinal

  EXPECT_EQ(towupper(u'a'), u'A');
  EXPECT_EQ(towupper(u'z'), u'Z');
  // '{' follows 'z' directly, as '@' precedes 'A', so these catch a range check that is off by
  // one.
  EXPECT_EQ(towupper(u'{'), u'{');
  EXPECT_EQ(towupper(u'\u00E9'), u'\u00E9');
  EXPECT_EQ(towlower(u'Q'), u'q');
  EXPECT_EQ(towlower(u'@'), u'@');
}

TEST(StringHelpersTest, SearchAndBoundedCopies) {
  LPCWSTR path = u"\\\\?\\usb#vid_04c5&pid_11f2#5&1";
  EXPECT_EQ(wcsstr(path, u"pid_"), path + 17);
  EXPECT_EQ(wcsstr(path, u"PID_"), nullptr);
  EXPECT_EQ(wcsrchr(path, u'#'), path + 25);
  EXPECT_EQ(wcschr(path, u'\0'), path + wcslen(path));
  EXPECT_EQ(wcsnlen(path, 3), 3u);

  WCHAR buffer[6] = u"#####";
  EXPECT_EQ(wcscpy_s(buffer, 6, u"hello"), 0);
  EXPECT_EQ(wcscmp(buffer, u"hello"), 0);
  // "hello" needs 6 units with its terminator; on refusal the buffer is left as an empty string.
  EXPECT_EQ(wcscpy_s(buffer, 5, u"hello"), 34);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(wcscpy_s(buffer, 6, u"ab"), 0);
  EXPECT_EQ(wcscat_s(buffer, 6, u"cde"), 0);
  EXPECT_EQ(wcscmp(buffer, u"abcde"), 0);
  // "abcde" and its terminator already fill all 6 units.
  EXPECT_EQ(wcscat_s(buffer, 6, u"f"), 34);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(wcscpy_s(buffer, 0, u"a"), 22);
  EXPECT_EQ(lstrlenW(nullptr), 0);
}

}  // namespace
}  // namespace platform
