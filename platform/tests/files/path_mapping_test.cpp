// Windows paths on the host: case-insensitive lookup, creation in the given case, separators, the
// "\\?\" form, relative paths, answers in Windows form and refused forms.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/test/root.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// These tests turn Windows paths into host paths and back, against one known file with mixed case
// in its name. Map is the shared way in for paths that must succeed, while refused forms call
// MapWindowsPath themselves to see the error. Existing components take the spelling found on disk,
// and new ones keep the spelling given. Some tests change state that later lookups depend on,
// namely the current directory and the machine root, so the order of their steps matters.
class PathMappingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_.HostPath() + "/drive_c/Program Files/Zendrel/TT35");
    std::ofstream(root_.HostPath() + "/drive_c/Program Files/Zendrel/TT35/HWProps.ini") << "x";
  }
  std::string Map(std::u16string_view path) {
    std::string host;
    DWORD error = 0;
    EXPECT_TRUE(MapWindowsPath(path, &host, &error)) << "error " << error;
    return host;
  }
  test::TempRoot root_;
};

TEST_F(PathMappingTest, ExistingComponentsAreFoundWithoutRegardToCase) {
  const std::string expected = root_.HostPath() + "/drive_c/Program Files/Zendrel/TT35/HWProps.ini";
  // All forms must end at one spelling. Doubled and forward slashes act as one separator, "."
  // drops out, and "Windows\\.." cancels itself before the rest is looked up.
  const char16_t* forms[] = {
      u"C:\\Program Files\\Zendrel\\TT35\\HWProps.ini",
      u"c:\\PROGRAM FILES\\zendrel\\tt35\\hwprops.INI",
      u"\\\\?\\C:\\program files\\ZENDREL\\TT35\\HWProps.ini",
      u"C:/Program Files//Zendrel/TT35/HWProps.ini",
      u"C:\\Program Files\\Zendrel\\\\TT35\\\\HWProps.ini",
      u"C:\\Windows\\..\\Program Files\\.\\Zendrel\\TT35\\HWProps.ini",
  };
  for (const char16_t* form : forms) {
    // The cast to narrow characters only serves the failure message and works because the forms
    // are plain ASCII.
    EXPECT_EQ(Map(form), expected) << std::string(form, form + std::char_traits<char16_t>::length(form));
  }
}

TEST_F(PathMappingTest, NewComponentsAreCreatedInTheCaseGiven) {
  ASSERT_TRUE(CreateDirectoryW(u"C:\\programdata\\NewMaker", nullptr));
  EXPECT_TRUE(fs::is_directory(root_.HostPath() + "/drive_c/ProgramData/NewMaker"));
  // The lower-case spelling must have led to the existing folder and not made a second one beside
  // it.
  EXPECT_FALSE(fs::exists(root_.HostPath() + "/drive_c/programdata"));
  // Once made, the folder is found in any case.
  EXPECT_EQ(Map(u"C:\\PROGRAMDATA\\newmaker\\Log.txt"),
            root_.HostPath() + "/drive_c/ProgramData/NewMaker/Log.txt");
}

TEST_F(PathMappingTest, RelativePathsFollowTheCurrentDirectory) {
  ASSERT_TRUE(SetCurrentDirectoryW(u"c:\\program files\\zendrel"));
  WCHAR buffer[MAX_PATH];
  DWORD n = GetCurrentDirectoryW(MAX_PATH, buffer);
  // The directory was set in lower case but is answered as spelled on disk. The count n leaves out
  // the terminator.
  EXPECT_EQ(std::u16string(buffer, n), u"C:\\Program Files\\Zendrel");
  // Too small: the size needed, terminator included.
  EXPECT_EQ(GetCurrentDirectoryW(3, buffer), n + 1);

  const std::string tt35 = root_.HostPath() + "/drive_c/Program Files/Zendrel/TT35";
  EXPECT_EQ(Map(u"tt35\\HWProps.ini"), tt35 + "/HWProps.ini");
  EXPECT_EQ(Map(u".\\TT35\\..\\TT35"), tt35);
  // A leading backslash starts from the root of the drive, not from the current directory.
  EXPECT_EQ(Map(u"\\Windows"), root_.HostPath() + "/drive_c/Windows");
  // A drive letter with no backslash after it is still relative, so this gives the TT35 folder
  // below the current one and not C:\tt35.
  EXPECT_EQ(Map(u"C:tt35"), tt35);

  // The path exists but is a file, which has its own error, apart from that of a missing path.
  EXPECT_FALSE(SetCurrentDirectoryW(u"C:\\Program Files\\Zendrel\\TT35\\HWProps.ini"));
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
  EXPECT_FALSE(SetCurrentDirectoryW(u"C:\\Missing\\Deeper"));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(PathMappingTest, HostPathsAnswerInWindowsForm) {
  EXPECT_EQ(HostPathToWindows(root_.HostPath() + "/drive_c/Program Files/Zendrel/TT35/HWProps.ini"),
            u"C:\\Program Files\\Zendrel\\TT35\\HWProps.ini");
  // A drive root keeps its backslash, since "C:" alone would mean a relative path.
  EXPECT_EQ(HostPathToWindows(root_.HostPath() + "/drive_c"), u"C:\\");
  EXPECT_EQ(HostPathToWindows("/usr/lib/x.so"), u"Z:\\usr\\lib\\x.so");
  EXPECT_EQ(HostPathToWindows("/"), u"Z:\\");
  // The reserved drive maps back to the host file.
  EXPECT_EQ(Map(u"Z:\\usr\\lib\\x.so"), "/usr/lib/x.so");
  // A root reached through a link still answers under C:.
  fs::create_directory_symlink(root_.HostPath(), root_.HostPath() + ".link");
  test::SetMachineRoot(root_.HostPath() + ".link");
  // The root is now set by the link's name while the path asked about uses the real one, so
  // comparing the two as plain text would miss the match.
  EXPECT_EQ(HostPathToWindows(root_.HostPath() + "/drive_c/Windows"), u"C:\\Windows");
  // The root is set back before the link is removed, so that it never names something that is
  // gone.
  test::SetMachineRoot(root_.HostPath());
  fs::remove(root_.HostPath() + ".link");
}

TEST_F(PathMappingTest, RefusedForms) {
  struct Case {
    const char16_t* path;
    DWORD error;
  };
  const Case cases[] = {
      {u"\\\\?\\usb#vid_1234&pid_5678#abc#{6bdd1fc6-810f-11d0-bec7-08002be2092f}",
       ERROR_INVALID_PARAMETER},
      {u"\\\\.\\HCD0", ERROR_INVALID_PARAMETER},
      {u"\\\\server\\share\\file", ERROR_BAD_NETPATH},
      {u"D:\\data", ERROR_PATH_NOT_FOUND},
      {u"C:\\Program Files\\a?b", ERROR_INVALID_NAME},
      {u"", ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    std::string host;
    DWORD error = 0;
    // The error comes back through the parameter here, not through GetLastError.
    EXPECT_FALSE(MapWindowsPath(c.path, &host, &error));
    EXPECT_EQ(error, c.error);
  }
  EXPECT_TRUE(IsDevicePath(u"\\\\?\\usb#vid_1234&pid_5678#abc#{6bdd1fc6-810f-11d0-bec7-08002be2092f}"));
  EXPECT_TRUE(IsDevicePath(u"\\\\.\\HCD3"));
  // The "\\?\" prefix alone does not make a device path: followed by a drive letter it is an
  // ordinary file path.
  EXPECT_FALSE(IsDevicePath(u"\\\\?\\C:\\Windows"));
  EXPECT_FALSE(IsDevicePath(u"C:\\Windows"));
}

}  // namespace
}  // namespace platform
