// Stream files: the text-mode rules (CR LF, code page 1252, '?' for the rest), binary mode, append,
// and the errors of opening.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/files.h"
#include "platform/storage.h"
#include "platform/text.h"
#include "platform/test/root.h"

namespace platform {
namespace {

// These tests write through a StreamFile or the whole-file calls by Windows path, then compare
// with the raw bytes found on the host under the temporary root. Reading the host side directly
// keeps a mistake in writing from being hidden by the same mistake in reading. A stream is closed
// before its bytes are compared, and the same object is then opened again in another mode.
// Failures are judged by the return value and mostly by the last error, read straight after the
// call. The test framework builds the fixture anew for each test, so no file is carried from one
// to the next.
class StreamFileTest : public ::testing::Test {
 protected:
  std::string HostBytes(const char* relative) {
    std::ifstream in(root_.HostPath() + "/drive_c/" + relative, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  test::TempRoot root_;
};

TEST_F(StreamFileTest, TextModeWritesCrLfAndCodePage1252) {
  StreamFile f;
  ASSERT_TRUE(f.Open(u"C:\\ProgramData\\data.txt", u"w"));
  ASSERT_TRUE(f.Write(u"a\nb \u00e9\u20ac \u4e00\U0001F600\n"));
  ASSERT_TRUE(f.Close());
  // In code page 1252 U+00E9 is the byte E9 and U+20AC the byte 80. The last two characters have
  // no place there and give one '?' each, although U+1F600 takes two UTF-16 units: a pair counts
  // as one character.
  EXPECT_EQ(HostBytes("ProgramData/data.txt"), "a\r\nb \xE9\x80 ??\r\n");

  // "a" appends; "w" would have replaced.
  ASSERT_TRUE(f.Open(u"C:\\ProgramData\\DATA.TXT", u"a"));
  // WriteBytes follows the text rules too: two bytes go in and three, "x\r\n", reach the disk.
  ASSERT_TRUE(f.WriteBytes("x\n", 2));
  ASSERT_TRUE(f.Close());
  EXPECT_EQ(HostBytes("ProgramData/data.txt"), "a\r\nb \xE9\x80 ??\r\nx\r\n");

  std::u16string text;
  ASSERT_TRUE(f.Open(u"C:\\ProgramData\\data.txt", u"r"));
  ASSERT_TRUE(f.ReadText(&text));
  // Reading turns CR LF back into "\n" and the bytes back into characters, but the two '?' stay,
  // since the loss happened when writing.
  EXPECT_EQ(text, u"a\nb \u00e9\u20ac ??\nx\n");
  f.Close();

  std::string raw;
  ASSERT_TRUE(f.Open(u"C:\\ProgramData\\data.txt", u"rb"));
  ASSERT_TRUE(f.ReadAll(&raw));
  EXPECT_EQ(raw, "a\r\nb \xE9\x80 ??\r\nx\r\n");
}

TEST_F(StreamFileTest, BinaryModeChangesNothing) {
  StreamFile f;
  ASSERT_TRUE(f.Open(u"C:\\ProgramData\\log.bin", u"wb"));
  ASSERT_TRUE(f.WriteBytes("line\r\n", 6));
  ASSERT_TRUE(f.Write(u"\u20ac\n"));
  ASSERT_TRUE(f.Close());
  // The length is given because the expected bytes hold a zero. The first write gives 6 bytes; the
  // second gives two UTF-16LE units, AC 20 and 0A 00, so 10 in all, with no CR added.
  EXPECT_EQ(HostBytes("ProgramData/log.bin"), std::string("line\r\n\xAC\x20\x0A\x00", 10));
  ASSERT_TRUE(f.Open(u"C:\\ProgramData\\log.bin", u"ab"));
  ASSERT_TRUE(f.WriteBytes("\n", 1));
  ASSERT_TRUE(f.Close());
  EXPECT_EQ(HostBytes("ProgramData/log.bin"), std::string("line\r\n\xAC\x20\x0A\x00\n", 11));
}

TEST_F(StreamFileTest, OpeningErrors) {
  struct Case {
    const char16_t* path;
    const char16_t* mode;
    DWORD error;
  };
  // A missing folder is told apart from a missing file, in reading as in writing. A folder in
  // place of the file is denied, and "w+" is refused as a mode even though the path is good.
  const Case cases[] = {
      {u"C:\\Log\\CoInstaller.log", u"a", ERROR_PATH_NOT_FOUND},
      {u"C:\\Log\\CoInstaller.log", u"w", ERROR_PATH_NOT_FOUND},
      {u"C:\\ProgramData\\missing.txt", u"r", ERROR_FILE_NOT_FOUND},
      {u"C:\\Log\\missing.txt", u"r", ERROR_PATH_NOT_FOUND},
      {u"C:\\ProgramData", u"w", ERROR_ACCESS_DENIED},
      {u"C:\\ProgramData\\x.txt", u"w+", ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    StreamFile f;
    EXPECT_FALSE(f.Open(c.path, c.mode));
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_FALSE(f.IsOpen());
  }
  // A missing folder stays missing.
  EXPECT_FALSE(std::filesystem::exists(root_.HostPath() + "/drive_c/Log"));
}

TEST_F(StreamFileTest, WholeFileReadAndWrite) {
  // FF FE and the four UTF-16LE units of "<r/>" make 10 bytes. Without the length the string would
  // end at the first zero.
  const std::string bytes("\xFF\xFE<\0r\0/\0>\0", 10);
  ASSERT_TRUE(WriteWholeFile(u"C:\\ProgramData\\store.xml", bytes));
  std::string read;
  ASSERT_TRUE(ReadWholeFile(u"c:\\programdata\\STORE.xml", &read));
  EXPECT_EQ(read, bytes);
  EXPECT_FALSE(ReadWholeFile(u"C:\\ProgramData\\none.xml", &read));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(WriteWholeFile(u"C:\\Nowhere\\store.xml", bytes));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

// A link at a name opened for writing is never written through: every writer by Windows path
// refuses it as a file it may not write; reading through a link stays as it was.
TEST_F(StreamFileTest, ALinkAtANameOpenedForWritingIsRefusedAndNeverWrittenThrough) {
  // The target lies under the root but outside drive_c, so a write that followed the link would
  // change it.
  const std::string outside = root_.HostPath() + "/outside";
  { std::ofstream(outside) << "not yours"; }
  std::filesystem::create_symlink(outside, root_.HostPath() + "/drive_c/ProgramData/link.txt");
  const std::u16string link = u"C:\\ProgramData\\link.txt";
  for (const char16_t* mode : {u"w", u"a", u"wb", u"ab"}) {
    StreamFile f;
    EXPECT_FALSE(f.Open(link, mode)) << ToUtf8(mode);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << ToUtf8(mode);
  }
  EXPECT_FALSE(WriteWholeFile(link, "bytes"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(WritePrivateProfileStringW(u"S", u"K", u"V", link.c_str()));
  IStorage* storage = nullptr;
  EXPECT_EQ(StgCreateDocfile(link.c_str(), STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_WRITE, 0, &storage),
            STG_E_ACCESSDENIED);
  EXPECT_EQ(storage, nullptr);

  std::string read;
  // This read also proves that none of the refused calls emptied or changed the target.
  ASSERT_TRUE(ReadWholeFile(link, &read));
  EXPECT_EQ(read, "not yours");
  EXPECT_TRUE(std::filesystem::is_symlink(root_.HostPath() + "/drive_c/ProgramData/link.txt"));
}

}  // namespace
}  // namespace platform
