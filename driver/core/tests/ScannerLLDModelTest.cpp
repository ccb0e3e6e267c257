// The model's driver object: "DRIVERPATH" registration, companion-product versions, and the
// settings rebuilt after the model's inquiry patch.
#include <cstring>

#include "CScannerLLD.h"
#include "ProcessRecords.h"
#include "testsupport/SimulatedScannerTest.h"

using namespace platform;

namespace {

// Uses the driver object directly, without the library's exports, against a simulated scanner and
// a fresh registry. The first two tests write registry keys and call static functions that search
// them; the third opens the scanner and checks the global inquiry record, the settings' record
// sets and the strings sent to the display.
class ScannerLLDModelTest : public testsupport::SimulatedScannerTest {};

TEST_F(ScannerLLDModelTest, DriverPathGoesToTheFirstKeyWithTheExactFriendlyName) {
  WriteDeviceKey(u"0000", u"\\\\?\\usb#other", u"Zendrel Tolvin T35 #2");
  WriteDeviceKey(u"0001", u"\\\\?\\usb#first", u"Zendrel Tolvin T35");
  WriteDeviceKey(u"0002", u"\\\\?\\usb#second", u"Zendrel Tolvin T35");
  // The call returns FALSE even though the path is written. Key 0000 comes first but has " #2"
  // after the name, so 0001 gets the value, and 0002 stays empty because the search ends at the
  // first match.
  EXPECT_FALSE(CScannerLLD::SetCXLLDPath());
  EXPECT_EQ(DeviceKeyValue(u"0000", u"DRIVERPATH"), u"");
  EXPECT_EQ(DeviceKeyValue(u"0001", u"DRIVERPATH"), u"C:\\Windows\\System32\\TolvinT35.dll");
  EXPECT_EQ(DeviceKeyValue(u"0002", u"DRIVERPATH"), u"");
}

TEST_F(ScannerLLDModelTest, InstalledProductVersion) {
  const std::u16string upgrade = u"00112233445566778899AABBCCDDEEFF";
  const std::u16string packedProduct = u"0123456789ABCDEF0123456789ABCDEF";
  auto install = [&](const std::u16string& version) {
    RegKey codes, product;
    ASSERT_EQ(codes.Create(HKEY_LOCAL_MACHINE,
                           u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UpgradeCodes\\" + upgrade,
                           KEY_ALL_ACCESS),
              ERROR_SUCCESS);
    // The product is the name of the value, not its data. It is the packed form of the GUID below:
    // the first three groups are reversed whole (01234567 becomes 76543210), and the rest is
    // swapped in pairs (0123 becomes 1032).
    codes.SetString(packedProduct, u"");
    ASSERT_EQ(product.Create(HKEY_LOCAL_MACHINE,
                             u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
                             u"{76543210-BA98-FEDC-1032-547698BADCFE}",
                             KEY_ALL_ACCESS | KEY_WOW64_32KEY),
              ERROR_SUCCESS);
    product.SetString(u"DisplayVersion", version);
  };
  EXPECT_EQ(CScannerLLD::GetInstalledProductVersion(upgrade), u"Not installed");
  install(u"2.3.1.40");
  EXPECT_EQ(CScannerLLD::GetInstalledProductVersion(upgrade), u"2.3.1.40");
  // This text has 36 characters. It is not cut to fit but reported as if the product were absent.
  install(u"1.0.0.0-with-a-suffix-longer-than-32");
  EXPECT_EQ(CScannerLLD::GetInstalledProductVersion(upgrade), u"Not installed");
}

TEST_F(ScannerLLDModelTest, OpenPatchesTheInquiryAndRebuildsTheRecordSets) {
  CScannerLLD lld(path_);
  ASSERT_EQ(lld.OpenScanner(), LLDERR_OK);
  EXPECT_EQ(g_CorvexInq.ASICShadingTableType, 0x80);
  EXPECT_EQ(g_CorvexInq.Ext165, 0x40);
  EXPECT_EQ(g_CorvexInq.Ext166, 14);

  // The record sets already follow the patched record: building them again changes nothing.
  CScannerSettings_CX* settings = lld.GetSettingsObject();
  // A copy is needed: a reference could show the rebuilt set and would then be compared with
  // itself.
  WindowRecordSet atOpen = settings->GetRecordSet(0);
  ASSERT_TRUE(settings->UpdateCurrent());
  const WindowRecordSet& rebuilt = settings->GetRecordSet(0);
  EXPECT_EQ(std::memcmp(atOpen.Gamma, rebuilt.Gamma, sizeof atOpen.Gamma), 0);
  EXPECT_EQ(std::memcmp(atOpen.Descriptor, rebuilt.Descriptor, sizeof atOpen.Descriptor), 0);

  // The companion versions went to the display under their string ids.
  bool sawCompanion = false;
  // Searches the log from its beginning, since the strings are sent during the open. Bytes 5 and 6
  // hold the id high byte first: 0x13 0x89 is 0x1389, or 5001.
  for (const auto& e : Engine().Log().Since(0, "data-out"))
    if (e.bytes.size() == 265 && e.bytes[5] == 0x13 && e.bytes[6] == 0x89) sawCompanion = true;  // 5001
  EXPECT_TRUE(sawCompanion);
  lld.CloseScanner();
}

}  // namespace
