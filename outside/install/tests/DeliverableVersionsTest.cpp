// Every deliverable, placed as the installation places it, carries the driver set's version block:
// the texts a file's properties show and the version the driver and the panel report.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/SystemQueries.h"
#include "platform/test/root.h"
#include "platform/text.h"
#include "platform/version.h"

using namespace platform;

namespace {

// The folder of the running test program; the deliverables are copied from there, so they must be
// built beside it.
std::filesystem::path BuildFolder() { return std::filesystem::read_symlink("/proc/self/exe").parent_path(); }

// Widens byte by byte, which is right for ASCII only.
std::u16string Text(const char* ascii) { return std::u16string(ascii, ascii + std::char_traits<char>::length(ascii)); }

// Places each deliverable under a temporary root, then reads its version block through the Windows
// calls: size, block, translation pair, then each text. The ASSERT checks guard steps whose result
// the next lines read; EXPECT lets the other comparisons go on.
TEST(DeliverableVersionsTest, EveryDeliverableCarriesTheVersionAndNames) {
  test::TempRoot root;
  const std::u16string folder = u"C:\\Program Files\\Zendrel\\TT35\\";
  for (const char* file : {"TT35HS.exe", "TT35LD.dll", "TT35IP.dll", "TT35QT.dll"}) {
    SCOPED_TRACE(file);
    const std::u16string path = folder + Text(file);
    const std::filesystem::path host = root.HostPathOf(path);
    std::filesystem::create_directories(host.parent_path());
    std::filesystem::copy_file(BuildFolder() / file, host, std::filesystem::copy_options::overwrite_existing);

    DWORD handle = 1;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    ASSERT_GT(size, 0u) << GetLastError();
    std::vector<BYTE> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), handle, size, block.data()));
    LPVOID value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &value, &length));
    // One language and code page pair, two WORDs: 0x0409 is US English and 0x04B0 is 1200, the
    // code page number of UTF-16.
    ASSERT_EQ(length, 4u);
    const WORD* translation = static_cast<const WORD*>(value);
    EXPECT_EQ(translation[0], 0x0409);
    EXPECT_EQ(translation[1], 0x04B0);

    const std::string internal = std::filesystem::path(file).stem().string();
    const std::vector<std::pair<const char16_t*, std::string>> expected = {
        {u"FileVersion", TT35_VERSION_TEXT},  {u"ProductVersion", TT35_VERSION_TEXT},
        {u"CompanyName", TT35_COMPANY},       {u"ProductName", TT35_PRODUCT},
        {u"InternalName", internal},          {u"OriginalFilename", file},
        {u"LegalCopyright", TT35_COPYRIGHT},
    };
    for (const auto& [name, text] : expected) {
      // The folder name is that same pair in hexadecimal, 0409 then 04b0, so texts filed under
      // another language would not be found.
      const std::u16string query = std::u16string(u"\\StringFileInfo\\040904b0\\") + name;
      ASSERT_TRUE(VerQueryValueW(block.data(), query.c_str(), &value, &length)) << ToUtf8(name);
      EXPECT_EQ(ToUtf8(static_cast<const char16_t*>(value)), text) << ToUtf8(name);
    }
    ASSERT_TRUE(VerQueryValueW(block.data(), u"\\StringFileInfo\\040904b0\\FileDescription", &value, &length));
    // For a text the length counts characters with the terminator, so 1 would be an empty
    // description.
    EXPECT_GT(length, 1u);

    // What the driver's DriverVersion and the panel's "LLD version" are made from.
    EXPECT_EQ(GetFileVersionString(path.c_str()), Text(TT35_VERSION_TEXT));
  }
}

}  // namespace
