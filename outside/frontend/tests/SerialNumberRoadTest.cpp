// The scanner's USB serial number through the whole road: each time the simulated scanner is
// plugged in again, the service walks the USB topology on its arrival, finds the scanner plugged
// directly into a root hub and writes its serial number into the device key, with "Remote" = 0.
#include <string>

#include "ScannerRoad.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "testsupport/Polling.h"

namespace frontend_test {
namespace {

constexpr char16_t kDeviceKey[] =
    u"SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0001";

class SerialNumberRoadTest : public ScannerRoadTest {};

TEST_F(SerialNumberRoadTest, EveryReplugWritesTheSerialNumberOfTheDirectlyPluggedScanner) {
  ASSERT_NO_FATAL_FAILURE(StartRoad());
  for (int replug = 1; replug <= 2; ++replug) {
    SCOPED_TRACE("replug " + std::to_string(replug));
    {
      // Taken out first, so that what is read below is what this arrival wrote.
      platform::RegKey key;
      ASSERT_EQ(key.Open(platform::HKEY_LOCAL_MACHINE, kDeviceKey, platform::KEY_ALL_ACCESS), platform::ERROR_SUCCESS);
      platform::RegDeleteValueW(key.get(), u"SerialNumber");
      ASSERT_EQ(key.SetDword(u"Remote", 2), platform::ERROR_SUCCESS);
    }
    scanner_->Unplug();
    std::string why;
    ASSERT_TRUE(scanner_->Plug(&why)) << why;
    std::u16string serial;
    platform::DWORD remote = 2;
    const bool written = testsupport::WaitUntil(
        [&] {
          platform::RegKey key;
          if (key.Open(platform::HKEY_LOCAL_MACHINE, kDeviceKey, platform::KEY_READ) != platform::ERROR_SUCCESS)
            return false;
          key.QueryDword(u"Remote", &remote);
          return key.QueryString(u"SerialNumber", &serial) == platform::ERROR_SUCCESS && remote != 2;
        },
        30000, 10);
    EXPECT_TRUE(written) << "Remote " << remote;
    EXPECT_EQ(platform::ToUtf8(serial), "tt35a00001");
    EXPECT_EQ(remote, 0u);
  }
  // The scanner still scans after its replugs.
  Engine().LoadSheets(std::vector<enginesim::Sheet>(1));
  EXPECT_EQ(Scan("out", "--simplex --dpi 100"), 0u) << LastOutput();
  StopRoad();
}

}  // namespace
}  // namespace frontend_test
