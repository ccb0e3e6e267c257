// Code-page and UTF-8 conversions: round trips, characters without a form, the Windows contract of
// sizes and errors.
#include <gtest/gtest.h>

#include <string>

#include "platform/text.h"

namespace platform {
namespace {

TEST(CodePageTest, EveryAnsiByteRoundTrips) {
  char bytes[256];
  for (int i = 0; i < 256; ++i) bytes[i] = static_cast<char>(i);
  WCHAR wide[256];
  // The explicit length makes the zero byte at index 0 ordinary data; with -1 the conversion would
  // end there.
  ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, bytes, 256, wide, 256), 256);
  EXPECT_EQ(wide[0x80], 0x20AC);  // euro sign
  EXPECT_EQ(wide[0x9F], 0x0178);
  EXPECT_EQ(wide[0x81], 0x0081);  // undefined in 1252: kept as the control character
  EXPECT_EQ(wide[0xE9], 0x00E9);
  char back[256];
  // Starts as TRUE, so FALSE afterwards shows that the call wrote it and that no byte needed the
  // default character.
  BOOL used = TRUE;
  ASSERT_EQ(WideCharToMultiByte(CP_THREAD_ACP, 0, wide, 256, back, 256, nullptr, &used), 256);
  EXPECT_EQ(used, FALSE);
  EXPECT_EQ(std::string(back, 256), std::string(bytes, 256));
}

// One conversion, checked through both WideCharToMultiByte and ToAnsi, which must agree on the
// bytes and on whether the default was used.
struct AnsiCase {
  std::u16string_view wide;
  std::string_view ansi;
  bool usedDefault;
};

TEST(CodePageTest, CharactersWithoutAFormBecomeTheDefault) {
  const AnsiCase cases[] = {
      {u"Zendrel", "Zendrel", false},
      {u"\u20AC\u0152\u00E9", "\x80\x8C\xE9", false},
      {u"A\u0100B", "A?B", true},              // Latin A with macron: no best fit to 'A'
      {u"\u4E2D\u6587", "??", true},
      {u"x\U0001F600y", "x?y", true},          // a surrogate pair is one character
      {u"x\xD800y", "x?y", true},              // so is an unpaired surrogate
  };
  for (const AnsiCase& c : cases) {
    SCOPED_TRACE(ToUtf8(c.wide));
    char out[16] = {};
    BOOL used = FALSE;
    const int n = WideCharToMultiByte(CP_ACP, 0, c.wide.data(), static_cast<int>(c.wide.size()), out,
                                      sizeof out, nullptr, &used);
    // A negative count would turn into a huge size, so a failed call is compared as empty text.
    EXPECT_EQ(std::string_view(out, n > 0 ? n : 0), c.ansi);
    EXPECT_EQ(used != FALSE, c.usedDefault);
    bool usedToo = false;
    EXPECT_EQ(ToAnsi(c.wide, &usedToo), c.ansi);
    EXPECT_EQ(usedToo, c.usedDefault);
  }
  char out[4] = {};
  // The caller's own default replaces the question mark, and the used flag may be left out.
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"\u4E2D", 1, out, 4, "*", nullptr), 1);
  EXPECT_EQ(out[0], '*');
}

TEST(CodePageTest, SizesAndErrorsFollowTheWindowsContract) {
  // -1 takes the terminator along; a zero size asks for the size.
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"abc", -1, nullptr, 0, nullptr, nullptr), 4);
  // Three bytes form one character, and -1 adds the terminator: 2. The next line gives a length of
  // 1, so its three bytes come without a terminator.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xE2\x82\xAC", -1, nullptr, 0), 2);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u20AC", 1, nullptr, 0, nullptr, nullptr), 3);

  char small[2];
  SetLastError(0);
  // "abc" with its terminator needs 4 bytes. The call fails as a whole rather than reporting a
  // shortened text.
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"abc", -1, small, 2, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  WCHAR tiny[1];
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "ab", 2, tiny, 1), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

  struct Refused {
    const char* what;
    int result;
  };
  BOOL used = FALSE;
  char out[8];
  WCHAR wout[8];
  // All these calls run while the array is being built, so only their results can be checked row
  // by row. The last error is tested afterwards with a separate call.
  const Refused refused[] = {
      {"code page 932", WideCharToMultiByte(932, 0, u"a", 1, out, 8, nullptr, nullptr)},
      {"unknown flag", WideCharToMultiByte(CP_ACP, 0x80, u"a", 1, out, 8, nullptr, nullptr)},
      {"UTF-8 with used-default flag", WideCharToMultiByte(CP_UTF8, 0, u"a", 1, out, 8, nullptr, &used)},
      {"UTF-8 with default char", WideCharToMultiByte(CP_UTF8, 0, u"a", 1, out, 8, "?", nullptr)},
      {"zero length", WideCharToMultiByte(CP_ACP, 0, u"a", 0, out, 8, nullptr, nullptr)},
      {"null text", WideCharToMultiByte(CP_ACP, 0, nullptr, 1, out, 8, nullptr, nullptr)},
      {"size without buffer", MultiByteToWideChar(CP_ACP, 0, "a", 1, nullptr, 8)},
      {"MB code page 936", MultiByteToWideChar(936, 0, "a", 1, wout, 8)},
      {"MB unknown flag", MultiByteToWideChar(CP_UTF8, 8, "a", 1, wout, 8)},
  };
  for (const Refused& r : refused) EXPECT_EQ(r.result, 0) << r.what;
  SetLastError(0);
  WideCharToMultiByte(932, 0, u"a", 1, out, 8, nullptr, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // Code page 1252 uses one byte per character, so no byte can lead a pair.
  EXPECT_EQ(IsDBCSLeadByte(0x81), FALSE);
  EXPECT_EQ(GetACP(), 1252u);
}

TEST(Utf8Test, RoundTripAndReplacement) {
  // One character for each UTF-8 length from one to four bytes; the last is a surrogate pair in
  // UTF-16.
  const std::u16string text = u"a\u00E9\u20AC\U0001F600";
  const std::string utf8 = ToUtf8(text);
  EXPECT_EQ(utf8, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_EQ(FromUtf8(utf8), text);

  // The literal is split because b is a hex digit and would otherwise be read as part of the
  // escape.
  EXPECT_EQ(ToUtf8(u"a\xD800" u"b"), "a\xEF\xBF\xBD" "b");  // lone high surrogate
  EXPECT_EQ(ToUtf8(u"\xDC00"), "\xEF\xBF\xBD");             // lone low surrogate
  EXPECT_EQ(ToUtf8(u"\xD800"), "\xEF\xBF\xBD");             // high surrogate at the end

  struct Bad {
    std::string_view utf8;
    std::u16string_view wide;
  };
  // A byte that cannot belong to a valid sequence is replaced on its own, so an encoded surrogate
  // gives three marks. A valid start that is cut short gives a single mark, and the character
  // after it is kept. The last row passes lengths because its zero character would otherwise end
  // the text.
  const Bad bad[] = {
      {"\xC0\x80", u"\uFFFD\uFFFD"},             // overlong NUL: two bad bytes
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},   // encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xE2\x82", u"\uFFFD"},                   // cut short
      {"\xE2\x82x", u"\uFFFDx"},
      {"\x80z", u"\uFFFDz"},
      {std::string_view("a\0b", 3), std::u16string_view(u"a\0b", 3)},
  };
  for (const Bad& b : bad) EXPECT_EQ(FromUtf8(b.utf8), b.wide) << testing::PrintToString(std::string(b.utf8));

  WCHAR wide[8];
  // The Windows-named call replaces bad bytes in the same way as FromUtf8 and still succeeds when
  // no flag is given.
  ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xC0\x80", 2, wide, 8), 2);
  EXPECT_EQ(wide[0], 0xFFFD);
}

}  // namespace
}  // namespace platform
