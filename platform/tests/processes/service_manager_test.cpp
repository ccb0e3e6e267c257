// The service manager with a scripted service: the status timeline, which controls reach the
// handler in which state, events from the system, the dispatcher outside the manager, a process
// that ends without reporting, the database and deletion.
#include <gtest/gtest.h>

#include "platform/faults.h"
#include "platform/registry.h"
#include "platform/test/daemon.h"
#include "service_support.h"
#include "testsupport/Polling.h"

using namespace platform;
using service_test::FakeService;

namespace {

// Runs a scripted service program under the service manager and checks what both sides saw: the
// manager through status reports and error codes, the service through the log it writes. A test
// creates a FakeService whose option string sets its behaviour, starts it, sends controls or
// system events, and then reads the timeline or the log. Services are registered and installed
// below the fixture's temporary root, which therefore has to outlive them. Status and log move on
// in another process, so tests wait with a time limit wherever a call's return does not settle the
// matter.
class ServiceManager : public ::testing::Test {
 protected:
  test::TempRoot root_;
};

// Reduces the reports to their states, so that a whole timeline can be compared in one expectation
// and order, gaps and repeats all show up.
std::vector<DWORD> States(const std::vector<SERVICE_STATUS_PROCESS>& reports) {
  std::vector<DWORD> states;
  for (const auto& r : reports) states.push_back(r.dwCurrentState);
  return states;
}

TEST_F(ServiceManager, AFullStartAndStopReportsTheTimelineAndRunsAsLocalSystem) {
  FakeService service(root_, u"FakeService", u"--accept 1 --stop-after 50");
  ASSERT_NE(service.Handle(), nullptr) << GetLastError();
  ASSERT_TRUE(service.StartAndWaitRunning());
  // Taken while the service runs, because the manager answers 0 once it has stopped; the timeline
  // check further down still needs the number.
  DWORD pid = service.ProcessId();
  EXPECT_NE(pid, 0u);
  EXPECT_FALSE(StartServiceW(service.Handle(), 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_ALREADY_RUNNING);

  SERVICE_STATUS status{};
  ASSERT_TRUE(ControlService(service.Handle(), SERVICE_CONTROL_STOP, &status)) << GetLastError();
  EXPECT_EQ(status.dwCurrentState, SERVICE_STOP_PENDING) << "the handler reported it before answering";
  ASSERT_TRUE(test::WaitForServiceState(u"FakeService", SERVICE_STOPPED, 10000));
  EXPECT_EQ(service.ProcessId(), 0u);

  std::vector<SERVICE_STATUS_PROCESS> reports;
  ASSERT_TRUE(test::ServiceTimeline(u"FakeService", &reports));
  EXPECT_EQ(States(reports), (std::vector<DWORD>{SERVICE_START_PENDING, SERVICE_RUNNING, SERVICE_STOP_PENDING,
                                                 SERVICE_STOPPED}));
  // The comparison above does not end the test when it fails, so this guards the indexing that
  // follows.
  ASSERT_EQ(reports.size(), 4u);
  EXPECT_EQ(reports[1].dwControlsAccepted, SERVICE_ACCEPT_STOP);
  EXPECT_EQ(reports[1].dwProcessId, pid);
  // The process id is given for the running report but is cleared in the final stopped one.
  EXPECT_EQ(reports[3].dwProcessId, 0u);

  // STOPPED is reported before the service process has finished, so the state alone does not prove
  // that the dispatcher came back. Once this line is in the log, the earlier ones can be checked
  // without waiting.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return service.Logged("dispatcher returned"); }, 10000));
  EXPECT_TRUE(service.Logged("main argc=1 name=FakeService sid=S-1-5-18 elevated=1"));
  EXPECT_TRUE(service.Logged("control=1 event=0x0 main=1 context=1 data=none"))
      << "the stop reached HandlerEx on the dispatcher's thread with the registered context";
}

TEST_F(ServiceManager, ControlsAreDeliveredOnlyWhenAcceptedAndInAState) {
  // Accepts stop, shutdown, power events and session changes; stays in STOP_PENDING once stopped.
  FakeService service(root_, u"Picky", u"--accept C5 --stay-pending");
  ASSERT_TRUE(service.StartAndWaitRunning());
  // The accept mask is hexadecimal: C5 is 80 + 40 + 4 + 1, for session changes, power events,
  // shutdown and stop. Pause, hardware profile and parameter changes have no bit in it and are
  // refused, while interrogate and device events need none. The system flag picks the sender, and
  // it matters: the same shutdown control is refused from a ControlService caller and delivered
  // from the system.
  struct Case {
    const char* what;
    DWORD control;
    bool system;
    DWORD expected;
  } running[] = {
      {"pause not accepted", SERVICE_CONTROL_PAUSE, false, ERROR_INVALID_SERVICE_CONTROL},
      {"interrogate always", SERVICE_CONTROL_INTERROGATE, false, ERROR_SUCCESS},
      {"shutdown is the system's", SERVICE_CONTROL_SHUTDOWN, false, ERROR_INVALID_PARAMETER},
      {"shutdown from the system", SERVICE_CONTROL_SHUTDOWN, true, ERROR_SUCCESS},
      {"power event", SERVICE_CONTROL_POWEREVENT, true, ERROR_SUCCESS},
      {"session change", SERVICE_CONTROL_SESSIONCHANGE, true, ERROR_SUCCESS},
      {"hardware profile not accepted", SERVICE_CONTROL_HARDWAREPROFILECHANGE, true, ERROR_INVALID_SERVICE_CONTROL},
      {"parameter change not accepted", SERVICE_CONTROL_PARAMCHANGE, true, ERROR_INVALID_SERVICE_CONTROL},
      {"device event always", SERVICE_CONTROL_DEVICEEVENT, true, ERROR_SUCCESS},
  };
  // Brings both routes to one form. SendServiceControl returns the error code itself, whereas
  // ControlService returns a flag and leaves the code in the last error.
  auto send = [&](const Case& c) {
    if (c.system) return test::SendServiceControl(u"Picky", c.control, 0);
    SERVICE_STATUS status{};
    return ControlService(service.Handle(), c.control, &status) ? ERROR_SUCCESS : GetLastError();
  };
  for (const Case& c : running) EXPECT_EQ(send(c), c.expected) << c.what;

  SERVICE_STATUS status{};
  // The option --stay-pending keeps the service in STOP_PENDING after this, which gives the next
  // table a stable state to test against.
  ASSERT_TRUE(ControlService(service.Handle(), SERVICE_CONTROL_STOP, &status));
  ASSERT_EQ(status.dwCurrentState, SERVICE_STOP_PENDING);
  Case pending[] = {
      {"stop while stop pending", SERVICE_CONTROL_STOP, false, ERROR_SERVICE_CANNOT_ACCEPT_CTRL},
      {"power event while stop pending", SERVICE_CONTROL_POWEREVENT, true, ERROR_SERVICE_CANNOT_ACCEPT_CTRL},
      {"interrogate while stop pending", SERVICE_CONTROL_INTERROGATE, false, ERROR_SUCCESS},
  };
  for (const Case& c : pending) EXPECT_EQ(send(c), c.expected) << c.what;
  // Changes a setting outside this service, so it is switched back right after the one control
  // that needs it.
  test::SetControlsInPendingStates(true);
  EXPECT_EQ(send({"", SERVICE_CONTROL_POWEREVENT, true, 0}), ERROR_SUCCESS) << "delivered with the switch";
  test::SetControlsInPendingStates(false);

  // The handler saw exactly the controls that were let through, in order.
  std::vector<std::string> controls;
  // Keeps just the control number: "control=13 event=0x12 ..." is cut at its first blank to
  // "control=13".
  for (const auto& line : service.Log())
    if (line.rfind("control=", 0) == 0) controls.push_back(line.substr(0, line.find(' ')));
  // The first five come from the running table: interrogate, shutdown, power, session and device.
  // Then follow the stop, the interrogate while stop pending, and the power event sent with the
  // switch on. Refused controls leave no line, and a refusal that still reached the handler would
  // break this list.
  EXPECT_EQ(controls, (std::vector<std::string>{"control=4", "control=5", "control=13", "control=14", "control=11",
                                                "control=1", "control=4", "control=13"}));

  FakeService never(root_, u"NeverStarted", u"");
  // The service exists in the database but has no process, so the refusal is about its state and
  // not about a missing name.
  EXPECT_FALSE(ControlService(never.Handle(), SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);
}

TEST_F(ServiceManager, DeviceAndSessionEventsCarryTheirData) {
  FakeService service(root_, u"Events", u"--accept E7");
  ASSERT_TRUE(service.StartAndWaitRunning());
  // The two spellings differ in case on purpose: the device is plugged and unplugged by the
  // lower-case path, while the service must receive the notice text exactly as given.
  const std::u16string path = u"\\\\?\\usb#vid_04c5#pid_11a2#5&1#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
  const std::u16string notice = u"\\\\?\\USB#VID_04C5#PID_11A2#5&1#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
  ASSERT_TRUE(test::PlugDevice(path, u"USB\\VID_04C5&PID_11A2\\5&1", "/nonexistent", notice));
  // The data is 28 bytes followed by the name in UTF-16 with its terminator. The name has 68
  // characters, so the size is 28 + 69 * 2 = 166.
  const std::string size = "size=" + std::to_string(28 + (notice.size() + 1) * 2);
  const std::string expected = "type=5 class=6BDD1FC6 name=" + ToUtf8(notice);
  // Plugging a device does not promise that the handler has run by the time the call returns, so
  // the log is polled. The Deliver calls further down are checked at once and rely on the handler
  // having logged before they return.
  EXPECT_TRUE(testsupport::WaitUntil(
      [&] { return service.Logged("control=11 event=0x8000 main=1 context=1 data=" + size + " " + expected); },
      10000));
  ASSERT_TRUE(test::UnplugDevice(path));
  EXPECT_TRUE(testsupport::WaitUntil([&] { return service.Logged("control=11 event=0x8004"); }, 10000));

  test::DeviceEventData odd;
  // An event without data must reach the handler as none and not as an empty structure. The same
  // object is then filled in and sent again with a different type and class.
  odd.present = false;
  EXPECT_EQ(test::DeliverDeviceEvent(u"Events", 0x8002, odd), ERROR_SUCCESS);
  EXPECT_TRUE(service.Logged("control=11 event=0x8002 main=1 context=1 data=none"));
  odd.present = true;
  odd.deviceType = 3;
  odd.classGuid.Data1 = 0x12345678;
  odd.name = u"port";
  EXPECT_EQ(test::DeliverDeviceEvent(u"Events", 0x8000, odd), ERROR_SUCCESS);
  EXPECT_TRUE(service.Logged("type=3 class=12345678 name=port"));
  // The event 7 and the session 3 come back as event=0x7 and session=3 in the log.
  EXPECT_EQ(test::DeliverSessionChange(u"Events", 7, 3), ERROR_SUCCESS);
  EXPECT_TRUE(service.Logged("control=14 event=0x7 main=1 context=1 data=cb=8 session=3"));
  EXPECT_EQ(test::DeliverPowerEvent(u"Events", 0x12), ERROR_SUCCESS);
  EXPECT_TRUE(service.Logged("control=13 event=0x12 main=1 context=1 data=none"));
  EXPECT_EQ(test::SendServiceControl(u"Events", SERVICE_CONTROL_PARAMCHANGE), ERROR_INVALID_SERVICE_CONTROL)
      << "not in 0xE7";
}

TEST_F(ServiceManager, TheDispatcherRefusesAProcessTheManagerDidNotStart) {
  // The null entry ends the table. The test program was not started by the manager, so the
  // dispatcher must return at once and never run the empty service function.
  SERVICE_TABLE_ENTRYW table[] = {{const_cast<LPWSTR>(u"X"), [](DWORD, LPWSTR*) {}}, {nullptr, nullptr}};
  EXPECT_FALSE(StartServiceCtrlDispatcherW(table));
  EXPECT_EQ(GetLastError(), ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);

  std::u16string program = service_test::Install(root_, "fake_service", u"FakeService.exe");
  std::u16string line = u"\"" + program + u"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // The real service program gets the same refusal when launched directly; it hands the
  // dispatcher's error on as its exit code, which is read below.
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                             &startup, &info));
  ASSERT_EQ(WaitForSingleObject(info.hProcess, 10000), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(info.hProcess, &code));
  EXPECT_EQ(code, ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
  CloseHandle(info.hProcess);
  CloseHandle(info.hThread);
}

TEST_F(ServiceManager, AServiceWhoseProcessEndsWithoutReportingIsStoppedWithItsExitCode) {
  FakeService service(root_, u"Dies", u"--die 0x80070005");
  ASSERT_TRUE(service.StartAndWaitRunning());
  SERVICE_STATUS status{};
  // The service starts normally and its process ends when the stop control arrives, so the call
  // fails although the service was running when it was sent.
  EXPECT_FALSE(ControlService(service.Handle(), SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE) << "the handler never answered";
  ASSERT_TRUE(test::WaitForServiceState(u"Dies", SERVICE_STOPPED, 10000));
  std::vector<SERVICE_STATUS_PROCESS> reports;
  ASSERT_TRUE(test::ServiceTimeline(u"Dies", &reports));
  ASSERT_FALSE(reports.empty());
  // The service reported no stop of its own, so the manager has to add this last report, taking
  // the full 32-bit exit code of the process.
  EXPECT_EQ(reports.back().dwCurrentState, SERVICE_STOPPED);
  EXPECT_EQ(reports.back().dwWin32ExitCode, 0x80070005u);
}

TEST_F(ServiceManager, TheDatabaseIsTheServicesKeyAndADeletedServiceGoesWithItsLastHandle) {
  FakeService service(root_, u"Stored", u"--accept 1");
  ASSERT_NE(service.Handle(), nullptr);
  // The name differs from the existing one only in case, and service names are compared without
  // regard to it.
  EXPECT_EQ(CreateServiceW(service.Manager(), u"stored", u"x", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                           SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, u"x.exe", nullptr, nullptr, nullptr, nullptr,
                           nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_EXISTS);

  DWORD needed = 0;
  // The first call passes no buffer and fails on purpose, to learn the number of bytes needed.
  EXPECT_FALSE(QueryServiceConfigW(service.Handle(), nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // Elements of 8 bytes give the alignment that the structure's pointers need. The division is
  // rounded up: 100 bytes give 13 elements, or 104 bytes. The strings lie in the same buffer, so
  // it has to live as long as config is used.
  std::vector<std::uint64_t> buffer(needed / 8 + 1);
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
  ASSERT_TRUE(QueryServiceConfigW(service.Handle(), config, needed, &needed));
  EXPECT_EQ(config->dwServiceType, SERVICE_WIN32_OWN_PROCESS);
  EXPECT_EQ(config->dwStartType, SERVICE_AUTO_START);
  EXPECT_EQ(config->dwErrorControl, SERVICE_ERROR_NORMAL);
  EXPECT_EQ(std::u16string(config->lpBinaryPathName),
            u"\"C:\\Program Files\\Zendrel\\TT35\\FakeService.exe\" --accept 1");
  EXPECT_EQ(std::u16string(config->lpDependencies), u"RPCSS");
  // The dependencies are a list ended by an empty string. "RPCSS" fills 0 to 4, its terminator is
  // at 5, and the null at 6 ends the list.
  EXPECT_EQ(config->lpDependencies[6], u'\0');
  EXPECT_EQ(std::u16string(config->lpServiceStartName), u"LocalSystem");
  EXPECT_EQ(std::u16string(config->lpDisplayName), u"Stored");

  ASSERT_TRUE(service.StartAndWaitRunning());
  // Deleting a running service merely marks it. From here new opens are refused, while the
  // existing handle keeps working and can still stop the service.
  ASSERT_TRUE(DeleteService(service.Handle()));
  EXPECT_FALSE(DeleteService(service.Handle()));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
  EXPECT_EQ(OpenServiceW(service.Manager(), u"Stored", SERVICE_QUERY_STATUS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
  RegKey key;
  EXPECT_EQ(key.Open(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\services\\Stored", KEY_READ), ERROR_SUCCESS)
      << "kept while the service runs";
  key.Close();
  SERVICE_STATUS status{};
  // Removal needs both the service stopped and its last handle closed. Stopping comes first, so
  // the next check can show that this alone does not remove the key.
  ASSERT_TRUE(ControlService(service.Handle(), SERVICE_CONTROL_STOP, &status));
  ASSERT_TRUE(test::WaitForServiceState(u"Stored", SERVICE_STOPPED, 10000));
  EXPECT_EQ(key.Open(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\services\\Stored", KEY_READ), ERROR_SUCCESS)
      << "kept while a handle is open";
  key.Close();
  service.CloseService();  // the last handle
  EXPECT_EQ(key.Open(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\services\\Stored", KEY_READ),
            ERROR_FILE_NOT_FOUND);
  // The manager handle stays usable after CloseService. The error has changed from marked for
  // deletion to not existing, so the entry is really gone.
  EXPECT_EQ(OpenServiceW(service.Manager(), u"Stored", SERVICE_QUERY_STATUS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
}

TEST_F(ServiceManager, OpenFailsForAMissingServiceAndInjectedFaults) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(OpenServiceW(manager, u"Nobody", SERVICE_ALL_ACCESS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
  // The manager handle from above was opened before the fault was set, so it stays valid and can
  // be closed at the end.
  test::InjectFault({"OpenSCManagerW", u"", ERROR_ACCESS_DENIED});
  EXPECT_EQ(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  test::ClearFaults();
  CloseServiceHandle(manager);
}

}  // namespace
