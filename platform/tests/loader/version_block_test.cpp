#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include "loader_test_support.h"
#include "platform/env.h"
#include "platform/test/root.h"
#include "platform/version.h"

using namespace platform;

namespace {

class VersionBlockTest : public ::testing::Test {
 protected:
  test::TempRoot root_;
};

// The handle starts at 1 so that the check proves the size call sets it to 0. A size of 0 means
// failure and gives an empty block.
std::vector<BYTE> Block(LPCWSTR file) {
  DWORD handle = 1;
  DWORD size = GetFileVersionInfoSizeW(file, &handle);
  EXPECT_EQ(handle, 0u);
  if (size == 0) return {};
  std::vector<BYTE> block(size, 0);
  EXPECT_TRUE(GetFileVersionInfoW(file, 0, size, block.data()));
  return block;
}

// The length counts the closing zero, so one is taken off: "3, 1, 4, 15" has 11 characters and is
// reported as 12.
std::u16string Text(const std::vector<BYTE>& block, LPCWSTR path) {
  LPVOID value = nullptr;
  UINT len = 0;
  if (!VerQueryValueW(block.data(), path, &value, &len)) return u"<none>";
  return std::u16string(static_cast<const WCHAR*>(value), len - 1);
}

TEST_F(VersionBlockTest, BlockOfAFileOnDiskGivesTranslationAndTexts) {
  const char16_t path[] = u"C:\\Program Files\\Zendrel\\TT35\\LoaderFixture.dll";
  loader_test::Install(root_, "LoaderFixture.dll", path);
  std::vector<BYTE> block = Block(path);
  ASSERT_FALSE(block.empty());
  LPVOID value = nullptr;
  UINT len = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &value, &len));
  // One language and code page pair is two WORDs, 4 bytes. The same pair in hex, 0409 then 04b0,
  // names the string table in the paths below.
  ASSERT_EQ(len, 4u);
  const WORD* pair = static_cast<const WORD*>(value);
  EXPECT_EQ(pair[0], 0x0409);
  EXPECT_EQ(pair[1], 0x04B0);
  EXPECT_EQ(Text(block, u"\\StringFileInfo\\040904b0\\FileVersion"), u"3, 1, 4, 15");
  // The table name is matched without regard to case: 040904B0 finds the same table as 040904b0.
  EXPECT_EQ(Text(block, u"\\StringFileInfo\\040904B0\\ProductName"), u"Loader fixture");
  EXPECT_EQ(Text(block, u"\\StringFileInfo\\040704b0\\FileVersion"), u"<none>");
  EXPECT_EQ(Text(block, u"\\StringFileInfo\\040904b0\\Comments"), u"<none>");
  EXPECT_EQ(Text(block, u"\\"), u"<none>");
}

TEST_F(VersionBlockTest, BareNamesResolveAsTheLoaderDoes) {
  loader_test::Install(root_, "LoaderFixture.dll", u"C:\\Tools\\Versioned.dll");
  // The file exists, but its folder is not yet on Path, so the bare name is not found. The same
  // name resolves once Path includes C:\Tools.
  EXPECT_EQ(GetFileVersionInfoSizeW(u"Versioned.dll", nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  ASSERT_TRUE(SetEnvironmentVariableW(u"Path", u"C:\\Windows;C:\\Tools"));
  EXPECT_EQ(Text(Block(u"Versioned.dll"), u"\\StringFileInfo\\040904b0\\FileVersion"), u"3, 1, 4, 15");
}

TEST_F(VersionBlockTest, FilesWithoutAWellFormedBlockFail) {
  std::filesystem::path good = loader_test::BuildFolder() / "LoaderFixture.dll";
  std::vector<char> bytes(std::filesystem::file_size(good));
  std::ifstream(good, std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  struct Case {
    const char* what;
    std::vector<char> content;
  };
  std::vector<Case> cases = {
      {"text file", std::vector<char>{'h', 'e', 'l', 'l', 'o'}},
      {"empty file", {}},
      {"header only", std::vector<char>(bytes.begin(), bytes.begin() + 64)},
      {"cut before the section table", std::vector<char>(bytes.begin(), bytes.begin() + bytes.size() / 2)},
      {"cut inside the section table", std::vector<char>(bytes.begin(), bytes.end() - 100)},
  };
  // Section table offset pointing far away.
  Case farAway{"section table out of range", bytes};
  // The fill below writes bytes 0x28 to 0x2F, so the copy must be longer than that.
  ASSERT_GT(farAway.content.size(), 0x30u);
  std::fill(farAway.content.begin() + 0x28, farAway.content.begin() + 0x30, static_cast<char>(0x7F));
  cases.push_back(farAway);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string host = root_.HostPathOf(u"C:\\Bad.dll");
    // Truncating matters because all cases share one path: a shorter case must not keep the tail
    // of a longer one.
    std::ofstream(host, std::ios::binary | std::ios::trunc).write(c.content.data(), static_cast<std::streamsize>(c.content.size()));
    EXPECT_EQ(GetFileVersionInfoSizeW(u"C:\\Bad.dll", nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
  }
  loader_test::Install(root_, "NoBlock.dll", u"C:\\NoBlock.dll");
  EXPECT_EQ(GetFileVersionInfoSizeW(u"C:\\NoBlock.dll", nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
  EXPECT_EQ(GetFileVersionInfoSizeW(u"C:\\Missing.dll", nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(VersionBlockTest, ACutCopyIsNeverReadPastItsEnd) {
  loader_test::Install(root_, "LoaderFixture.dll", u"C:\\V.dll");
  DWORD size = GetFileVersionInfoSizeW(u"C:\\V.dll", nullptr);
  ASSERT_GT(size, 40u);
  std::vector<BYTE> cut(size, 0);
  ASSERT_TRUE(GetFileVersionInfoW(u"C:\\V.dll", 0, 40, cut.data()));
  // The buffer is cut to the 40 bytes that were filled, so a memory checker can notice a read
  // beyond them.
  cut.resize(40);
  cut.shrink_to_fit();
  // Both outputs start out nonzero to prove that a failed query clears them.
  LPVOID value = reinterpret_cast<LPVOID>(1);
  UINT len = 1;
  EXPECT_FALSE(VerQueryValueW(cut.data(), u"\\StringFileInfo\\040904b0\\FileVersion", &value, &len));
  EXPECT_EQ(value, nullptr);
  EXPECT_EQ(len, 0u);
}

}  // namespace
