// Folders, attributes, deletion and finding by Windows path, with the Windows error numbers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/files.h"
#include "platform/test/root.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// These tests build files and folders directly on the host and then act on them by Windows path,
// often in another case than the one on disk. Touch prepares the tree, and Find runs a whole
// search from the first match to the closing of the handle, giving back the names and the error
// that ended it. The error numbers matter as much as the results: a missing last component and a
// missing folder above it must be told apart in attributes, deletion and search alike.
class FileSystemTest : public ::testing::Test {
 protected:
  void Touch(const std::string& relative) {
    fs::path p = root_.HostPath() + "/drive_c/" + relative;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "data";
  }
  std::vector<std::u16string> Find(const char16_t* pattern, DWORD* error) {
    std::vector<std::u16string> names;
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW(pattern, &data);
    if (h == INVALID_HANDLE_VALUE) {
      *error = GetLastError();
      return names;
    }
    // The first call has already filled data with a match, so its name is taken before the next
    // one is asked for. The error is read before FindClose, which could otherwise replace it.
    do {
      names.emplace_back(data.cFileName);
    } while (FindNextFileW(h, &data));
    *error = GetLastError();
    EXPECT_TRUE(FindClose(h));
    return names;
  }
  test::TempRoot root_;
};

TEST_F(FileSystemTest, CreateDirectoryErrors) {
  EXPECT_TRUE(CreateDirectoryW(u"C:\\Log", nullptr));
  // The name differs only in case, so it counts as the folder just made and not as a second one.
  EXPECT_FALSE(CreateDirectoryW(u"c:\\log", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(CreateDirectoryW(u"C:\\Missing\\Log", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(FileSystemTest, AttributesAndDeletion) {
  Touch("Program Files/Zendrel/TT35/Fonts/a.ttf");
  EXPECT_EQ(GetFileAttributesW(u"C:\\Program Files\\Zendrel\\TT35\\Fonts"), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributesW(u"C:\\Program Files\\Zendrel\\TT35\\Fonts\\A.TTF"),
            FILE_ATTRIBUTE_ARCHIVE);
  struct Case {
    const char16_t* path;
    DWORD error;
  };
  // In the first path only the file is missing. In the second the folder TT36 is missing, and that
  // changes the error for both calls.
  const Case missing[] = {
      {u"C:\\Program Files\\Zendrel\\TT35\\Fonts\\b.ttf", ERROR_FILE_NOT_FOUND},
      {u"C:\\Program Files\\Zendrel\\TT36\\Fonts\\a.ttf", ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : missing) {
    EXPECT_EQ(GetFileAttributesW(c.path), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_FALSE(DeleteFileW(c.path));
    EXPECT_EQ(GetLastError(), c.error);
  }
  // DeleteFileW takes files only; the folder exists, so the answer is a denial and not "not
  // found".
  EXPECT_FALSE(DeleteFileW(u"C:\\Program Files\\Zendrel\\TT35\\Fonts"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(DeleteFileW(u"c:\\program files\\zendrel\\tt35\\fonts\\a.ttf"));
  EXPECT_FALSE(fs::exists(root_.HostPath() + "/drive_c/Program Files/Zendrel/TT35/Fonts/a.ttf"));
}

TEST_F(FileSystemTest, FindMatchesWithoutCaseInSortedOrder) {
  for (const char* name : {"TT35HS_0002_1.EXE", "tt35hs_0001_3.exe", "TT35HS.dll", "other.exe",
                           "TT35a.ds", "TT35b.DS"}) {
    Touch(std::string("Program Files/Zendrel/TT35/") + name);
  }
  fs::create_directories(root_.HostPath() + "/drive_c/Program Files/Zendrel/TT35/TT35HS_dir.exe");
  DWORD error = 0;
  // Folders match as well as files. Comparing bytes would put the capital names first; without
  // case, 0001 comes before 0002. TT35HS.dll fails at the underscore.
  EXPECT_EQ(Find(u"C:\\Program Files\\Zendrel\\TT35\\TT35HS_*.exe", &error),
            (std::vector<std::u16string>{u"tt35hs_0001_3.exe", u"TT35HS_0002_1.EXE", u"TT35HS_dir.exe"}));
  EXPECT_EQ(error, ERROR_NO_MORE_FILES);
  EXPECT_EQ(Find(u"c:\\program files\\zendrel\\tt35\\tt35?.ds", &error),
            (std::vector<std::u16string>{u"TT35a.ds", u"TT35b.DS"}));
  // The sibling pattern of the clean-up: a prefix, "*", a suffix.
  EXPECT_EQ(Find(u"C:\\Program Files\\Zendrel\\TT35\\TT35HS_000*3.exe", &error),
            (std::vector<std::u16string>{u"tt35hs_0001_3.exe"}));

  struct Case {
    const char16_t* pattern;
    DWORD error;
  };
  const Case failing[] = {
      {u"C:\\Program Files\\Zendrel\\TT35\\TT36*.ds", ERROR_FILE_NOT_FOUND},
      {u"C:\\Program Files\\Zendrel\\Missing\\*.exe", ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : failing) {
    // No match at all fails in the first call, so the error comes from FindFirstFileW and not from
    // the end of a listing.
    EXPECT_TRUE(Find(c.pattern, &error).empty());
    EXPECT_EQ(error, c.error);
  }
  WIN32_FIND_DATAW data;
  // A made-up handle value must be refused by the error and not be used as a search.
  EXPECT_FALSE(FindNextFileW(reinterpret_cast<HANDLE>(0x1234), &data));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
}  // namespace platform
