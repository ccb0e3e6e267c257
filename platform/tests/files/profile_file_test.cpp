// Profile files in both encodings: number and text reads with their defaults, writes that keep the
// file's encoding, replace in place and append at the end of the section.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/files.h"
#include "platform/test/root.h"

namespace platform {
namespace {

constexpr const char16_t* kIni = u"C:\\Program Files (x86)\\HWProps.ini";

class ProfileFileTest : public ::testing::Test {
 protected:
  std::string HostPath() { return root_.HostPath() + "/drive_c/Program Files (x86)/HWProps.ini"; }
  void WriteHost(const std::string& bytes) { std::ofstream(HostPath(), std::ios::binary) << bytes; }
  std::string ReadHost() {
    std::ifstream in(HostPath(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static std::string Utf16(std::u16string_view text) {
    std::string out("\xFF\xFE", 2);
    for (char16_t c : text) {
      out += static_cast<char>(c & 0xFF);
      out += static_cast<char>(c >> 8);
    }
    return out;
  }
  std::u16string ReadString(const char16_t* section, const char16_t* key, DWORD size = 1024) {
    WCHAR buffer[1024];
    DWORD n = GetPrivateProfileStringW(section, key, u"dflt", buffer, size, kIni);
    EXPECT_EQ(n, std::u16string(buffer).size());
    return buffer;
  }
  // The file as if written an hour ago: a read of it may then be kept for the next.
  void Age(const std::string& path) {
    timespec times[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  test::TempRoot root_;
};

constexpr const char16_t* kContent =
    u"[TWAIN]\r\n  HWIP_Moire = 0 \r\nhwip_rotate=12abc\r\nDriversProfile= @Last@used@ \r\n"
    u"Name=Caf\u00e9\r\n[HAL]\nUpdateCountersInRegistry=\r\nNeg=-5\n";

TEST_F(ProfileFileTest, ReadsBothEncodings) {
  std::string ansi;
  for (char16_t c : std::u16string_view(kContent)) ansi += static_cast<char>(c);
  for (const std::string& bytes : {ansi, Utf16(kContent)}) {
    WriteHost(bytes);
    struct Case {
      const char16_t* section;
      const char16_t* key;
      INT fallback;
      UINT expected;
    };
    const Case ints[] = {
        {u"twain", u"HWIP_MOIRE", 1, 0},      {u"TWAIN", u"HWIP_Rotate", 1, 12},
        {u"TWAIN", u"HWIP_BPD", 1, 1},        {u"Counters", u"MaxCleanCount", 10000, 10000},
        {u"HAL", u"UpdateCountersInRegistry", 7, 0}, {u"HAL", u"Neg", 7, 0},
    };
    for (const Case& c : ints) {
      EXPECT_EQ(GetPrivateProfileIntW(c.section, c.key, c.fallback, kIni), c.expected);
    }
    EXPECT_EQ(ReadString(u"TWAIN", u"driversprofile"), u"@Last@used@");
    EXPECT_EQ(ReadString(u"TWAIN", u"Name"), u"Caf\u00e9");
    EXPECT_EQ(ReadString(u"TWAIN", u"DriversProfile", 5), u"@Las");
    EXPECT_EQ(ReadString(u"TWAIN", u"Missing"), u"dflt");
  }
  EXPECT_EQ(GetPrivateProfileIntW(u"TWAIN", u"HWIP_Rotate", 3, u"C:\\Nowhere\\HWProps.ini"), 3u);
}

TEST_F(ProfileFileTest, WritesKeepTheEncodingAndTheLayout) {
  // A file that holds only FF FE (as the panel leaves it) becomes UTF-16LE text.
  WriteHost("\xFF\xFE");
  ASSERT_TRUE(WritePrivateProfileStringW(u"TWAIN", u"HWIP_Moire", u"0", kIni));
  ASSERT_TRUE(WritePrivateProfileStringW(u"HAL", u"Name", u"\u4e00\u00e9", kIni));
  ASSERT_TRUE(WritePrivateProfileStringW(u"twain", u"HWIP_Rotate", u"1", kIni));
  ASSERT_TRUE(WritePrivateProfileStringW(u"TWAIN", u"hwip_moire", u"1", kIni));
  EXPECT_EQ(ReadHost(),
            Utf16(u"[TWAIN]\r\nHWIP_Moire=1\r\nHWIP_Rotate=1\r\n[HAL]\r\nName=\u4e00\u00e9\r\n"));
  EXPECT_EQ(ReadString(u"HAL", u"Name"), u"\u4e00\u00e9");

  // Without FF FE the file is 1252; lines keep their place, new keys go to their section's end.
  WriteHost("[A]\r\nx=1\r\n\r\n[B]\r\ny=2\r\n");
  ASSERT_TRUE(WritePrivateProfileStringW(u"A", u"z", u"\u00e9\u4e00", kIni));
  ASSERT_TRUE(WritePrivateProfileStringW(u"B", u"Y", u"3", kIni));
  EXPECT_EQ(ReadHost(), "[A]\r\nx=1\r\nz=\xE9?\r\n\r\n[B]\r\ny=3\r\n");

  // A missing file is made in 1252; a missing folder is not.
  std::remove(HostPath().c_str());
  ASSERT_TRUE(WritePrivateProfileStringW(u"TWAIN", u"DriversProfile", u"_", kIni));
  EXPECT_EQ(ReadHost(), "[TWAIN]\r\nDriversProfile=_\r\n");
  EXPECT_FALSE(WritePrivateProfileStringW(u"A", u"b", u"c", u"C:\\Nowhere\\x.ini"));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(ProfileFileTest, BareNameLiesInTheWindowsFolder) {
  ASSERT_TRUE(WritePrivateProfileStringW(u"S", u"k", u"42", u"test.ini"));
  std::ifstream in(root_.HostPath() + "/drive_c/Windows/test.ini");
  EXPECT_TRUE(in.good());
  EXPECT_EQ(GetPrivateProfileIntW(u"S", u"K", 0, u"TEST.INI"), 42u);
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

// A key read again is the file as it stands now, however it changed since the last read: written
// in place with the same size, replaced by another file, written through the profile calls, gone.
TEST_F(ProfileFileTest, AReadAgainSeesTheFileAsItStandsNow) {
  auto read = [] { return GetPrivateProfileIntW(u"HAL", u"N", 9, kIni); };
  WriteHost("[HAL]\r\nN=1\r\n");
  Age(HostPath());
  EXPECT_EQ(read(), 1u);
  EXPECT_EQ(read(), 1u);

  WriteHost("[HAL]\r\nN=2\r\n");  // in place, the same size
  EXPECT_EQ(read(), 2u);
  Age(HostPath());
  EXPECT_EQ(read(), 2u);
  EXPECT_EQ(read(), 2u);

  const std::string other = HostPath() + ".new";
  std::ofstream(other, std::ios::binary) << "[HAL]\r\nN=3\r\n";
  Age(other);
  ASSERT_EQ(std::rename(other.c_str(), HostPath().c_str()), 0);
  EXPECT_EQ(read(), 3u);
  Age(HostPath());
  EXPECT_EQ(read(), 3u);

  ASSERT_TRUE(WritePrivateProfileStringW(u"HAL", u"N", u"4", kIni));
  EXPECT_EQ(read(), 4u);
  Age(HostPath());
  EXPECT_EQ(read(), 4u);
  ASSERT_TRUE(WritePrivateProfileStringW(u"HAL", u"N", u"5", kIni));
  EXPECT_EQ(read(), 5u);

  Age(HostPath());
  EXPECT_EQ(read(), 5u);
  ASSERT_EQ(std::remove(HostPath().c_str()), 0);
  EXPECT_EQ(read(), 9u);
}

}  // namespace
}  // namespace platform
