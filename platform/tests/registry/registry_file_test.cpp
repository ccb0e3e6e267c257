// The registry's database files: private to the root's owner (they hold every user's hive), also
// when an older version left them readable, and RegFlushKey puts every committed change into the
// database file itself.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/registry.h"
#include "platform/test/root.h"

namespace platform {
namespace {

// Permission bits of a file; -1 when it does not exist.
int Mode(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

long long Size(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

LONG WriteDword(const char16_t* key, const char16_t* name, DWORD v) {
  HKEY k = nullptr;
  LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &k,
                            nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  rc = RegSetValueExW(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
  RegCloseKey(k);
  return rc;
}

DWORD ReadDword(const char16_t* key, const char16_t* name) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return 0xFFFFFFFFu;
  DWORD v = 0, size = sizeof v, type = 0;
  LONG rc = RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size);
  RegCloseKey(k);
  return rc == ERROR_SUCCESS && type == REG_DWORD ? v : 0xFFFFFFFFu;
}

// A folder of the test's root made the machine root for a while.
class OtherRoot {
 public:
  OtherRoot(const test::TempRoot& within, const char* name) : path_(within.HostPath() + "/" + name), back_(within.HostPath()) {
    std::filesystem::create_directories(path_);
  }
  void Enter() { test::SetMachineRoot(path_); }
  ~OtherRoot() { test::SetMachineRoot(back_); }
  std::string File(const char* suffix = "") const { return path_ + "/registry.sqlite" + suffix; }

 private:
  std::string path_;
  std::string back_;
};

TEST(RegistryFile, TheDatabaseAndItsLogFilesArePrivateToTheOwner) {
  test::TempRoot root;
  // A fresh root, and one whose files an older version made readable by everyone.
  for (bool readableBefore : {false, true}) {
    SCOPED_TRACE(readableBefore ? "files readable before" : "fresh root");
    OtherRoot other(root, readableBefore ? "old" : "fresh");
    if (readableBefore) {
      for (const char* suffix : {"", "-shm"}) {
        int fd = ::open(other.File(suffix).c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ::fchmod(fd, 0644);
        ::close(fd);
      }
    }
    other.Enter();
    ASSERT_EQ(WriteDword(u"SOFTWARE\\Zendrel", u"Secret", 7), ERROR_SUCCESS);
    EXPECT_EQ(ReadDword(u"SOFTWARE\\Zendrel", u"Secret"), 7u);
    for (const char* suffix : {"", "-wal", "-shm"}) {
      int mode = Mode(other.File(suffix));
      EXPECT_NE(mode, -1) << suffix;
      EXPECT_EQ(mode & 077, 0) << suffix << " has mode " << std::oct << mode;
    }
  }
}

TEST(RegistryFile, FlushLeavesEveryChangeInTheDatabaseFileAlone) {
  test::TempRoot root;
  OtherRoot written(root, "written");
  written.Enter();
  for (DWORD i = 0; i < 50; ++i) ASSERT_EQ(WriteDword(u"SOFTWARE\\Zendrel\\Many", u"Count", i), ERROR_SUCCESS);
  ASSERT_EQ(WriteDword(u"SOFTWARE\\Zendrel", u"Installed", 1), ERROR_SUCCESS);
  EXPECT_GT(Size(written.File("-wal")), 0) << "the changes are in the log before the flush";
  EXPECT_EQ(RegFlushKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
  EXPECT_EQ(Size(written.File("-wal")), 0);
  EXPECT_EQ(RegFlushKey(reinterpret_cast<HKEY>(0x1234)), ERROR_INVALID_HANDLE);

  // The database file on its own, without its log, in another root.
  OtherRoot alone(root, "alone");
  std::filesystem::copy_file(written.File(), alone.File());
  alone.Enter();
  EXPECT_EQ(ReadDword(u"SOFTWARE\\Zendrel", u"Installed"), 1u);
  EXPECT_EQ(ReadDword(u"SOFTWARE\\Zendrel\\Many", u"Count"), 49u);
}

// Links at the database's names: the registry opens none of them (whoever placed one would choose
// which file is made or written) and fails instead; the files they point at stay as they were.
TEST(RegistryFile, TheDatabaseIsNeverOpenedThroughALink) {
  test::TempRoot root;
  const std::string kept = root.HostPath() + "/kept";
  {
    std::ofstream(kept) << "kept\n";
  }
  const struct {
    const char* what;
    const char* suffix;  // the name that is a link
    std::string target;
  } cases[] = {
      {"the database, to a file to be made", "", root.HostPath() + "/made"},
      {"the database, to an existing file", "", kept},
      {"its log, to an existing file", "-wal", kept},
      {"its shared memory, to an existing file", "-shm", kept},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OtherRoot other(root, ("linked" + std::to_string(n++)).c_str());
    ASSERT_EQ(::symlink(c.target.c_str(), other.File(c.suffix).c_str()), 0);
    other.Enter();
    EXPECT_NE(WriteDword(u"SOFTWARE\\Zendrel", u"Linked", 1), ERROR_SUCCESS);
    EXPECT_FALSE(std::filesystem::exists(root.HostPath() + "/made"));
    std::ifstream in(kept);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "kept\n");
  }
}

}  // namespace
}  // namespace platform
