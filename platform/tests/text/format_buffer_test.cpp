// The buffer form never writes past the caller's buffer: it truncates, terminates and answers -1.
#include <gtest/gtest.h>

#include <string>

#include "platform/format.h"

namespace platform {
namespace {

struct BufferCase {
  size_t size;        // characters the call is told about
  size_t count;       // _TRUNCATE or the most characters to write
  LPCWSTR text;       // formatted with "%s"
  int result;
  std::u16string_view content;
};

TEST(FormatBufferTest, EdgesOfTheBuffer) {
  const BufferCase cases[] = {
      {6, _TRUNCATE, u"hello", 5, u"hello"},   // exactly fills with the terminator
      {6, _TRUNCATE, u"hello!", -1, u"hello"}, // one too many: cut
      {1, _TRUNCATE, u"x", -1, u""},           // room for the terminator only
      {6, _TRUNCATE, u"", 0, u""},
      {10, 3, u"hello", -1, u"hel"},           // count below the size limits
      {10, 5, u"hello", 5, u"hello"},
      {4, 10, u"abc", 3, u"abc"},              // count not below the size: must fit
      {4, 10, u"abcd", -1, u""},               // ... else the buffer is emptied
      {4, 4, u"abcd", -1, u""},
  };
  for (const BufferCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.size << " count " << static_cast<long long>(c.count)
                                    << " text length " << std::u16string_view(c.text).size());
    WCHAR storage[16];
    for (WCHAR& w : storage) w = u'#';
    EXPECT_EQ(_snwprintf_s(storage, c.size, c.count, u"%s", c.text), c.result);
    EXPECT_EQ(std::u16string_view(storage), c.content);
    for (size_t i = c.size; i < 16; ++i) EXPECT_EQ(storage[i], u'#') << "written past the buffer at " << i;
  }
}

TEST(FormatBufferTest, PaddingAndNumbersAreCutLikeText) {
  WCHAR storage[8];
  for (WCHAR& w : storage) w = u'#';
  // Width padding crosses the end: only the part that fits is written.
  EXPECT_EQ(_snwprintf_s(storage, 5, _TRUNCATE, u"%10d", 42), -1);
  EXPECT_EQ(std::u16string_view(storage), u"    ");
  EXPECT_EQ(storage[5], u'#');
  EXPECT_EQ(_snwprintf_s(storage, 5, _TRUNCATE, u"%.3f", 3.14159), -1);
  EXPECT_EQ(std::u16string_view(storage), u"3.14");
}

TEST(FormatBufferTest, RefusesWithoutABuffer) {
  EXPECT_EQ(_snwprintf_s(nullptr, 10, _TRUNCATE, u"%d", 1), -1);
  WCHAR storage[4] = u"abc";
  EXPECT_EQ(_snwprintf_s(storage, 0, _TRUNCATE, u"%d", 1), -1);
  EXPECT_EQ(storage[0], u'a');
  EXPECT_EQ(_snwprintf_s(storage, 4, _TRUNCATE, nullptr), -1);
  EXPECT_EQ(storage[0], 0);
}

// The heap pattern of the log: measure, allocate that plus one, format.
TEST(FormatBufferTest, MeasureThenFormatFitsExactly) {
  const std::u16string longText(3000, u'w');
  const int n = _scwprintf(u"%s|%08X|%-20s|", longText.c_str(), 0xBEEFu, u"x");
  ASSERT_EQ(n, 3000 + 1 + 8 + 1 + 20 + 1);
  std::u16string buffer(static_cast<size_t>(n) + 1, u'#');
  EXPECT_EQ(_snwprintf_s(buffer.data(), buffer.size(), _TRUNCATE, u"%s|%08X|%-20s|", longText.c_str(), 0xBEEFu, u"x"), n);
  EXPECT_EQ(buffer.substr(3000, 11), u"|0000BEEF|x");
  EXPECT_EQ(buffer[static_cast<size_t>(n)], 0);
}

}  // namespace
}  // namespace platform
