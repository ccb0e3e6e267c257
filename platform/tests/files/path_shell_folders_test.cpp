// Shell folders and the Windows folder: fixed answers, no trailing backslash, nothing created,
// failure injectable.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/faults.h"
#include "platform/paths.h"
#include "platform/test/root.h"

namespace platform {
namespace {

// These tests ask for the shell folders and the Windows folder and compare the answers with fixed
// strings. The answers do not depend on the folders being there, and asking creates nothing. A
// failure can be set for one folder by its number, and it has to be cleared afterwards.
TEST(ShellFolders, AnswerEachFolderWithoutCreatingIt) {
  test::TempRoot root;
  // With the folder gone beforehand, the check after the loop can show whether a query made it.
  std::filesystem::remove_all(root.HostPath() + "/drive_c/ProgramData");
  struct Case {
    int csidl;
    const char16_t* path;
  };
  const Case cases[] = {
      {CSIDL_COMMON_APPDATA, u"C:\\ProgramData"},
      {CSIDL_PROGRAM_FILES, u"C:\\Program Files"},
      {CSIDL_PROGRAM_FILESX86, u"C:\\Program Files (x86)"},
      {CSIDL_PROGRAM_FILES_COMMON, u"C:\\Program Files\\Common Files"},
      {CSIDL_PROGRAM_FILES_COMMONX86, u"C:\\Program Files (x86)\\Common Files"},
  };
  for (const Case& c : cases) {
    WCHAR buffer[MAX_PATH] = {};
    ASSERT_EQ(SHGetFolderPathW(nullptr, c.csidl, nullptr, SHGFP_TYPE_CURRENT, buffer), S_OK);
    EXPECT_EQ(std::u16string(buffer), c.path);
  }
  EXPECT_FALSE(std::filesystem::exists(root.HostPath() + "/drive_c/ProgramData"));

  WCHAR buffer[MAX_PATH];
  EXPECT_EQ(SHGetFolderPathW(nullptr, 0x0005, nullptr, SHGFP_TYPE_CURRENT, buffer), E_INVALIDARG);
  EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, 1, buffer), E_INVALIDARG);
}

TEST(ShellFolders, FailureIsInjectablePerFolder) {
  // The text "35" picks the folder by its decimal number: CSIDL_COMMON_APPDATA is 0x23, which is
  // 35. Program Files is left alone, and the fault is used up by the first matching call.
  test::InjectFault({"SHGetFolderPathW", u"35", ERROR_ACCESS_DENIED, 0, 1});
  WCHAR buffer[MAX_PATH];
  EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, buffer), S_OK);
  EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, buffer),
            HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
  EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, buffer), S_OK);
  test::ClearFaults();
}

TEST(ShellFolders, WindowsDirectorySizeRule) {
  WCHAR buffer[MAX_PATH];
  EXPECT_EQ(GetWindowsDirectoryW(buffer, MAX_PATH), 10u);
  EXPECT_EQ(std::u16string(buffer), u"C:\\Windows");
  // "C:\\Windows" is 10 characters, so a buffer of 10 has no room for the terminator and the
  // answer is the size needed, 11.
  EXPECT_EQ(GetWindowsDirectoryW(buffer, 10), 11u);
}

}  // namespace
}  // namespace platform
