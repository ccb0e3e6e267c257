// The read path of a driver object built in this program, where a test can reach the window the
// settings object holds between two pages.
#include <cstddef>
#include <string>
#include <vector>

#include "CScannerLLD.h"
#include "platform/oleauto.h"
#include "testsupport/SettingsRequestText.h"
#include "testsupport/SimulatedScannerTest.h"
#include "testsupport/Text.h"
#include "tt35ld/LLD_CC.h"

using namespace platform;

namespace {

class ReadPathLineWidthTest : public testsupport::SimulatedScannerTest {};

struct Block {
  LLDError result;
  DWORD boundary;
  ULONGLONG size;
  std::string metadata;
};

Block ReadOne(CScannerLLD& lld, std::vector<BYTE>& buffer) {
  ULONGLONG size = buffer.size();
  BSTR meta = nullptr;
  DWORD boundary = 6;
  const LLDError result = lld.Read(buffer.data(), &size, &meta, &boundary);
  Block b{result, boundary, size, meta != nullptr ? testsupport::Utf8(meta) : std::string()};
  SysFreeString(meta);
  return b;
}

// An automatic-size side whose window holds no line width, and whose engine names none the window
// can hold, fails its Read with an error instead of cutting its block by a width of 0.
TEST_F(ReadPathLineWidthTest, AutomaticSizeSideWithoutALineWidthFailsTheRead) {
  CScannerLLD lld(path_);
  ASSERT_EQ(lld.OpenScanner(), LLDERR_OK);
  const DWORD waitMs = 1000;
  ASSERT_EQ(lld.DoControlCode(LLD_CC_LOCK_SCANNER, nullptr, nullptr, const_cast<DWORD*>(&waitMs), sizeof waitMs,
                              nullptr, nullptr),
            LLDERR_OK);
  const std::u16string request = read_path_test::SettingsRequest(u"Gray", false, false, 100, true, false);
  BSTR out = nullptr;
  lld.DoControlCode(LLD_CC_SET_CURRENT, request.c_str(), &out, nullptr, 0, nullptr, nullptr);
  SysFreeString(out);
  Engine().LoadSheets(std::vector<enginesim::Sheet>(2));

  std::vector<BYTE> buffer(0x40000);
  Block b{};
  for (int i = 0; i < 200; ++i) {
    b = ReadOne(lld, buffer);
    ASSERT_EQ(b.result, LLDERR_OK) << b.metadata;
    if (b.boundary >= 3) break;
  }
  ASSERT_EQ(b.boundary, 3u) << "the first page ends and the second is prepared";

  // The second page's window, as the read path takes it at the page start, with no width.
  BYTE* descriptor = lld.GetSettingsObject()->GetWindowDescription();
  descriptor[offsetof(WindowDescription, PixelNum) - corvex::kWindowHeaderSize] = 0;
  descriptor[offsetof(WindowDescription, PixelNum) - corvex::kWindowHeaderSize + 1] = 0;
  descriptor[offsetof(WindowDescription, HiBytePixelNum) - corvex::kWindowHeaderSize] = 0;

  b = ReadOne(lld, buffer);
  EXPECT_EQ(b.result, LLDERR_UNEXPECTED) << b.metadata;
  EXPECT_EQ(b.boundary, 6u);
  EXPECT_EQ(b.size, 0u);
  lld.CloseScanner();
}

}  // namespace
