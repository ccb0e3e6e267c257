// The table of present device interfaces: SetupAPI enumeration over it, arrival and removal
// notices, and devices that go with the process that plugged them.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "daemon_test_support.h"
#include "platform/devices.h"
#include "platform/faults.h"
#include "platform/setupapi.h"
#include "platform/test/daemon.h"
#include "platform/test/root.h"
#include "testsupport/Polling.h"

using namespace platform;
using daemon_test::Helper;
using testsupport::WaitUntil;

namespace {

// Changes the device table with PlugDevice and UnplugDevice and observes it from two sides:
// Enumerate walks it through SetupAPI, and NoticeLog collects what a device listener hears. Each
// test has its own root and so starts with an empty table. Injected faults make chosen SetupAPI
// calls fail, and a helper process shows what happens to a device whose owner dies. The two paths
// are in lower case, the form enumeration returns, so they can be compared directly.
constexpr char16_t kFirst[] = u"\\\\?\\usb#vid_1111&pid_2222#sim1#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
constexpr char16_t kSecond[] = u"\\\\?\\usb#vid_1111&pid_3333#sim2#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";

class PresenceDevices : public ::testing::Test {
 protected:
  // Runs even when a test stops early at a failed ASSERT, so a fault still armed does not reach
  // the next test.
  void TearDown() override { test::ClearFaults(); }
  test::TempRoot root_;
};

// The interface paths SetupAPI enumerates, walked as a caller does (size query, then the path).
std::vector<std::u16string> Enumerate() {
  // A failure at any step ends the walk and returns the paths found so far; the fault test relies
  // on this to see where the walk stopped.
  std::vector<std::u16string> paths;
  HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVINTERFACE_IMAGE, nullptr, nullptr,
                                      DIGCF_DEVICEINTERFACE | DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return paths;
  for (DWORD i = 0;; ++i) {
    SP_DEVICE_INTERFACE_DATA data{};
    // Must be set before the call: a wrong size is refused with ERROR_INVALID_USER_BUFFER.
    data.cbSize = sizeof data;
    if (!SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_IMAGE, i, &data)) break;
    DWORD required = 0;
    // The size query is expected to fail with ERROR_INSUFFICIENT_BUFFER, which is the sign that
    // required was filled in. Success or another error ends the walk.
    if (SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &required, nullptr) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER)
      break;
    std::vector<char> buffer(required);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
    // This is the size of the fixed struct, not of the buffer; the buffer's size is passed
    // separately as required.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (!SetupDiGetDeviceInterfaceDetailW(set, &data, detail, required, nullptr, nullptr)) break;
    paths.emplace_back(detail->DevicePath);
  }
  // Each break in the loop leads here, so the set is released after a failed walk too.
  SetupDiDestroyDeviceInfoList(set);
  return paths;
}

TEST_F(PresenceDevices, EnumerationIsASnapshotInPlugOrderInLowerCase) {
  EXPECT_TRUE(Enumerate().empty());
  // Plugged in upper case but expected in lower case below, and listed first because it was
  // plugged first.
  ASSERT_TRUE(test::PlugDevice(u"\\\\?\\USB#VID_1111&PID_2222#SIM1#{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}",
                               u"USB\\VID_1111&PID_2222\\SIM1", "/tmp/dev1.usb"));
  ASSERT_TRUE(test::PlugDevice(kSecond, u"USB\\VID_1111&PID_3333\\SIM2", "/tmp/dev2.usb"));
  EXPECT_EQ(Enumerate(), (std::vector<std::u16string>{
                             u"\\\\?\\usb#vid_1111&pid_2222#sim1#{6bdd1fc6-810f-11d0-bec7-08002be2092f}", kSecond}));
  EXPECT_FALSE(test::PlugDevice(kSecond, u"x", "/tmp/x"));  // already present

  detail::PresentDevice device;
  DWORD error = 0;
  // The lookup ignores case: the path was plugged in lower case. The instance id comes back in the
  // case it was given.
  ASSERT_TRUE(detail::LookupDeviceInterface(u"\\\\?\\USB#VID_1111&PID_3333#SIM2#{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}",
                                            &device, &error));
  EXPECT_EQ(device.socketPath, "/tmp/dev2.usb");
  EXPECT_EQ(device.instanceId, u"USB\\VID_1111&PID_3333\\SIM2");

  // Taken before the unplug, so index 1 must still give the second device afterwards, while a new
  // enumeration finds one.
  HDEVINFO snapshot = SetupDiGetClassDevsW(&GUID_DEVINTERFACE_IMAGE, nullptr, nullptr,
                                           DIGCF_DEVICEINTERFACE | DIGCF_PRESENT);
  ASSERT_TRUE(test::UnplugDevice(kSecond));
  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof data;
  EXPECT_TRUE(SetupDiEnumDeviceInterfaces(snapshot, nullptr, &GUID_DEVINTERFACE_IMAGE, 1, &data));
  SetupDiDestroyDeviceInfoList(snapshot);
  EXPECT_EQ(Enumerate().size(), 1u);
  // A lookup sees the current table rather than the snapshot, and reports its error through the
  // parameter.
  EXPECT_FALSE(detail::LookupDeviceInterface(kSecond, &device, &error));
  EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
}

TEST_F(PresenceDevices, SetupApiChecksSizesAndEndsAsWindowsDoes) {
  ASSERT_TRUE(test::PlugDevice(kFirst, u"USB\\VID_1111&PID_2222\\SIM1", "/tmp/dev1.usb"));
  HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVINTERFACE_IMAGE, nullptr, nullptr,
                                      DIGCF_DEVICEINTERFACE | DIGCF_PRESENT);
  ASSERT_NE(set, INVALID_HANDLE_VALUE);
  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = 28;
  EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_IMAGE, 0, &data));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_USER_BUFFER);
  data.cbSize = sizeof data;
  // With one device plugged, index 1 is the first past the end.
  EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_IMAGE, 1, &data));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
  // Fills data for the detail calls that follow.
  ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_IMAGE, 0, &data));

  // Four bytes for cbSize, then the path and its null in two-byte units. The path has 69
  // characters, so this is 4 + 70 * 2 = 144.
  const DWORD expected = 4 + static_cast<DWORD>((std::u16string_view(kFirst).size() + 1) * 2);
  DWORD required = 0;
  EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &required, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(required, expected);
  std::vector<char> buffer(required);
  auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
  // A wrong cbSize is refused even with enough room, and 142 bytes, one character short, is
  // refused as too small. The path check after the loop needs the succeeding case to have filled
  // the buffer.
  struct {
    DWORD cbSize, size, error;
  } details[] = {
      {6, required, ERROR_INVALID_USER_BUFFER},
      {8, required - 2, ERROR_INSUFFICIENT_BUFFER},
      {8, required, 0},
  };
  for (const auto& d : details) {
    detail->cbSize = d.cbSize;
    BOOL ok = SetupDiGetDeviceInterfaceDetailW(set, &data, detail, d.size, nullptr, nullptr);
    EXPECT_EQ(ok != FALSE, d.error == 0) << d.cbSize << " " << d.size;
    if (!ok) {
      EXPECT_EQ(GetLastError(), d.error);
    }
  }
  EXPECT_EQ(std::u16string(detail->DevicePath), kFirst);
  EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
  // Destroying a set ends its handle, so a second attempt must report ERROR_INVALID_HANDLE.
  EXPECT_FALSE(SetupDiDestroyDeviceInfoList(set));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // Without DIGCF_DEVICEINTERFACE the request is refused.
  EXPECT_EQ(SetupDiGetClassDevsW(&GUID_DEVINTERFACE_IMAGE, nullptr, nullptr, DIGCF_PRESENT), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(PresenceDevices, InjectedFailuresEndTheWalkAtTheChosenCallAndIndex) {
  ASSERT_TRUE(test::PlugDevice(kFirst, u"a", "/tmp/a"));
  ASSERT_TRUE(test::PlugDevice(kSecond, u"b", "/tmp/b"));
  // The text "1" selects the index: index 0 still succeeds, so one path is returned.
  test::InjectFault({"SetupDiEnumDeviceInterfaces", u"1", ERROR_GEN_FAILURE, 0, 1});
  EXPECT_EQ(Enumerate().size(), 1u);
  // Whichever of the two detail calls for index 0 it hits, that path is not added and the walk
  // ends empty.
  test::InjectFault({"SetupDiGetDeviceInterfaceDetailW", u"0", ERROR_NOT_ENOUGH_MEMORY, 0, 1});
  EXPECT_TRUE(Enumerate().empty());
  test::InjectFault({"SetupDiGetClassDevsW", u"", ERROR_ACCESS_DENIED, 0, 1});
  EXPECT_EQ(SetupDiGetClassDevsW(&GUID_DEVINTERFACE_IMAGE, nullptr, nullptr, DIGCF_DEVICEINTERFACE | DIGCF_PRESENT),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // Each fault was used up by the call it hit, so both devices are listed again.
  EXPECT_EQ(Enumerate().size(), 2u);
}

class NoticeLog {
 public:
  // Records an arrival as "+" and a removal as "-" before the name, so one string comparison
  // checks kind, name and order.
  void Add(const detail::DeviceNotice& n) {
    std::lock_guard<std::mutex> guard(lock_);
    notices_.push_back((n.arrival ? u"+" : u"-") + n.name);
    changed_.notify_all();
  }
  // Returns a copy of everything logged once at least count notices are there, or after ten
  // seconds with whatever came. Callers must therefore check the size or content themselves.
  std::vector<std::u16string> WaitFor(std::size_t count) {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait_for(guard, std::chrono::seconds(10), [&] { return notices_.size() >= count; });
    return notices_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::u16string> notices_;
};

TEST_F(PresenceDevices, ListenersHearArrivalAndRemovalInTheChosenCase) {
  NoticeLog log;
  DWORD error = 0;
  // The callback holds a reference to log, so the listener must be removed before log goes out of
  // scope. A token of 0 means that it could not be added.
  unsigned token = detail::AddDeviceListener([&](const detail::DeviceNotice& n) { log.Add(n); }, &error);
  ASSERT_NE(token, 0u);
  const std::u16string upper = u"\\\\?\\USB#VID_1111&PID_2222#SIM1#{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";
  // The last argument is the name used in the notice, here differing in case from the plugged
  // path. When it is left out, as for kSecond, listeners get the path itself.
  ASSERT_TRUE(test::PlugDevice(kFirst, u"a", "/tmp/a", upper));
  ASSERT_TRUE(test::UnplugDevice(kFirst, kFirst));
  ASSERT_TRUE(test::PlugDevice(kSecond, u"b", "/tmp/b"));
  EXPECT_EQ(log.WaitFor(3), (std::vector<std::u16string>{u"+" + upper, u"-" + std::u16string(kFirst),
                                                         u"+" + std::u16string(kSecond)}));
  detail::RemoveDeviceListener(token);
  ASSERT_TRUE(test::UnplugDevice(kSecond));
  EXPECT_EQ(log.WaitFor(3).size(), 3u);
}

TEST_F(PresenceDevices, ADeviceGoesWithTheProcessThatPluggedIt) {
  NoticeLog log;
  DWORD error = 0;
  unsigned token = detail::AddDeviceListener([&](const detail::DeviceNotice& n) { log.Add(n); }, &error);
  Helper device({"plug", "\\\\?\\usb#vid_1111&pid_2222#SIM9#{6bdd1fc6-810f-11d0-bec7-08002be2092f}", "/tmp/sim9.usb"});
  ASSERT_EQ(device.ReadLine(), "ready");
  EXPECT_EQ(Enumerate().size(), 1u);
  // The kill is a SIGKILL, so the helper cannot unplug anything itself; the removal has to follow
  // from its death.
  device.Kill();
  device.Reap();
  EXPECT_TRUE(WaitUntil([] { return Enumerate().empty(); }));
  auto notices = log.WaitFor(2);
  // Fatal, because the next check indexes the second notice: the first is the arrival and the
  // second the removal.
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[1].substr(0, 1), u"-");
  detail::RemoveDeviceListener(token);
}

}  // namespace
