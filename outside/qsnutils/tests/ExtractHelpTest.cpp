/*
 * Loads the built help extractor inside a temporary root, makes one successful and two failing
 * calls through its export, then compares the copied file and the whole record text.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "outside/HelpExtractor.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/loader.h"
#include "platform/test/root.h"

using namespace platform;

namespace {

// Installed in the maker's common-files folder, loaded and released around each call as the
// service does; the calls are recorded in order, with their outcome.
TEST(ExtractHelpTest, CallsAreRecordedAcrossLoads) {
  test::TempRoot root;
  const std::u16string folder = u"C:\\Program Files\\Common Files\\Zendrel";
  std::filesystem::create_directories(root.HostPathOf(folder));
  std::filesystem::copy_file(QSNUTILS_LIBRARY, root.HostPathOf(folder + u"\\QSNUtils.dll"));
  // Set before the first call, because Record reads the variable on each call and returns without
  // writing when it is unset.
  ASSERT_TRUE(SetEnvironmentVariableW(u"TT35_QSNUTILS_RECORD", u"C:\\calls.txt"));
  ASSERT_TRUE(WriteWholeFile(u"C:\\help.chm", "help bytes"));

  struct Call {
    const char16_t* source;
    const char16_t* destination;
    BOOL result;
  } calls[] = {
      {u"C:\\help.chm", u"C:\\out.chm", TRUE},
      {u"C:\\missing.chm", u"C:\\out2.chm", FALSE},
      {nullptr, u"C:\\out3.chm", FALSE},
  };
  for (const auto& c : calls) {
    // A fresh load in each pass; the record still grows, since Record opens its file in append
    // mode for every call.
    Library library((folder + u"\\QSNUtils.dll").c_str());
    ASSERT_TRUE(library);
    auto extract = library.Proc<outside::ExtractHelpProc>(outside::kExtractHelpExport);
    ASSERT_NE(nullptr, extract);
    EXPECT_EQ(c.result, extract(c.source, c.destination));
  }
  std::string copied;
  ASSERT_TRUE(ReadWholeFile(u"C:\\out.chm", &copied));
  EXPECT_EQ("help bytes", copied);
  std::string record;
  ASSERT_TRUE(ReadWholeFile(u"C:\\calls.txt", &record));
  // Failed calls leave a line too: ExtractHELP records after the outcome is known, and writes a
  // null source as "(null)".
  EXPECT_EQ("C:\\help.chm\tC:\\out.chm\t1\nC:\\missing.chm\tC:\\out2.chm\t0\n(null)\tC:\\out3.chm\t0\n", record);
}

}  // namespace
