/*
 * Reads resources and strings out of a fixture library through the Win32-style calls and checks
 * the bytes, lengths and error codes. The fixture class loads the library before each test and
 * frees it afterwards, so every test works on a live module handle. Lookups go from find to load
 * to lock, with the size asked for separately. The last test unloads the module itself and has to
 * load it again before the teardown.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "loader_test_support.h"
#include "platform/loader.h"
#include "platform/resources.h"
#include "platform/test/root.h"

using namespace platform;

namespace {

class ResourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryW(u"LoaderFixture.dll");  // from the test program's folder
    ASSERT_NE(module_, nullptr);
  }
  void TearDown() override { FreeLibrary(module_); }
  test::TempRoot root_;
  HMODULE module_ = nullptr;
};

TEST_F(ResourceTest, NamedTypeResourceHoldsTheConvertedFile) {
  // The type is given in lower case here and as "XML" in other tests, so type names match whatever
  // the case.
  HRSRC found = FindResourceW(module_, MAKEINTRESOURCEW(110), u"xml");
  ASSERT_NE(found, nullptr);
  const auto* bytes = static_cast<const unsigned char*>(LockResource(LoadResource(module_, found)));
  DWORD size = SizeofResource(module_, found);
  const std::u16string text = u"\uFEFF<Settings>\n  <Name>fixture</Name>\n</Settings>\n";
  // The size is in bytes, two for each UTF-16 unit, including the byte order mark that appears as
  // FF FE.
  ASSERT_EQ(size, text.size() * 2);
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(bytes[1], 0xFE);
  for (size_t i = 0; i < text.size(); ++i) {
    EXPECT_EQ(bytes[2 * i], text[i] & 0xFF) << i;
    EXPECT_EQ(bytes[2 * i + 1], text[i] >> 8) << i;
  }
}

TEST_F(ResourceTest, MissingTypeNameOrLanguageGiveTheirErrors) {
  struct Case {
    LPCWSTR type;
    LPCWSTR name;
    WORD language;
    DWORD error;
  };
  // The third case asks for the string "110", which is not the integer id 110. The last asks for a
  // language the resource lacks, and the neutral version is not used in its place.
  for (const Case& c : {Case{u"XML", MAKEINTRESOURCEW(121), 0, ERROR_RESOURCE_NAME_NOT_FOUND},
                        Case{u"BINARY", MAKEINTRESOURCEW(0), 0, ERROR_RESOURCE_TYPE_NOT_FOUND},
                        Case{u"XML", u"110", 0, ERROR_RESOURCE_NAME_NOT_FOUND},
                        Case{RT_RCDATA, MAKEINTRESOURCEW(7), 1036, ERROR_RESOURCE_LANG_NOT_FOUND}}) {
    SetLastError(0);
    EXPECT_EQ(FindResourceExW(module_, c.type, c.name, c.language), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
  // The executable has no resources of its own.
  EXPECT_EQ(FindResourceW(nullptr, MAKEINTRESOURCEW(110), u"XML"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
}

TEST_F(ResourceTest, LanguagesAreChosenExactlyOrNeutralFirst) {
  auto text = [&](HRSRC r) {
    // The length comes from SizeofResource, so no terminator is needed in the data.
    return std::string(static_cast<const char*>(LockResource(LoadResource(module_, r))), SizeofResource(module_, r));
  };
  HRSRC german = FindResourceExW(module_, RT_RCDATA, MAKEINTRESOURCEW(7), 1031);
  ASSERT_NE(german, nullptr);
  EXPECT_EQ(text(german), "deutsch!");
  // FindResourceW takes the name before the type, the reverse of FindResourceExW. With no language
  // given, the neutral text is chosen although a German one exists.
  HRSRC any = FindResourceW(module_, MAKEINTRESOURCEW(7), RT_RCDATA);
  ASSERT_NE(any, nullptr);
  EXPECT_EQ(text(any), "neutral");
}

TEST_F(ResourceTest, LoadStringCopiesTruncatesOrPointsAtTheText) {
  WCHAR buffer[32];
  EXPECT_EQ(LoadStringW(module_, 100, buffer, 32), 6);
  EXPECT_EQ(std::u16string(buffer), u"TT35HS");
  // Strings are stored in blocks of sixteen ids: 100 / 16 is 6 and 130 / 16 is 8, so this one
  // needs a different block.
  EXPECT_EQ(LoadStringW(module_, 130, buffer, 32), 11);  // another block of sixteen
  EXPECT_EQ(std::u16string(buffer), u"Other block");
  EXPECT_EQ(LoadStringW(module_, 101, buffer, 5), 4);
  EXPECT_EQ(std::u16string(buffer), u"Seco");
  const WCHAR* direct = nullptr;
  // A size of 0 stores a pointer to the text inside the module instead of copying. That text is
  // read by the returned length of 11, as stored strings carry a count and need no terminator.
  EXPECT_EQ(LoadStringW(module_, 101, reinterpret_cast<LPWSTR>(&direct), 0), 11);
  ASSERT_NE(direct, nullptr);
  EXPECT_EQ(std::u16string(direct, 11), u"Second text");
  // Ids 99 and 102 share the block of 100 and 101 but have no text, while 500 belongs to another
  // block. The '#' shows that a miss still writes an empty string.
  for (UINT missing : {102u, 99u, 500u}) {
    buffer[0] = u'#';
    EXPECT_EQ(LoadStringW(module_, missing, buffer, 32), 0) << missing;
    EXPECT_EQ(buffer[0], u'\0') << missing;
  }
}

TEST_F(ResourceTest, ResourcesLeaveWithTheirModule) {
  HMODULE extra = LoadLibraryW(u"LoaderFixture.dll");
  ASSERT_EQ(extra, module_);
  // Lowers the count from two to one, so the resources stay available until the next free.
  FreeLibrary(extra);
  EXPECT_NE(FindResourceW(module_, MAKEINTRESOURCEW(110), u"XML"), nullptr);
  FreeLibrary(module_);
  EXPECT_EQ(FindResourceW(module_, MAKEINTRESOURCEW(110), u"XML"), nullptr);
  // Gives TearDown a loaded module to free, and shows that the resources come back with a new
  // load.
  module_ = LoadLibraryW(u"LoaderFixture.dll");
  ASSERT_NE(module_, nullptr);
  EXPECT_NE(FindResourceW(module_, MAKEINTRESOURCEW(110), u"XML"), nullptr);
}

}  // namespace
