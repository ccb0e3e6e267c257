/*
 * Checks the search that starts at the USB controllers, goes through root and external hubs, and
 * returns the serial number of the scanner with a given vendor, product and driver key. Each test
 * describes a bus with the port helpers, installs it with SetUsbTopology and calls
 * FindUsbSerialNumber; an empty string means nothing was found. Faults injected into
 * DeviceIoControl make single requests fail. They stay in force until ClearFaults, so they are
 * cleared between cases and after each test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UsbSerialNumber.h"
#include "platform/faults.h"
#include "platform/test/root.h"
#include "platform/test/usbhub.h"

using namespace platform;

namespace {

constexpr USHORT kVendor = 0x1F3A;
constexpr USHORT kProduct = 0x0135;
constexpr char16_t kOurKey[] = u"{6bdd1fc6-810f-11d0-bec7-08002be2092f}\\0003";
constexpr char16_t kOtherKey[] = u"{6bdd1fc6-810f-11d0-bec7-08002be2092f}\\0004";

// A serialIndex of 0 means that the device has no serial-number string, even if a serial is given
// here.
test::UsbPortSpec Scanner(int port, std::u16string serial, std::u16string driverKey, BYTE serialIndex = 3) {
  test::UsbPortSpec p;
  p.port = port;
  p.vendorId = kVendor;
  p.productId = kProduct;
  p.serialIndex = serialIndex;
  p.serial = std::move(serial);
  p.driverKey = std::move(driverKey);
  return p;
}

test::UsbPortSpec Printer(int port) {
  test::UsbPortSpec p;
  p.port = port;
  p.vendorId = 0x03F0;
  p.productId = 0x1234;
  p.serialIndex = 1;
  p.serial = u"PRN1";
  p.driverKey = kOurKey;  // a foreign device is told apart by its ids, not its key
  return p;
}

test::UsbPortSpec Hub(int port, std::u16string name) {
  test::UsbPortSpec p;
  p.port = port;
  // The name leads to the entry in the topology's hub list; the first walk case shows that its
  // letter case does not matter.
  p.externalHub = std::move(name);
  return p;
}

// One controller (number `hcd`) whose root hub holds `rootPorts`; `external` is an external hub
// named "USB#HUB#7" with its ports.
test::UsbTopology Topology(int hcd, std::vector<test::UsbPortSpec> rootPorts,
                           std::vector<test::UsbPortSpec> external = {}) {
  test::UsbTopology t;
  t.controllers = {{hcd, u"USB#ROOT_HUB#1"}};
  t.hubs.push_back({u"USB#ROOT_HUB#1", 4, std::move(rootPorts)});
  // This hub is listed even when empty, but the walk reaches it only if a root port names it
  // through Hub().
  t.hubs.push_back({u"USB#HUB#7", 4, std::move(external)});
  return t;
}

class UsbSerialNumberTest : public ::testing::Test {
 protected:
  void TearDown() override { test::ClearFaults(); }
  test::TempRoot root_;
};

struct WalkCase {
  const char* what;
  test::UsbTopology topology;
  std::u16string expected;
};

TEST_F(UsbSerialNumberTest, WalkFindsOnlyTheFirstDeviceOfTheModelOnEachHub) {
  // On each hub the first device with the right ids decides. With THEIRS on port 1 and OURS on
  // port 2 the result is empty, but ours is still found on another hub. The longest serial has 126
  // characters because a string descriptor's length fits in one byte: 2 + 126 * 2 = 254.
  const WalkCase cases[] = {
      {"behind an external hub, after a foreign device",
       Topology(0, {Printer(1), Hub(3, u"usb#hub#7")}, {Scanner(2, u"A8KX001234", kOurKey)}),
       u"A8KX001234"},
      {"on the last controller", Topology(9, {Scanner(4, u"Z9", kOurKey)}), u"Z9"},
      {"driver key differing in case only",
       Topology(1, {Scanner(2, u"CASE1", u"{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0003")}), u"CASE1"},
      {"two of the model, ours first", Topology(0, {Scanner(1, u"OURS", kOurKey), Scanner(2, u"THEIRS", kOtherKey)}),
       u"OURS"},
      {"two of the model, the other first",
       Topology(0, {Scanner(1, u"THEIRS", kOtherKey), Scanner(2, u"OURS", kOurKey)}), u""},
      {"the other on the root hub, ours on the external hub",
       Topology(0, {Hub(1, u"USB#HUB#7"), Scanner(2, u"THEIRS", kOtherKey)}, {Scanner(1, u"OURS", kOurKey)}),
       u"OURS"},
      {"the longest serial string", Topology(0, {Scanner(1, std::u16string(126, u'7'), kOurKey)}),
       std::u16string(126, u'7')},
      {"no serial-number string", Topology(0, {Scanner(1, u"UNSEEN", kOurKey, 0)}), u""},
      {"only another driver key", Topology(0, {Scanner(1, u"THEIRS", kOtherKey)}), u""},
      {"only foreign devices", Topology(0, {Printer(1), Printer(2)}), u""},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(test::SetUsbTopology(c.topology)) << c.what;
    EXPECT_EQ(FindUsbSerialNumber(kVendor, kProduct, kOurKey), c.expected) << c.what;
  }
}

TEST_F(UsbSerialNumberTest, NoControllersGiveNoSerial) {
  EXPECT_EQ(FindUsbSerialNumber(kVendor, kProduct, kOurKey), u"");
  ASSERT_TRUE(test::SetUsbTopology(Topology(0, {Scanner(1, u"S1", kOurKey)})));
  // The scanner is on the bus now, so the empty driver key alone causes the empty result.
  EXPECT_EQ(FindUsbSerialNumber(kVendor, kProduct, u""), u"");
}

TEST_F(UsbSerialNumberTest, OlderConnectionRequestStandsInForAFailingOne) {
  ASSERT_TRUE(test::SetUsbTopology(Topology(0, {Printer(1), Hub(2, u"USB#HUB#7")}, {Scanner(3, u"OLD1", kOurKey)})));
  // Only the newer connection request fails, for every port, so both the hub and the scanner
  // behind it must be found through the older 0x22040C.
  test::InjectFault({"DeviceIoControl", u"0x220448", ERROR_GEN_FAILURE, 0, -1});
  EXPECT_EQ(FindUsbSerialNumber(kVendor, kProduct, kOurKey), u"OLD1");
}

struct FailingRequest {
  const char16_t* code;
  const char* what;
};

// Every failing request on the way ends that branch of the walk with no serial and no harm.
TEST_F(UsbSerialNumberTest, FailingRequestsGiveNoSerial) {
  const FailingRequest requests[] = {
      {u"0x220408", "root hub name and node information"},
      {u"0x22040C", "both connection requests (with the EX one)"},
      {u"0x220414", "external hub name"},
      {u"0x220420", "driver key name"},
      {u"0x220410", "string descriptors"},
  };
  // The scanner sits behind an external hub so that the walk needs all the listed requests; on a
  // root port the external hub name would not be asked for.
  ASSERT_TRUE(test::SetUsbTopology(Topology(0, {Hub(1, u"USB#HUB#7")}, {Scanner(1, u"S1", kOurKey)})));
  for (const auto& r : requests) {
    test::ClearFaults();
    test::InjectFault({"DeviceIoControl", r.code, ERROR_GEN_FAILURE, 0, -1});
    // The older request is only the substitute for 0x220448, so both must fail for the connection
    // information to be missing.
    if (std::u16string(r.code) == u"0x22040C")
      test::InjectFault({"DeviceIoControl", u"0x220448", ERROR_GEN_FAILURE, 0, -1});
    EXPECT_EQ(FindUsbSerialNumber(kVendor, kProduct, kOurKey), u"") << r.what;
  }
  test::ClearFaults();
  // The serial request alone fails: the language list came back, the serial did not.
  test::InjectFault({"DeviceIoControl", u"0x220410", ERROR_GEN_FAILURE, 1, -1});
  EXPECT_EQ(FindUsbSerialNumber(kVendor, kProduct, kOurKey), u"");
  test::ClearFaults();
  // The same bus gives its serial once the faults are gone, so the empty results above came from
  // the faults and not from the topology.
  EXPECT_EQ(FindUsbSerialNumber(kVendor, kProduct, kOurKey), u"S1");
}

TEST_F(UsbSerialNumberTest, DisconnectedPortIsPassedOver) {
  // It has the model's ids and another driver key, so if the empty port were counted, it would be
  // the first of the model and end the search on this hub before HERE.
  auto unplugged = Scanner(1, u"GONE", kOtherKey);
  unplugged.connected = false;
  ASSERT_TRUE(test::SetUsbTopology(Topology(0, {unplugged, Scanner(2, u"HERE", kOurKey)})));
  EXPECT_EQ(FindUsbSerialNumber(kVendor, kProduct, kOurKey), u"HERE");
}

}  // namespace
