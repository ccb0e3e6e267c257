/*
 * Checks that a USB tree can be walked from a host controller down to one scanner using only
 * CreateFileW and DeviceIoControl. A controller gives the name of its root hub, that name opens
 * the hub, and each hub port gives its status, device ids, driver key, serial string or the name
 * of a further hub. Names of unknown length are read either with a short buffer that yields the
 * full size and then a second call, or with one large buffer. The UsbHubTest cases take the tree
 * from an explicit topology set before each test, while the last test lets it arise from plugged
 * devices and a registry key.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/faults.h"
#include "platform/registry.h"
#include "platform/test/daemon.h"
#include "platform/text.h"
#include "platform/sync.h"
#include "platform/test/root.h"
#include "platform/test/usbhub.h"
#include "platform/usb.h"
#include "platform/usbhub.h"

using namespace platform;

namespace {

constexpr char16_t kDriverKey[] = u"{6bdd1fc6-810f-11d0-bec7-08002be2092f}\\0003";

// A root hub with a printer on port 1 and an external hub on port 3 holding the scanner on port 2.
test::UsbTopology Fixture() {
  test::UsbTopology t;
  // The number becomes the digit in the controller's name, so only HCD1 opens and HCD0, HCD2 and
  // HCD9 are not found. The hub name must equal that of an entry in t.hubs for the walk to go on.
  t.controllers = {{1, u"USB#ROOT_HUB#1"}};
  // Four ports, of which only 1 and 3 are described below; 2 and 4 must still answer, as empty.
  test::UsbHubSpec root{u"USB#ROOT_HUB#1", 4, {}};
  test::UsbPortSpec printer;
  printer.port = 1;
  printer.vendorId = 0x03F0;
  printer.productId = 0x1234;
  printer.driverKey = u"{36fc9e60-c465-11cf-8056-444553540000}\\0001";
  test::UsbPortSpec hub;
  hub.port = 3;
  // The link to the next level is by name alone: this string is what port 3 reports and what the
  // second hub is opened by.
  hub.externalHub = u"USB#HUB#7";
  root.ports = {printer, hub};
  test::UsbHubSpec external{u"USB#HUB#7", 2, {}};
  test::UsbPortSpec scanner;
  scanner.port = 2;
  scanner.vendorId = 0x1F3A;
  scanner.productId = 0x0135;
  // The string index under which the serial is asked for later; any other nonzero index, such as
  // 5, has no string.
  scanner.serialIndex = 3;
  scanner.serial = u"A8KX001234";
  scanner.driverKey = kDriverKey;
  external.ports = {scanner};
  t.hubs = {root, external};
  return t;
}

// Asks for write access only, as a controller opened with GENERIC_READ is refused, and passes no
// overlapped flag, so requests finish within the call.
HANDLE Open(const std::u16string& path) {
  return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

// The size is in bytes, not characters. Copying avoids reading UTF-16 through a possibly unaligned
// pointer, and trailing zeros go so that a counted terminator doesn't spoil the comparison.
std::u16string NameAt(const BYTE* p, size_t bytes) {
  std::u16string s(bytes / 2, u'\0');
  std::memcpy(s.data(), p, bytes);
  while (!s.empty() && s.back() == 0) s.pop_back();
  return s;
}

class UsbHubTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(test::SetUsbTopology(Fixture())); }
  // Runs even when an ASSERT ends a test early, so a fault that was injected but not yet used up
  // can't reach the next test.
  void TearDown() override { test::ClearFaults(); }
  test::TempRoot root_;
};

}  // namespace

TEST_F(UsbHubTest, ControllersAnswerTheirRootHubNameInTwoSteps) {
  for (int n : {0, 2, 9}) {
    EXPECT_EQ(Open(u"\\\\.\\HCD" + std::u16string(1, static_cast<char16_t>(u'0' + n))), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  }
  // The same name opens just below with write access, so this error comes from the requested
  // access and not from a missing controller.
  EXPECT_EQ(CreateFileW(u"\\\\.\\HCD1", GENERIC_READ, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  HANDLE hcd = Open(u"\\\\.\\HCD1");
  ASSERT_NE(hcd, INVALID_HANDLE_VALUE);
  // Room for the 4-byte length and a single UTF-16 unit: the call succeeds with a cut-off name,
  // and the length still tells the full size.
  BYTE first[6] = {};
  DWORD got = 0;
  ASSERT_TRUE(DeviceIoControl(hcd, IOCTL_USB_GET_ROOT_HUB_NAME, nullptr, 0, first, 6, &got, nullptr));
  EXPECT_EQ(got, 6u);
  ULONG actual;
  std::memcpy(&actual, first, 4);
  // The length counts itself, the 14 characters and a terminator: 4 + 2 * 15 = 34 bytes.
  EXPECT_EQ(actual, 4u + 2 * (14 + 1));
  std::vector<BYTE> full(actual);
  ASSERT_TRUE(DeviceIoControl(hcd, IOCTL_USB_GET_ROOT_HUB_NAME, nullptr, 0, full.data(), actual, &got, nullptr));
  EXPECT_EQ(got, actual);
  EXPECT_EQ(NameAt(full.data() + 4, actual - 4), u"USB#ROOT_HUB#1");
  // The request that has just succeeded must fail once an OVERLAPPED is passed on this handle.
  OVERLAPPED ov{};
  EXPECT_FALSE(DeviceIoControl(hcd, IOCTL_USB_GET_ROOT_HUB_NAME, nullptr, 0, full.data(), actual, &got, &ov));
  EXPECT_TRUE(CloseHandle(hcd));
}

TEST_F(UsbHubTest, HubsDescribeTheirPortsAndTheScannerBehindTheExternalHub) {
  HANDLE root = Open(u"\\\\.\\usb#root_hub#1");  // names ignore case
  ASSERT_NE(root, INVALID_HANDLE_VALUE);
  USB_NODE_INFORMATION node{};
  DWORD got = 0;
  ASSERT_TRUE(DeviceIoControl(root, IOCTL_USB_GET_NODE_INFORMATION, &node, sizeof node, &node, sizeof node, &got, nullptr));
  EXPECT_EQ(got, 76u);
  // Byte 6 is the port count: 4 bytes of node type, then the hub descriptor's length and type
  // bytes come before it.
  EXPECT_EQ(reinterpret_cast<BYTE*>(&node)[6], 4);

  // One row per port of the root hub. An empty port is a successful answer with status 0, not an
  // error, and the external hub is connected but shows vendor 0.
  struct Port {
    ULONG index;
    ULONG status;
    BYTE isHub;
    USHORT vendor;
  } ports[] = {{1, 1, 0, 0x03F0}, {2, 0, 0, 0}, {3, 1, 1, 0}, {4, 0, 0, 0}};
  for (const Port& p : ports) {
    BYTE info[365] = {};
    // The port number goes in through the same buffer the answer comes back in, so each port
    // starts from a fresh one.
    std::memcpy(info, &p.index, 4);
    ASSERT_TRUE(DeviceIoControl(root, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX, info, 365, info, 365, &got, nullptr));
    ULONG status;
    USHORT vendor;
    // The layout is packed, which puts the status at the odd offset 31; the vendor is at 12, after
    // the 4-byte port number and 8 bytes of device descriptor.
    std::memcpy(&status, info + 31, 4);
    std::memcpy(&vendor, info + 12, 2);
    EXPECT_EQ(status, p.status) << p.index;
    EXPECT_EQ(info[24], p.isHub) << p.index;
    EXPECT_EQ(vendor, p.vendor) << p.index;
  }

  // The external hub's name: 10 bytes first, then ActualLength.
  BYTE name[10] = {3};
  ASSERT_TRUE(DeviceIoControl(root, IOCTL_USB_GET_NODE_CONNECTION_NAME, name, 10, name, 10, &got, nullptr));
  ULONG actual;
  std::memcpy(&actual, name + 4, 4);
  ASSERT_GT(actual, 10u);
  std::vector<BYTE> full(actual);
  // A new buffer holds no port number, so it has to be set again before the second call.
  full[0] = 3;
  ASSERT_TRUE(DeviceIoControl(root, IOCTL_USB_GET_NODE_CONNECTION_NAME, full.data(), actual, full.data(), actual, &got,
                              nullptr));
  EXPECT_EQ(NameAt(full.data() + 8, actual - 8), u"USB#HUB#7");
  CloseHandle(root);

  HANDLE hub = Open(u"\\\\.\\USB#HUB#7");
  ASSERT_NE(hub, INVALID_HANDLE_VALUE);
  // The EX request failing, the older one still answers (Speed's place holds LowSpeed 0).
  test::InjectFault({"DeviceIoControl", u"0x220448", ERROR_GEN_FAILURE, 0, 1});
  // The buffer isn't refilled between the two calls, so the second relies on the failed one
  // leaving port 2 in place.
  BYTE info[365] = {2};
  EXPECT_FALSE(DeviceIoControl(hub, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX, info, 365, info, 365, &got, nullptr));
  ASSERT_TRUE(DeviceIoControl(hub, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION, info, 365, info, 365, &got, nullptr));
  USHORT product;
  std::memcpy(&product, info + 14, 2);
  EXPECT_EQ(product, 0x0135);
  // Byte 20 is the descriptor's serial string index, the 3 set in the fixture.
  EXPECT_EQ(info[20], 3);
  EXPECT_EQ(info[23], 0);

  BYTE key[10] = {2};
  ASSERT_TRUE(DeviceIoControl(hub, IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME, key, 10, key, 10, &got, nullptr));
  std::memcpy(&actual, key + 4, 4);
  std::vector<BYTE> keyFull(actual);
  keyFull[0] = 2;
  ASSERT_TRUE(DeviceIoControl(hub, IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME, keyFull.data(), actual, keyFull.data(),
                              actual, &got, nullptr));
  EXPECT_EQ(NameAt(keyFull.data() + 8, actual - 8), kDriverKey);

  // String descriptors: the language list, then the serial in that language; 12 + bLength back.
  auto request = [&](BYTE index, USHORT language, USB_DESCRIPTOR_REQUEST* r) {
    std::memset(r, 0, sizeof *r);
    r->ConnectionIndex = 2;
    // The high byte 3 selects string descriptors and the low byte the index: index 3 gives 0x0303,
    // and index 0 asks for the language list.
    r->SetupPacket.wValue = static_cast<USHORT>(0x0300 + index);
    r->SetupPacket.wIndex = language;
    r->SetupPacket.wLength = 255;
    return DeviceIoControl(hub, IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION, r, sizeof *r, r, sizeof *r, &got, nullptr);
  };
  USB_DESCRIPTOR_REQUEST r;
  ASSERT_TRUE(request(0, 0, &r));
  // 12 bytes are the port number and setup packet sent back; the 4 after them are length, type and
  // one 2-byte language.
  EXPECT_EQ(got, 12u + 4);
  EXPECT_EQ(r.Data[1], 3);
  EXPECT_EQ(r.Data[2] | (r.Data[3] << 8), 0x0409);
  ASSERT_TRUE(request(3, 0x0409, &r));
  // Two header bytes and ten UTF-16 characters make 22, so the whole answer is 34 bytes.
  EXPECT_EQ(r.Data[0], 2 + 2 * 10);
  EXPECT_EQ(got, 12u + r.Data[0]);
  EXPECT_EQ(NameAt(r.Data + 2, r.Data[0] - 2), u"A8KX001234");
  EXPECT_FALSE(request(5, 0x0409, &r));
  EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
  CloseHandle(hub);
}

TEST_F(UsbHubTest, WithoutATopologyThereAreNoControllers) {
  test::ClearUsbTopology();
  EXPECT_EQ(Open(u"\\\\.\\HCD1"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// Without a fixture each plugged USB device sits on port 1 of a root hub of its own, with the ids
// and serial string of its instance id, and the driver key of the device key installed for it.
TEST(UsbHubPresence, WithoutAFixtureEachPluggedUsbDeviceIsOnARootHubOfItsOwn) {
  test::TempRoot root;
  const std::u16string scanner = u"\\\\?\\usb#vid_1e7a&pid_0351#tt35a00001#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
  const std::u16string other = u"\\\\?\\usb#vid_1e7a&pid_0351#tt35a00002#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
  // The socket paths lead nowhere, yet every request below is answered: the walk needs the plugged
  // entry, not a running device.
  ASSERT_TRUE(test::PlugDevice(scanner, u"USB\\VID_1E7A&PID_0351\\TT35A00001", "/nonexistent/a.usb"));
  ASSERT_TRUE(test::PlugDevice(other, u"USB\\VID_1E7A&PID_0351\\TT35A00002", "/nonexistent/b.usb"));
  // The install step's device key of the first one.
  RegKey key;
  ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE,
                       u"SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0001",
                       KEY_ALL_ACCESS),
            ERROR_SUCCESS);
  // Ties the key to the first device by its path, written here in upper case while the device was
  // plugged in lower case, so the match must ignore case.
  ASSERT_EQ(key.SetString(u"SymbolicName", u"\\\\?\\USB#VID_1E7A&PID_0351#TT35A00001#{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}"),
            ERROR_SUCCESS);
  const struct {
    const char16_t* controller;
    const char16_t* serial;
    const char16_t* driverKey;  // empty: none installed
  } expected[] = {{u"\\\\.\\HCD0", u"TT35A00001", u"{6bdd1fc6-810f-11d0-bec7-08002be2092f}\\0001"},
                  {u"\\\\.\\HCD1", u"TT35A00002", u""}};
  for (const auto& e : expected) {
    SCOPED_TRACE(ToUtf8(e.controller));
    HANDLE hcd = Open(e.controller);
    ASSERT_NE(hcd, INVALID_HANDLE_VALUE);
    BYTE name[200] = {};
    DWORD got = 0;
    ASSERT_TRUE(DeviceIoControl(hcd, IOCTL_USB_GET_ROOT_HUB_NAME, nullptr, 0, name, sizeof name, &got, nullptr));
    CloseHandle(hcd);
    // One large buffer is enough here: the returned count, less the 4-byte length, is the size of
    // the name.
    HANDLE hub = Open(u"\\\\.\\" + NameAt(name + 4, got - 4));
    ASSERT_NE(hub, INVALID_HANDLE_VALUE);
    USB_NODE_INFORMATION node{};
    ASSERT_TRUE(DeviceIoControl(hub, IOCTL_USB_GET_NODE_INFORMATION, &node, sizeof node, &node, sizeof node, &got,
                                nullptr));
    // The layouts are packed: fields are read into values of their own before they are compared.
    const unsigned ports = node.HubDescriptor.bNumberOfPorts;
    EXPECT_EQ(ports, 1u);
    USB_NODE_CONNECTION_INFORMATION_EX info{};
    info.ConnectionIndex = 1;
    ASSERT_TRUE(DeviceIoControl(hub, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX, &info, sizeof info, &info,
                                sizeof info, &got, nullptr));
    const unsigned status = info.ConnectionStatus, vendor = info.DeviceDescriptor.idVendor,
                   product = info.DeviceDescriptor.idProduct, serialIndex = info.DeviceDescriptor.iSerialNumber;
    EXPECT_EQ(status, static_cast<unsigned>(DeviceConnected));
    EXPECT_EQ(vendor, 0x1E7Au);
    EXPECT_EQ(product, 0x0351u);
    // Index 0 would mean the device has no serial, and the request below would then fetch the
    // language list instead.
    ASSERT_NE(serialIndex, 0u);
    USB_DESCRIPTOR_REQUEST request{};
    request.ConnectionIndex = 1;
    request.SetupPacket.wValue = static_cast<USHORT>(0x0300 + info.DeviceDescriptor.iSerialNumber);
    request.SetupPacket.wIndex = 0x0409;
    request.SetupPacket.wLength = 255;
    ASSERT_TRUE(DeviceIoControl(hub, IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION, &request, sizeof request,
                                &request, sizeof request, &got, nullptr));
    // The expected serials are in upper case, as in the instance ids, not in lower case as in the
    // device paths.
    EXPECT_EQ(NameAt(request.Data + 2, request.Data[0] - 2), e.serial);
    BYTE driver[300] = {};
    ULONG port = 1;
    std::memcpy(driver, &port, 4);
    // This must succeed for the second device too, with an empty name, though no key was installed
    // for it.
    const BOOL named = DeviceIoControl(hub, IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME, driver, sizeof driver,
                                       driver, sizeof driver, &got, nullptr);
    EXPECT_TRUE(named);
    // The question mark matches neither expected key, so a failed request can't pass for an empty
    // name.
    EXPECT_EQ(named ? NameAt(driver + 8, got - 8) : u"?", e.driverKey);
    CloseHandle(hub);
  }
  // Unplugged, a device's controller is gone with it.
  ASSERT_TRUE(test::UnplugDevice(other));
  // Only the second device was unplugged, so HCD1 goes while HCD0 must still open.
  EXPECT_EQ(Open(u"\\\\.\\HCD1"), INVALID_HANDLE_VALUE);
  HANDLE first = Open(u"\\\\.\\HCD0");
  EXPECT_NE(first, INVALID_HANDLE_VALUE);
  if (first != INVALID_HANDLE_VALUE) CloseHandle(first);
}
