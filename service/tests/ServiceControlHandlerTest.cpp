// The service control handler's answers and session codes for service, power, session and device
// events, the recognition of our device, the serial-number refresh on arrival and the console
// handler.
#include <cstring>
#include <string>
#include <vector>

#include "ServiceModuleTestSupport.h"
#include "platform/service.h"
#include "platform/sync.h"
#include "platform/test/service.h"
#include "platform/test/usbhub.h"

namespace service_test {
namespace {

using namespace platform;

// This GUID also closes kSymbolicName and names the class part of kDeviceKey. A broadcast has to
// carry it, and be a device interface, for its name to reach ForwardDeviceEvent.
constexpr GUID kImageClass{0x6BDD1FC6, 0x810F, 0x11D0, {0xBE, 0xC7, 0x08, 0x00, 0x2B, 0xE2, 0x09, 0x2F}};
constexpr GUID kOtherClass{0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};

// A device-interface broadcast as the system hands it to the handler.
class Broadcast {
 public:
  // The structure ends in a name of variable length, so it is built in a buffer of its own. The
  // size counts the fixed part, the characters and one terminator.
  Broadcast(const std::u16string& name, const GUID& classGuid = kImageClass, DWORD type = DBT_DEVTYP_DEVICEINTERFACE) {
    const size_t nameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
    const size_t size = nameOffset + (name.size() + 1) * sizeof(char16_t);
    // Rounds the bytes up to whole words and adds one spare: a size of 30 gives 8 + 1 words, 36
    // bytes. The zero fill also terminates the name, which is copied below without its terminator.
    words_.assign((size + 3) / 4 + 1, 0);
    DEV_BROADCAST_DEVICEINTERFACE_W head{};
    head.dbcc_size = static_cast<DWORD>(size);
    head.dbcc_devicetype = type;
    head.dbcc_classguid = classGuid;
    auto* bytes = reinterpret_cast<char*>(words_.data());
    // Stops at dbcc_name, so that the header's own name member and any padding stay out of the
    // buffer and the real name can follow at that offset.
    std::memcpy(bytes, &head, nameOffset);
    std::memcpy(bytes + nameOffset, name.data(), name.size() * sizeof(char16_t));
  }
  // Points into words_, so the Broadcast must outlive the handler call that gets it.
  void* get() { return words_.data(); }

 private:
  std::vector<std::uint32_t> words_;
};

std::u16string Upper(std::u16string s) {
  // Changes ASCII letters only ('a' is 97 and becomes 65, 'A'); digits, backslashes and braces
  // stay, and so does the length.
  for (char16_t& c : s)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  return s;
}

class ServiceControlHandlerTest : public ServiceModuleTest {
 protected:
  void SetUp() override {
    ServiceModuleTest::SetUp();
    WriteDeviceKey();
    // From here on the overrides only record codes and forwarded events and do not call the base
    // class, so the tests see what the handler decides without any driver being told.
    Module().recordOnly = true;
    module_->CreateDeviceOnlineEvent();
    ASSERT_NE(module_->DeviceOnlineEvent(), nullptr);
  }
  void TearDown() override {
    // Tests set the topology through a free function and not through a fixture member, so it is
    // cleared here and cannot reach the next test.
    test::ClearUsbTopology();
    ServiceModuleTest::TearDown();
  }
  // A zero timeout polls without blocking. RefusedRemovalLeavesTheDeviceOnline polls several times
  // in a row with nothing setting the event in between, so a successful wait must not reset it.
  bool Online() { return WaitForSingleObject(module_->DeviceOnlineEvent(), 0) == WAIT_OBJECT_0; }
  std::vector<std::u16string> EventLogTexts() {
    std::vector<std::u16string> texts;
    for (const auto& e : test::ReadEventLog()) texts.push_back(e.text);
    return texts;
  }
};

TEST_F(ServiceControlHandlerTest, ServiceControlsAnswerAndProduceTheirCodes) {
  struct Case {
    DWORD control;
    DWORD result;
    std::vector<DWORD> codes;
  };
  // An empty code list means that NotifyAllLLDs must not be called. Only the stop control produces
  // a code, and that code is 0.
  const Case cases[] = {
      {SERVICE_CONTROL_STOP, 0, {0}},  {SERVICE_CONTROL_PAUSE, 0, {}},     {SERVICE_CONTROL_CONTINUE, 0, {}},
      {SERVICE_CONTROL_INTERROGATE, 0, {}}, {SERVICE_CONTROL_SHUTDOWN, 0, {}}, {6, 120, {}},
      {8, 120, {}},                    {10, 120, {}},                      {SERVICE_CONTROL_HARDWAREPROFILECHANGE, 120, {}},
      {0x80, 120, {}},
  };
  for (const Case& c : cases) {
    // The module appends to codes on each call, so without clearing, the stop control's 0 would
    // still be there for the next case.
    module_->codes.clear();
    EXPECT_EQ(module_->HandlerEx(c.control, 0, nullptr, nullptr), c.result) << c.control;
    EXPECT_EQ(module_->codes, c.codes) << c.control;
  }
  size_t bad = 0;
  for (const auto& text : EventLogTexts()) bad += text == u"Bad service request";
  // Five controls in the table answer 120, but the text is expected only twice: a refused control
  // does not always leave a log entry.
  EXPECT_EQ(bad, 2u) << "control 12 and an unknown control";
}

TEST_F(ServiceControlHandlerTest, PowerAndSessionEventsMapToSessionCodes) {
  struct Case {
    DWORD control;
    DWORD event;
    std::vector<DWORD> codes;
  };
  // A power event that counts gives 0x4000 plus its number, so 0x12 becomes 0x4012. A session
  // event that counts gives its own number, so 7 stays 7. The others are still answered with 0 but
  // produce nothing.
  const Case cases[] = {
      {SERVICE_CONTROL_POWEREVENT, 4, {0x4004}},   {SERVICE_CONTROL_POWEREVENT, 6, {0x4006}},
      {SERVICE_CONTROL_POWEREVENT, 0x12, {0x4012}}, {SERVICE_CONTROL_POWEREVENT, 5, {}},
      {SERVICE_CONTROL_POWEREVENT, 7, {}},         {SERVICE_CONTROL_POWEREVENT, 0xA, {}},
      {SERVICE_CONTROL_POWEREVENT, 0x8013, {}},    {SERVICE_CONTROL_SESSIONCHANGE, 0, {}},
      {SERVICE_CONTROL_SESSIONCHANGE, 1, {1}},     {SERVICE_CONTROL_SESSIONCHANGE, 2, {2}},
      {SERVICE_CONTROL_SESSIONCHANGE, 3, {}},      {SERVICE_CONTROL_SESSIONCHANGE, 4, {}},
      {SERVICE_CONTROL_SESSIONCHANGE, 5, {5}},     {SERVICE_CONTROL_SESSIONCHANGE, 6, {6}},
      {SERVICE_CONTROL_SESSIONCHANGE, 7, {7}},     {SERVICE_CONTROL_SESSIONCHANGE, 8, {8}},
      {SERVICE_CONTROL_SESSIONCHANGE, 9, {}},      {SERVICE_CONTROL_SESSIONCHANGE, 0x10, {}},
  };
  // Session 1 is the one SetUp made the console session, so these are events of the console's own
  // session.
  WTSSESSION_NOTIFICATION notification{sizeof(WTSSESSION_NOTIFICATION), 1};
  for (const Case& c : cases) {
    module_->codes.clear();
    void* data = c.control == SERVICE_CONTROL_SESSIONCHANGE ? &notification : nullptr;
    EXPECT_EQ(module_->HandlerEx(c.control, c.event, data, nullptr), 0u) << c.control << "/" << c.event;
    EXPECT_EQ(module_->codes, c.codes) << c.control << "/" << c.event;
  }
  // Every named session event is logged, the remote ones without a code.
  std::vector<std::u16string> logged;
  // Searching backwards from position 0 can only match at the start, which makes this a prefix
  // test; log entries of other kinds are left out.
  for (const auto& text : EventLogTexts())
    if (text.rfind(u"WTS_", 0) == 0) logged.push_back(text);
  // The order is that of the table, events 1 to 8. Events 0, 9 and 0x10 must leave no such text.
  EXPECT_EQ(logged, (std::vector<std::u16string>{u"WTS_CONSOLE_CONNECT", u"WTS_CONSOLE_DISCONNECT",
                                                 u"WTS_REMOTE_CONNECT", u"WTS_REMOTE_DISCONNECT",
                                                 u"WTS_SESSION_LOGON", u"WTS_SESSION_LOGOFF", u"WTS_SESSION_LOCK",
                                                 u"WTS_SESSION_UNLOCK"}));
}

TEST_F(ServiceControlHandlerTest, DeviceEventsAreForwardedAndOnlyOursProduceCodes) {
  std::u16string mixedCase = kSymbolicName;
  // Makes "usb#vid" into "Usb#vid". A comparison that ignores case would still match, but a search
  // for "USB" or "usb" finds nothing, and the case below expects the device not to be recognised.
  mixedCase.replace(mixedCase.find(u"usb"), 3, u"Usb");
  std::u16string other = kSymbolicName;
  // Only the last digit of the serial changes, so vendor, product and class still match and the
  // serial part alone tells the two scanners apart.
  other.replace(other.find(u"TT35A00001"), 10, u"TT35A00002");
  struct Case {
    const char* what;
    std::u16string name;
    GUID classGuid;
    DWORD type;
    bool noData;
    std::u16string forwardedName;
    bool ours;
  };
  // A name is ours when it matches the device key's symbolic name or its instance id
  // (ROOT\IMAGE\0001) despite different case. A wrong class, a wrong type or missing data empties
  // the forwarded name but does not stop the forwarding.
  const Case cases[] = {
      {"symbolic name in another case", Upper(kSymbolicName), kImageClass, DBT_DEVTYP_DEVICEINTERFACE, false,
       Upper(kSymbolicName), true},
      {"instance id in another case, no USB in it", u"root\\image\\0001", kImageClass, DBT_DEVTYP_DEVICEINTERFACE,
       false, u"root\\image\\0001", true},
      {"symbolic name holding neither USB nor usb", mixedCase, kImageClass, DBT_DEVTYP_DEVICEINTERFACE, false,
       mixedCase, false},
      {"another scanner of the class", other, kImageClass, DBT_DEVTYP_DEVICEINTERFACE, false, other, false},
      {"another class", kSymbolicName, kOtherClass, DBT_DEVTYP_DEVICEINTERFACE, false, u"", false},
      {"not a device interface", kSymbolicName, kImageClass, 2, false, u"", false},
      {"no event data", u"", kImageClass, DBT_DEVTYP_DEVICEINTERFACE, true, u"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    module_->codes.clear();
    module_->forwarded.clear();
    // An arrival of our device sets the event, so it is reset for each case; otherwise a later
    // foreign device would appear to have set it.
    ResetEvent(module_->DeviceOnlineEvent());
    Broadcast data(c.name, c.classGuid, c.type);
    EXPECT_EQ(module_->HandlerEx(SERVICE_CONTROL_DEVICEEVENT, DBT_DEVICEARRIVAL, c.noData ? nullptr : data.get(),
                                 nullptr),
              0u);
    // This has to be fatal, because the next lines read element 0.
    ASSERT_EQ(module_->forwarded.size(), 1u);
    EXPECT_EQ(module_->forwarded[0].eventType, DBT_DEVICEARRIVAL);
    EXPECT_EQ(module_->forwarded[0].name, c.forwardedName);
    // The code for our device is the event type itself; a foreign device is forwarded but gives no
    // code.
    EXPECT_EQ(module_->codes, c.ours ? std::vector<DWORD>{0x8000} : std::vector<DWORD>{});
    EXPECT_EQ(Online(), c.ours);
  }
}

TEST_F(ServiceControlHandlerTest, RefusedRemovalLeavesTheDeviceOnline) {
  struct Step {
    DWORD eventType;
    std::vector<DWORD> codes;
    // The steps share one module and one event, so each starts from the state the last one left. A
    // refused removal keeps that state: online in the first step, offline after the completed
    // removal.
    bool onlineAfter;
  };
  // Starts online.
  const Step steps[] = {
      {DBT_DEVICEQUERYREMOVEFAILED, {0x8002}, true},
      {0x8001, {}, true},  // query remove
      {0x8003, {}, true},  // remove pending
      {DBT_DEVICEREMOVECOMPLETE, {0x8004}, false},
      {DBT_DEVICEQUERYREMOVEFAILED, {0x8002}, false},
      {DBT_DEVICEARRIVAL, {0x8000}, true},
  };
  // The first step must keep the device online, which shows only if the event is already set.
  SetEvent(module_->DeviceOnlineEvent());
  for (const Step& s : steps) {
    module_->codes.clear();
    Broadcast data(kSymbolicName);
    EXPECT_EQ(module_->HandlerEx(SERVICE_CONTROL_DEVICEEVENT, s.eventType, data.get(), nullptr), 0u);
    EXPECT_EQ(module_->codes, s.codes) << std::hex << s.eventType;
    EXPECT_EQ(Online(), s.onlineAfter) << std::hex << s.eventType;
  }
}

// The scanner of the device key on a root-hub port, with the serial number it reports.
test::UsbTopology ScannerOnPort(const std::u16string& serial) {
  test::UsbPortSpec p;
  p.port = 1;
  // Vendor and product repeat vid_1d6b and pid_0f35 from kSymbolicName, and the driver key is the
  // tail of kDeviceKey; the scanner is found by these.
  p.vendorId = 0x1d6b;
  p.productId = 0x0f35;
  p.serialIndex = 3;
  p.serial = serial;
  p.driverKey = u"{6bdd1fc6-810f-11d0-bec7-08002be2092f}\\0001";
  test::UsbTopology t;
  t.controllers = {{0, u"USB#ROOT_HUB#1"}};
  // The hub carries the name the controller gives for its root hub, which is how the walk gets
  // from one to the other.
  t.hubs.push_back({u"USB#ROOT_HUB#1", 4, {p}});
  return t;
}

TEST_F(ServiceControlHandlerTest, ArrivalRefreshesSerialNumberAndRemote) {
  struct Case {
    const char* what;
    const char16_t* reported;  // null: the scanner is on no port
    const char16_t* stored;    // null: no value
    long remote;               // -1: no value
    // A new serial is stored in lower case, TT35B00077 as tt35b00077. One that differs from the
    // stored value only in case leaves it alone, so Tt35A00001 keeps its spelling.
    std::u16string serialAfter;
    // 0 when a serial was found, whatever stood there before (5, 1 or nothing), and 1 when none
    // was found.
    DWORD remoteAfter;
  };
  const Case cases[] = {
      {"first arrival", u"TT35A00001", nullptr, -1, u"tt35a00001", 0},
      {"same serial in another case", u"TT35A00001", u"Tt35A00001", 1, u"Tt35A00001", 0},
      {"a new serial", u"TT35B00077", u"tt35a00001", 0, u"tt35b00077", 0},
      {"any other Remote", u"TT35A00001", u"tt35a00001", 5, u"tt35a00001", 0},
      {"no serial found, nothing stored", nullptr, nullptr, -1, u"", 1},
      {"no serial found keeps the stored one", nullptr, u"tt35a00001", 0, u"tt35a00001", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      RegKey key;
      ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, kDeviceKey, KEY_ALL_ACCESS), ERROR_SUCCESS);
      // Both values go first, so that nothing written by the previous case remains. The results
      // are ignored because the values may not exist yet.
      RegDeleteValueW(key.get(), u"SerialNumber");
      RegDeleteValueW(key.get(), u"Remote");
      if (c.stored) key.SetString(u"SerialNumber", c.stored);
      if (c.remote >= 0) key.SetDword(u"Remote", static_cast<DWORD>(c.remote));
    }
    if (c.reported) {
      ASSERT_TRUE(test::SetUsbTopology(ScannerOnPort(c.reported)));
    } else {
      test::ClearUsbTopology();
    }
    Broadcast data(kSymbolicName);
    ASSERT_EQ(module_->HandlerEx(SERVICE_CONTROL_DEVICEEVENT, DBT_DEVICEARRIVAL, data.get(), nullptr), 0u);
    RegKey key;
    ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, kDeviceKey, KEY_READ), ERROR_SUCCESS);
    std::u16string serial;
    key.QueryString(u"SerialNumber", &serial);
    EXPECT_EQ(serial, c.serialAfter);
    // No case expects 99, so a query that left the variable alone could not pass.
    DWORD remote = 99;
    EXPECT_EQ(key.QueryDword(u"Remote", &remote), ERROR_SUCCESS);
    EXPECT_EQ(remote, c.remoteAfter);
  }
}

TEST_F(ServiceControlHandlerTest, ConsoleHandlerKeepsTheProgramOnlyForLogOff) {
  // TRUE tells the system that the event is handled, so the default handler does not end the
  // process when a user logs off; FALSE passes the event on.
  EXPECT_EQ(module_->ConsoleHandlerRoutine(CTRL_LOGOFF_EVENT), TRUE);
  EXPECT_EQ(module_->ConsoleHandlerRoutine(CTRL_SHUTDOWN_EVENT), FALSE);
  EXPECT_EQ(module_->ConsoleHandlerRoutine(0), FALSE);
  // Each call logs its type as eight hex digits. Only log-off adds its name, so three calls leave
  // four entries.
  EXPECT_EQ(EventLogTexts(),
            (std::vector<std::u16string>{u"ConsoleHandlerRoutine dwCtrlType:00000005", u"CTRL_LOGOFF_EVENT",
                                         u"ConsoleHandlerRoutine dwCtrlType:00000006",
                                         u"ConsoleHandlerRoutine dwCtrlType:00000000"}));
}

}  // namespace
}  // namespace service_test
