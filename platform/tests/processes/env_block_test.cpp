// The environment block: names without regard to case, the size rules, expansion, and the text that
// carries the block to a child process.
#include <gtest/gtest.h>

#include "platform/env.h"

namespace platform {
namespace {

// Sets, reads, expands and serialises environment variables through the Win32-style calls and
// checks the returned counts, the buffers and the last error. The block is state shared by the
// whole process, so the fixture resets it before and after a test; a variable set in one test
// would otherwise show up in the next. The last test takes the block out as text, resets it and
// loads the text back, comparing snapshots of the entries.
class EnvBlockTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetEnvironmentBlock(); }
  void TearDown() override { ResetEnvironmentBlock(); }
  std::u16string Get(const char16_t* name) {
    WCHAR buffer[512];
    // The count excludes the terminator on success, so it can size the string directly. A missing
    // name gives 0 and thus an empty string. Values must stay below 512 characters: for a longer
    // one the count would be the needed size, beyond the buffer.
    DWORD n = GetEnvironmentVariableW(name, buffer, 512);
    return std::u16string(buffer, n);
  }
};

TEST_F(EnvBlockTest, DefaultBlockHasAPath) {
  EXPECT_EQ(Get(u"PATH"), u"C:\\Windows\\system32;C:\\Windows");
  EXPECT_EQ(Get(u"ProgramFiles(x86)"), u"C:\\Program Files (x86)");
}

TEST_F(EnvBlockTest, NamesIgnoreCaseAndKeepTheirFirstCase) {
  ASSERT_TRUE(SetEnvironmentVariableW(u"Zendrel2010", u"true"));
  EXPECT_EQ(Get(u"ZENDREL2010"), u"true");
  ASSERT_TRUE(SetEnvironmentVariableW(u"zendrel2010", u"again"));
  bool found = false;
  for (const auto& [name, value] : GetEnvironmentEntries()) {
    // Stays false if the second set had replaced the stored spelling, or had kept the spelling but
    // not the new value.
    if (name == u"Zendrel2010") found = value == u"again";
  }
  EXPECT_TRUE(found);
  ASSERT_TRUE(SetEnvironmentVariableW(u"ZENDREL2010", nullptr));
  WCHAR buffer[8];
  EXPECT_EQ(GetEnvironmentVariableW(u"Zendrel2010", buffer, 8), 0u);
  EXPECT_EQ(GetLastError(), ERROR_ENVVAR_NOT_FOUND);
  EXPECT_FALSE(SetEnvironmentVariableW(u"A=B", u"x"));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(EnvBlockTest, BufferSizeRules) {
  ASSERT_TRUE(SetEnvironmentVariableW(u"Five", u"12345"));
  WCHAR buffer[8] = {u'x'};
  EXPECT_EQ(GetEnvironmentVariableW(u"five", buffer, 5), 6u);  // needs the terminator too
  EXPECT_EQ(buffer[0], u'x');
  EXPECT_EQ(GetEnvironmentVariableW(u"five", nullptr, 0), 6u);
  // The count changes meaning with the outcome: 6 with the terminator when the buffer is too
  // small, 5 without it when the value fits.
  EXPECT_EQ(GetEnvironmentVariableW(u"five", buffer, 6), 5u);
  EXPECT_EQ(std::u16string(buffer), u"12345");
  ASSERT_TRUE(SetEnvironmentVariableW(u"Empty", u""));
  // An empty value returns 0 just as a missing name does, and the last error alone tells them
  // apart. Seeding it with a failure proves that the call itself resets it.
  SetLastError(ERROR_GEN_FAILURE);
  EXPECT_EQ(GetEnvironmentVariableW(u"EMPTY", buffer, 8), 0u);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
}

TEST_F(EnvBlockTest, ExpandReplacesDefinedVariablesOnly) {
  struct Case {
    const char16_t* source;
    const char16_t* expected;
  };
  const Case cases[] = {
      {u"%SystemRoot%\\twain_32", u"C:\\Windows\\twain_32"},
      {u"%programfiles%\\Zendrel\\%Undefined%\\x", u"C:\\Program Files\\Zendrel\\%Undefined%\\x"},
      {u"%Undefined%%windir%", u"%Undefined%C:\\Windows"},
      {u"100%", u"100%"},
      {u"", u""},
  };
  for (const Case& c : cases) {
    WCHAR buffer[128];
    DWORD n = ExpandEnvironmentStringsW(c.source, buffer, 128);
    EXPECT_EQ(std::u16string(buffer), c.expected);
    // Unlike GetEnvironmentVariableW, the count here includes the terminator on success: "100%"
    // gives 5 and the empty string gives 1.
    EXPECT_EQ(n, std::u16string(c.expected).size() + 1);
  }
  WCHAR small[4] = {u'x'};
  // "C:\Windows" has 10 characters, so 11 are needed, and the short buffer stays untouched.
  EXPECT_EQ(ExpandEnvironmentStringsW(u"%windir%", small, 4), 11u);
  EXPECT_EQ(small[0], u'x');
}

TEST_F(EnvBlockTest, BlockTravelsAsText) {
  // The value holds the name separator, the escape sign, a line break and non-ASCII characters,
  // which the text form has to escape to stay printable.
  ASSERT_TRUE(SetEnvironmentVariableW(u"Odd", u"a=b%c\nd\u00e9\u4e00"));
  ASSERT_TRUE(SetEnvironmentVariableW(u"Path", u"C:\\Program Files\\Common Files\\Zendrel\\;C:\\Windows"));
  auto before = GetEnvironmentEntries();
  std::string text = EncodeEnvironmentBlock();
  for (char c : text) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c <= 0x7E)) << int(c);
  ResetEnvironmentBlock();
  ASSERT_TRUE(LoadEnvironmentBlock(text));
  EXPECT_EQ(GetEnvironmentEntries(), before);

  // In turn: no separator, an empty name, an escape cut short, and an escape whose digits are not
  // hexadecimal. A refused text must leave the loaded block as it was, which the comparison after
  // the loop checks.
  for (const char* bad : {"novalue", "=x", "A=%4", "A=%zz"}) {
    EXPECT_FALSE(LoadEnvironmentBlock(bad)) << bad;
  }
  EXPECT_EQ(GetEnvironmentEntries(), before);
}

}  // namespace
}  // namespace platform
