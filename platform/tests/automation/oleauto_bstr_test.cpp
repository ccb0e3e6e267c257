/*
 * Checks the memory layout and the ownership rules of BSTR strings, first through the Sys* calls
 * and then through the owning class BStr. The raw tests free what they allocate, while BStr
 * objects leave that to their scope. Text with embedded zeros, odd byte counts and null pointers
 * is covered because the length comes from a stored byte count and not from a search for the
 * terminator.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/oleauto.h"

namespace platform {
namespace {

// The count lies in the 4 bytes before the text, so b must not be null. For seven UTF-16 units it
// is 14.
std::uint32_t Prefix(BSTR b) {
  std::uint32_t n;
  std::memcpy(&n, reinterpret_cast<const char*>(b) - 4, 4);
  return n;
}

TEST(Bstr, LayoutIsByteCountPrefixTextAndZero) {
  BSTR b = SysAllocString(u"Zendrel");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(Prefix(b), 14u);
  EXPECT_EQ(SysStringLen(b), 7u);
  EXPECT_EQ(SysStringByteLen(b), 14u);
  EXPECT_EQ(b[7], 0);
  EXPECT_EQ(std::u16string(b), u"Zendrel");
  SysFreeString(b);
}

TEST(Bstr, NullIsTheEmptyTextAndMayBeFreed) {
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysStringByteLen(nullptr), 0u);
  SysFreeString(nullptr);
  BStr empty;
  EXPECT_TRUE(empty.IsNull());
  EXPECT_EQ(empty.View(), u"");
}

TEST(Bstr, LengthFormsKeepEmbeddedZerosAndOddByteCounts) {
  BSTR zeros = SysAllocStringLen(nullptr, 3);
  ASSERT_NE(zeros, nullptr);
  EXPECT_EQ(SysStringLen(zeros), 3u);
  // The loop runs to index 3 on purpose: the terminator after the three units must be zero as
  // well.
  for (int i = 0; i <= 3; ++i) EXPECT_EQ(zeros[i], 0);
  SysFreeString(zeros);

  const char16_t withZero[] = {u'a', 0, u'b'};
  BSTR mid = SysAllocStringLen(withZero, 3);
  EXPECT_EQ(SysStringLen(mid), 3u);
  EXPECT_EQ(mid[2], u'b');
  SysFreeString(mid);

  BSTR odd = SysAllocStringByteLen("abc", 3);
  // Three bytes hold one whole UTF-16 unit, so the length in units is 3 / 2 = 1. The two bytes
  // after the data must still be zero.
  EXPECT_EQ(SysStringByteLen(odd), 3u);
  EXPECT_EQ(SysStringLen(odd), 1u);
  const char* bytes = reinterpret_cast<const char*>(odd);
  EXPECT_EQ(bytes[3], 0);
  EXPECT_EQ(bytes[4], 0);
  SysFreeString(odd);
}

TEST(Bstr, ReAllocCopiesBeforeFreeingEvenFromItsOwnText) {
  BSTR b = SysAllocString(u"configuration");
  // The new text is the tail of the old string: it must be read before the old one goes.
  ASSERT_TRUE(SysReAllocString(&b, b + 6));
  EXPECT_EQ(std::u16string(b), u"uration");
  // Null text here gives an allocated empty string, whereas SysAllocString(nullptr) gives null.
  ASSERT_TRUE(SysReAllocString(&b, nullptr));
  EXPECT_NE(b, nullptr);
  EXPECT_EQ(SysStringLen(b), 0u);
  SysFreeString(b);
}

TEST(Bstr, OwnerCopiesMovesAndHandsOut) {
  BStr a(u"TT35HAL");
  BStr copy = a;
  EXPECT_NE(copy.Get(), a.Get());
  EXPECT_EQ(copy.Str(), u"TT35HAL");

  BStr moved = std::move(copy);
  EXPECT_TRUE(copy.IsNull());
  EXPECT_EQ(moved.View(), u"TT35HAL");

  // An out parameter frees the old text first; the callee's string is owned afterwards.
  BSTR* slot = moved.Out();
  EXPECT_EQ(*slot, nullptr);
  *slot = SysAllocString(u"out");
  EXPECT_EQ(moved.Str(), u"out");

  BSTR raw = moved.Detach();
  EXPECT_TRUE(moved.IsNull());
  // Attach takes over the same pointer without copying, so raw must not be freed separately.
  BStr owner = BStr::Attach(raw);
  EXPECT_EQ(owner.Get(), raw);

  // The explicit length 3 is needed, since a view made from the literal alone would end at the
  // embedded zero.
  BStr fromView(std::u16string_view(u"a\0b", 3));
  EXPECT_EQ(fromView.Length(), 3u);
}

}  // namespace
}  // namespace platform
