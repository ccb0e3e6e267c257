// Registration of the class with and without a device key, and a program name whose instance part
// is too short to name one.
#include <string>

#include "ServiceModuleTestSupport.h"
#include "platform/text.h"

namespace service_test {
namespace {

using namespace platform;

// The parent of kDeviceKey, without the \0001 that picks one device.
constexpr char16_t kClassRoot[] =
    u"SYSTEM\\CurrentControlSet\\Control\\Class\\{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
constexpr char16_t kClsidKey[] = u"CLSID\\{AD1AE2A2-F551-48DC-9B03-4B438F1B7002}";

bool ValueExists(const char16_t* path, const char16_t* name) {
  RegKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, path, KEY_READ) != ERROR_SUCCESS) return false;
  // With no buffers given, the query only asks whether the value is there. A missing key counts as
  // a missing value.
  return RegQueryValueExW(key.get(), name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

// Gives an empty string when the key cannot be opened, so comparing with u"" also covers a class
// that is no longer registered.
std::u16string ClassValue(const std::u16string& path, const char16_t* name) {
  RegKey key;
  std::u16string value;
  if (key.Open(HKEY_CLASSES_ROOT, path, KEY_READ) == ERROR_SUCCESS) key.QueryString(name, &value);
  return value;
}

class ServiceIdentityTest : public ServiceModuleTest {};

TEST_F(ServiceIdentityTest, RegisterServerWithoutDeviceKeyRegistersTheClassAndFails) {
  struct Case {
    const char16_t* program;
    const char16_t* classKeyPath;
  };
  // The part between the underscores picks the device key: 0001 leads to kDeviceKey, while 01 is
  // too short and gives no path. The final 3 is the instance number in both.
  const Case cases[] = {
      {kProgramPath, kDeviceKey},
      {u"C:\\Program Files\\Zendrel\\TT35\\TT35HS_01_3.exe", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.program));
    TestModule& m = Module(c.program);
    EXPECT_EQ(m.ClassKeyPath(), c.classKeyPath);
    EXPECT_EQ(m.InstanceNumber(), 3);
    // WriteDeviceKey is not called here, so the device part fails, yet the class entries checked
    // next must have been written.
    EXPECT_EQ(m.RegisterServer(TRUE, nullptr), E_FAIL);
    EXPECT_EQ(ClassValue(kClsidKey, u""), u"QSNHALTT35_3 Class");
    EXPECT_EQ(ClassValue(std::u16string(kClsidKey) + u"\\LocalServer32", u""), u"\"" + std::u16string(c.program) + u"\"");
    RegKey device;
    EXPECT_NE(device.Open(HKEY_LOCAL_MACHINE, kDeviceKey, KEY_READ), ERROR_SUCCESS) << "the device key is not made";
    // Removes the class entries, so that the second case cannot pass on what the first one
    // registered.
    EXPECT_EQ(m.UnregisterServer(TRUE, nullptr), S_OK);
    EXPECT_EQ(ClassValue(kClsidKey, u""), u"");
  }
}

TEST_F(ServiceIdentityTest, ShortInstancePartRunsWithoutAnyDeviceKey) {
  // A device key exists, and values beside it in the class key, which the program must not use.
  WriteDeviceKey();
  {
    RegKey classKey;
    ASSERT_EQ(classKey.Open(HKEY_LOCAL_MACHINE, kClassRoot, KEY_ALL_ACCESS), ERROR_SUCCESS);
    // If the missing instance part were simply left off the path, the class key itself would be
    // opened and these values read; the empty strings expected below rule that out.
    classKey.SetString(u"FriendlyName", u"not a device");
    classKey.SetString(u"SymbolicName", kSymbolicName);
  }
  TestModule& m = Module(u"C:\\Program Files\\Zendrel\\TT35\\TT35HS_01_3.exe");
  EXPECT_EQ(m.ServiceName(), u"TT35HS_01_3");
  EXPECT_EQ(m.HalName(), u"TT35HS_01_3");
  EXPECT_EQ(m.HalClsidText(), u"{AD1AE2A2-F551-48DC-9B03-4B438F1B7002}");
  EXPECT_EQ(m.AppIdText(), u"{0B31D563-302F-43AB-9FF9-42C4C11F4BBD}");
  EXPECT_EQ(m.InstanceKey(), u"");
  EXPECT_EQ(m.ClassKeyPath(), u"");
  EXPECT_EQ(m.FriendlyName(), u"");
  EXPECT_EQ(m.SymbolicName(), u"");
  EXPECT_EQ(m.DeviceInstanceID(), u"");

  // The starting text and the 7 below show that a failed read leaves the caller's variable
  // unchanged.
  std::u16string text = u"untouched";
  EXPECT_EQ(m.ReadClassKeyString(u"FriendlyName", &text), E_FAIL);
  EXPECT_EQ(text, u"untouched");
  DWORD remote = 7;
  EXPECT_EQ(m.ReadClassKeyRemote(u"Remote", &remote), E_FAIL);
  EXPECT_EQ(remote, 7u);
  EXPECT_EQ(m.WriteClassKeyString(u"SerialNumber", u"x"), E_FAIL);
  EXPECT_EQ(m.WriteClassKeyRemote(u"Remote", 1), E_FAIL);
  EXPECT_EQ(m.SetCLSID(), E_FAIL);
  // The failed writes must not have landed in the class key, nor in the existing 0001 key.
  for (const char16_t* name : {u"SerialNumber", u"Remote", u"HAL_CLSID", u"STI_ESC"}) {
    EXPECT_FALSE(ValueExists(kClassRoot, name)) << platform::ToUtf8(name);
    EXPECT_FALSE(ValueExists(kDeviceKey, name)) << platform::ToUtf8(name);
  }
  // No device to name the device-online event after.
  m.CreateDeviceOnlineEvent();
  EXPECT_EQ(m.DeviceOnlineEvent(), nullptr);
}

}  // namespace
}  // namespace service_test
