/*
 * Checks how the maker's folders are composed from the system's folder paths and how the common
 * files folder is put in front of Path. Each test runs in a temporary root and provokes failures
 * by injecting faults into the folder lookup, keyed by the folder's number. The Path tests work on
 * the process's environment block, where a marker variable records that the extension has been
 * done.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/MakerFolders.h"
#include "common/PathPrefix.h"
#include "platform/env.h"
#include "platform/faults.h"
#include "platform/loader.h"
#include "platform/test/root.h"
#include "platform/test/system.h"
#include "platform/text.h"

using namespace platform;

namespace {

// GetEnvironmentVariableW returns the length without the terminator, or the size needed when the
// buffer is too small, hence the check against 4096. It returns 0 for an empty variable as well as
// a missing one, so both read as "<missing>".
std::u16string EnvironmentVariable(LPCWSTR name) {
  WCHAR buffer[4096];
  DWORD n = GetEnvironmentVariableW(name, buffer, 4096);
  return n && n < 4096 ? std::u16string(buffer, n) : std::u16string(u"<missing>");
}

class MakerFoldersTest : public ::testing::Test {
 protected:
  // Faults and system answers apply to the whole process and would otherwise reach the next test.
  void TearDown() override {
    test::ClearFaults();
    test::ResetSystemAnswers();
  }
  test::TempRoot root_;
};

TEST_F(MakerFoldersTest, CommonAppDataFolderDropsOneBackslashEachSide) {
  const std::u16string expected = u"C:\\ProgramData\\Zendrel\\Diagnostics\\LOGDATA\\";
  // However the subfolder is written, the result has one backslash at each joint and one at the
  // end.
  for (const char16_t* sub : {u"Diagnostics\\LOGDATA", u"\\Diagnostics\\LOGDATA\\", u"\\Diagnostics\\LOGDATA"}) {
    std::u16string out;
    EXPECT_TRUE(GetCommonAppDataFolder(kMakerFolderName, sub, out));
    EXPECT_EQ(out, expected) << ToUtf8(sub);
  }
  EXPECT_FALSE(std::filesystem::exists(root_.HostPathOf(expected)));  // never created
  // 35 is CSIDL_COMMON_APPDATA, so just this folder's lookup fails. The old text in out shows that
  // a failure clears it.
  test::InjectFault({"SHGetFolderPathW", u"35", ERROR_PATH_NOT_FOUND});
  std::u16string out = u"old";
  EXPECT_FALSE(GetCommonAppDataFolder(kMakerFolderName, u"Diagnostics", out));
  EXPECT_EQ(out, u"");
}

TEST_F(MakerFoldersTest, ProgramAndCommonFilesFolders) {
  std::u16string out;
  ASSERT_TRUE(GetCommonFilesFolder(out));
  EXPECT_EQ(out, u"C:\\Program Files\\Common Files\\Zendrel\\");
  ASSERT_TRUE(GetCommonFilesX86Folder(out));
  EXPECT_EQ(out, u"C:\\Program Files (x86)\\Common Files\\Zendrel\\");
  ASSERT_TRUE(GetProgramFilesFolder(u"TT35", out));
  EXPECT_EQ(out, u"C:\\Program Files\\Zendrel\\TT35\\");
  ASSERT_TRUE(GetProgramFilesX86Folder(u"TT35", out));
  EXPECT_EQ(out, u"C:\\Program Files (x86)\\Zendrel\\TT35\\");

  // The 32-bit common folder falls back to the native one; without WOW64 the native program files.
  test::InjectFault({"SHGetFolderPathW", u"44", ERROR_PATH_NOT_FOUND});
  ASSERT_TRUE(GetCommonFilesX86Folder(out));
  EXPECT_EQ(out, u"C:\\Program Files\\Common Files\\Zendrel\\");
  // The fault on 44 concerns the 32-bit common files folder; this switch removes WOW64 itself,
  // which the program files lookup depends on.
  test::SetWow64DirectoryFails(true);
  ASSERT_TRUE(GetProgramFilesX86Folder(u"TT35", out));
  EXPECT_EQ(out, u"C:\\Program Files\\Zendrel\\TT35\\");

  // 43 is the native common files folder, which has nothing further to fall back to.
  test::InjectFault({"SHGetFolderPathW", u"43", ERROR_PATH_NOT_FOUND});
  EXPECT_FALSE(GetCommonFilesFolder(out));
  EXPECT_EQ(out, u"");
}

TEST_F(MakerFoldersTest, PathIsExtendedOncePerProcessAndItsChildren) {
  const std::u16string original = EnvironmentVariable(u"Path");
  ASSERT_NE(original, u"<missing>");
  ASSERT_TRUE(AddCommonFilesFolderToPath(u"Zendrel2010"));
  const std::u16string extended = u"C:\\Program Files\\Common Files\\Zendrel\\;" + original;
  EXPECT_EQ(EnvironmentVariable(u"PATH"), extended);
  EXPECT_EQ(EnvironmentVariable(u"zendrel2010"), u"true");
  // The marker is already "true", so this call and the next succeed without adding the folder
  // again.
  EXPECT_TRUE(AddCommonFilesFolderToPath(u"Zendrel2010"));
  EXPECT_TRUE(PrependToPath(u"Zendrel2010"));
  EXPECT_EQ(EnvironmentVariable(u"Path"), extended);

  // A child gets the block as it is and changes nothing.
  std::string block = EncodeEnvironmentBlock();
  // Resetting and reloading the encoded block stands in for starting a child, which inherits the
  // marker together with the extended Path.
  ResetEnvironmentBlock();
  ASSERT_TRUE(LoadEnvironmentBlock(block));
  EXPECT_TRUE(AddCommonFilesFolderToPath(u"Zendrel2010"));
  EXPECT_EQ(EnvironmentVariable(u"Path"), extended);

  // The loader now finds libraries in the maker's folder by bare name.
  std::filesystem::path target = root_.HostPathOf(u"C:\\Program Files\\Common Files\\Zendrel\\Found.dll");
  std::filesystem::create_directories(target.parent_path());
  std::filesystem::copy_file(std::filesystem::read_symlink("/proc/self/exe").parent_path() / "NoBlock.dll", target);
  Library found(u"Found.dll");
  EXPECT_TRUE(found);
}

TEST_F(MakerFoldersTest, EmptyOrMissingPathIsNotExtended) {
  // A null value removes the variable, while u"" leaves it empty. The cast gives both list
  // elements the same type.
  for (const char16_t* path : {u"", static_cast<const char16_t*>(nullptr)}) {
    ASSERT_TRUE(SetEnvironmentVariableW(u"Path", path));
    EXPECT_FALSE(AddCommonFilesFolderToPath(u"Zendrel2010"));
    // The marker is not set on failure, so a later call can still extend Path.
    EXPECT_EQ(EnvironmentVariable(u"Zendrel2010"), u"<missing>");
  }
  test::InjectFault({"SHGetFolderPathW", u"43", ERROR_PATH_NOT_FOUND});
  ASSERT_TRUE(SetEnvironmentVariableW(u"Path", u"C:\\Windows"));
  EXPECT_FALSE(AddCommonFilesFolderToPath(u"Zendrel2010"));
  EXPECT_EQ(EnvironmentVariable(u"Path"), u"C:\\Windows");
}

}  // namespace
