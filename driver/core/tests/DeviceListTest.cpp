// The device list of the product library with none, one and two scanners of the model plugged, and
// a device of another vendor between them.
#include <gtest/gtest.h>

#include "platform/loader.h"
#include "platform/oleauto.h"
#include "platform/test/daemon.h"
#include "platform/test/root.h"
#include "testsupport/InstalledFiles.h"
#include "tt35ld/LLDExports.h"
#include "tt35ld/LLD_CC.h"

using namespace platform;

namespace {

std::u16string PathOf(const char16_t* ids, const char16_t* instance) {
  return std::u16string(u"\\\\?\\usb#") + ids + u"#" + instance + u"#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
}

struct DeviceListTest : ::testing::Test {
  void SetUp() override {
    // Loaded once per test program and kept, like the service keeps it while its scanner lives.
    static HMODULE module = testsupport::InstallAndLoad(root, "TT35LD.dll", testsupport::kDriverLibraryPath);
    ASSERT_NE(module, nullptr) << GetLastError();
    control = reinterpret_cast<LLD_CONTROL_PROC>(GetProcAddress(module, "Control"));
    ASSERT_NE(control, nullptr);
  }
  // Asks for the list with a null handle, so no scanner has to be open. A null text becomes
  // "<null>", because a string cannot be built from a null pointer and the comparison should then
  // fail readably.
  std::u16string DeviceList() {
    BSTR text = nullptr, err = nullptr;
    EXPECT_TRUE(control(nullptr, LLD_CC_GET_SCANNERS, nullptr, &text, nullptr, 0, nullptr, nullptr, &err));
    EXPECT_EQ(err, nullptr);
    std::u16string doc = text ? text : u"<null>";
    // The text belongs to the caller, and doc already holds its own copy here.
    SysFreeString(text);
    return doc;
  }
  test::TempRoot root;
  LLD_CONTROL_PROC control = nullptr;
};

TEST_F(DeviceListTest, NoneOneAndTwoScanners) {
  // An empty list is still a complete document with its line break, not a null text.
  EXPECT_EQ(DeviceList(), u"<DeviceList ScannerModel=\"TT35\">\r\n</DeviceList>");

  const std::u16string first = PathOf(u"vid_1e7a&pid_0351", u"a1");
  const std::u16string foreign = PathOf(u"vid_04b8&pid_0351", u"b2");
  const std::u16string second = PathOf(u"vid_1e7a&pid_0351", u"c3");
  ASSERT_TRUE(test::PlugDevice(first, u"USB\\VID_1E7A&PID_0351\\A1", "/nonexistent/a1.sock"));
  EXPECT_EQ(DeviceList(), u"<DeviceList ScannerModel=\"TT35\">\r\n\t<DeviceID ID=\"0\"><![CDATA[" + first +
                              u"]]></DeviceID>\r\n</DeviceList>");

  // The foreign device shares the product id 0351 and differs only in its vendor id, so a match on
  // the product alone would list it. The second scanner then gets ID 1: the IDs count listed
  // scanners, not plugged devices.
  ASSERT_TRUE(test::PlugDevice(foreign, u"USB\\VID_04B8&PID_0351\\B2", "/nonexistent/b2.sock"));
  ASSERT_TRUE(test::PlugDevice(second, u"USB\\VID_1E7A&PID_0351\\C3", "/nonexistent/c3.sock"));
  EXPECT_EQ(DeviceList(), u"<DeviceList ScannerModel=\"TT35\">\r\n\t<DeviceID ID=\"0\"><![CDATA[" + first +
                              u"]]></DeviceID>\r\n\t<DeviceID ID=\"1\"><![CDATA[" + second +
                              u"]]></DeviceID>\r\n</DeviceList>");

  test::UnplugDevice(first);
  test::UnplugDevice(foreign);
  test::UnplugDevice(second);
}

TEST_F(DeviceListTest, OpenWithoutTheServiceIsRefused) {
  // No device-online event exists: the scanner counts as switched off.
  const std::u16string path = PathOf(u"vid_1e7a&pid_0351", u"a1");
  // An open hands back an 8-byte handle. The refusal has to set the size to 0, which differs from
  // the 8 passed in.
  unsigned char out[8];
  ULONGLONG size = sizeof out;
  BSTR err = nullptr;
  EXPECT_FALSE(control(nullptr, LLD_CC_OPEN, path.c_str(), nullptr, nullptr, 0, out, &size, &err));
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(err, nullptr);
}

}  // namespace
