// TempRoot: a fresh, laid-out root that the process and its children use, gone afterwards.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/env.h"
#include "platform/paths.h"
#include "platform/test/root.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

TEST(TempRoot, IsTheCurrentRootWhileItLivesAndIsRemovedAfter) {
  std::string before = MachineRootHostPath();
  std::string path;
  {
    test::TempRoot root;
    path = root.HostPath();
    EXPECT_EQ(MachineRootHostPath(), path);
    EXPECT_EQ(std::getenv("PLATFORM_ROOT"), path);
    for (const char* folder : {"Windows/system32", "Windows/SysWOW64", "ProgramData",
                               "Program Files/Common Files", "Program Files (x86)/Common Files"}) {
      EXPECT_TRUE(fs::is_directory(path + "/drive_c/" + folder)) << folder;
    }
    EXPECT_EQ(root.HostPathOf(u"C:\\WINDOWS\\System32"), path + "/drive_c/Windows/system32");
    {
      test::TempRoot inner;
      EXPECT_NE(inner.HostPath(), path);
      EXPECT_EQ(MachineRootHostPath(), inner.HostPath());
    }
    EXPECT_EQ(MachineRootHostPath(), path);

    // The current directory may be left inside the root; it is restored.
    ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\ProgramData"));
    SetEnvironmentVariableW(u"Zendrel2010", u"true");
  }
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(MachineRootHostPath(), before);
  EXPECT_NE(fs::current_path().string().rfind(path, 0), 0u);

  // A new root starts from the default environment block.
  test::TempRoot again;
  WCHAR buffer[8];
  EXPECT_EQ(GetEnvironmentVariableW(u"Zendrel2010", buffer, 8), 0u);
}

}  // namespace
}  // namespace platform
