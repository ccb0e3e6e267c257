// The service-control helpers against the scripted service of the platform's fixtures: a service
// that stops at once, one that stays in STOP_PENDING until its process is ended, the log file and
// its lines, and the state texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "common/ServiceControl.h"
#include "platform/process.h"
#include "platform/service.h"
#include "platform/test/clock.h"
#include "platform/test/process.h"
#include "platform/test/root.h"
#include "platform/test/service.h"
#include "platform/token.h"

using namespace platform;

namespace {

// Each test gets its own TempRoot, under which Windows paths map to host files. Install registers
// one service there and leaves it running; the test then calls StopService and reads the log back
// through Messages.
class ServiceControl : public ::testing::Test {
 protected:
  // The helpers write no log when C:\Log is absent, so the folder has to exist before a test can
  // compare lines.
  void SetUp() override {
    std::filesystem::create_directories(root_.HostPathOf(u"C:\\Log"));
    test::SetTimeScale(0.01);  // the 1000 ms polls and the 15000 ms limit, a hundred times shorter
  }
  // The clock scale, the process identity and the thread's impersonation live outside the fixture
  // object, so they are put back here for the next test. The service handle is closed before its
  // manager's, and null handles are skipped for tests that never call Install.
  void TearDown() override {
    test::ResetClock();
    test::ResetProcessIdentity();
    RevertToSelf();
    for (SC_HANDLE h : {service_, manager_})
      if (h) CloseServiceHandle(h);
  }

  // Copies the fake_service program from beside the test binary into the root, registers it and
  // waits until it runs. The copy throws if the target already exists, so a second call in one
  // test needs the old file removed first. A failed ASSERT leaves only this method, not the
  // calling test.
  void Install(const char16_t* name, const std::u16string& arguments) {
    std::u16string program = u"C:\\Program Files\\Zendrel\\TT35\\FakeService.exe";
    std::filesystem::path host = root_.HostPathOf(program);
    std::filesystem::create_directories(host.parent_path());
    std::filesystem::copy_file(std::filesystem::read_symlink("/proc/self/exe").parent_path() / "fake_service", host);
    manager_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    // The program path contains a space, so it is quoted, and the arguments follow the closing
    // quote.
    std::u16string path = u"\"" + program + u"\" " + arguments;
    // The start type given here is the one the log later prints as SERVICE_AUTO_START 00000002.
    service_ = CreateServiceW(manager_, name, name, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                              SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, path.c_str(), nullptr, nullptr, nullptr,
                              nullptr, nullptr);
    ASSERT_NE(service_, nullptr);
    ASSERT_TRUE(StartServiceW(service_, 0, nullptr));
    // StartServiceW can return before the service runs, so the state is awaited before a test
    // tries to stop it.
    ASSERT_TRUE(test::WaitForServiceState(name, SERVICE_RUNNING, 10000));
  }

  // Returns the bytes unchanged so that Messages can check the line ends itself. A log that was
  // never created gives an empty string and so no messages.
  std::string LogBytes() {
    std::ifstream in(root_.HostPathOf(u"C:\\Log\\CoInstaller.log"), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The messages of the log's lines, after the time and the ids.
  std::vector<std::string> Messages() {
    std::vector<std::string> messages;
    std::string bytes = LogBytes();
    // The milliseconds are a literal 000, and both ids are eight upper-case hex digits.
    const std::regex prefix(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d:000 PID:[0-9A-F]{8} TID:[0-9A-F]{8} )");
    std::size_t start = 0;
    // After the loop, start lies just past the last CR LF. With "a\r\nb" it is 3 while the size is
    // 4, so an unfinished last line fails the check below.
    for (std::size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2) {
      std::string line = bytes.substr(start, end - start);
      EXPECT_EQ(line.find('\r'), std::string::npos) << "one CR per line: " << line;
      std::smatch m;
      // EXPECT is used because an ASSERT cannot return from a method with a result. A line without
      // the prefix is kept whole, so it also shows up in the caller's comparison.
      EXPECT_TRUE(std::regex_search(line, m, prefix)) << line;
      messages.push_back(m.empty() ? line : line.substr(m.length(0)));
    }
    EXPECT_EQ(start, bytes.size()) << "every line ends in CR LF";
    return messages;
  }

  test::TempRoot root_;
  SC_HANDLE manager_ = nullptr;
  SC_HANDLE service_ = nullptr;
};

TEST_F(ServiceControl, AServiceThatStopsAtOnceAnswersTrueAfterAPollOrTwo) {
  Install(u"Quick", u"--accept 1");
  EXPECT_TRUE(StopService(u"Quick"));
  auto m = Messages();
  // Four lines are the attempt, the configuration, one poll and the final state; a second poll
  // makes five. The ASSERT also guards the indexing below.
  ASSERT_GE(m.size(), 4u);
  EXPECT_EQ(m[0], "Attempt to stop service Quick");
  EXPECT_EQ(m[1], "StopService QueryServiceConfig Quick ServiceType: SERVICE_AUTO_START 00000002");
  // The first poll may come before or after the service reports its stop, so both state 3 and
  // state 1 are accepted.
  EXPECT_TRUE(std::regex_match(m[2], std::regex(R"(StopService-QueryServiceStatusEx: Quick state: SERVICE_STOP(_PENDING 00000003|PED 00000001) \(dwCurrent-dwStart\):\d+ dwTimeOut:15000)")))
      << m[2];
  EXPECT_LE(m.size(), 5u) << "one or two polls";
  EXPECT_EQ(m.back(), "StopService-QueryServiceStatusEx: Quick state: SERVICE_STOPPED 00000001");
}

TEST_F(ServiceControl, AServiceStuckInStopPendingHasItsProcessEndedAfterTheTimeOut) {
  struct Case {
    const char* what;
    bool elevated;
  } cases[] = {{"not elevated: the debug privilege cannot be set", false}, {"elevated", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RevertToSelf();  // the self-impersonation of the last kill stays on the thread
    // The log is removed so that Messages returns this case's lines alone, and the program because
    // Install cannot copy over an existing file.
    std::filesystem::remove(root_.HostPathOf(u"C:\\Log\\CoInstaller.log"));
    std::filesystem::remove(root_.HostPathOf(u"C:\\Program Files\\Zendrel\\TT35\\FakeService.exe"));
    auto identity = test::GetProcessIdentity();
    identity.elevated = c.elevated;
    test::SetProcessIdentity(identity);
    // Both cases share one root and the first service is never deleted, so the second needs a name
    // of its own.
    std::u16string name = c.elevated ? u"StuckElevated" : u"Stuck";
    Install(name.c_str(), u"--accept 1 --stay-pending");
    EXPECT_FALSE(StopService(name.c_str()));
    // StopService gives up with STOP_PENDING as the last state it saw, so the real stop is awaited
    // before the timeline is read.
    ASSERT_TRUE(test::WaitForServiceState(name, SERVICE_STOPPED, 10000));
    std::vector<SERVICE_STATUS_PROCESS> reports;
    ASSERT_TRUE(test::ServiceTimeline(name, &reports));
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().dwWin32ExitCode, 0xFFFFFFFFu) << "ended with exit code 0xFFFFFFFF";

    auto m = Messages();
    const std::string n = c.elevated ? "StuckElevated" : "Stuck";
    // The number of polls varies, so just the end of the log is compared: three lines when
    // elevated, four with the extra privilege line. The min keeps the iterator inside the vector
    // when the log is shorter than that.
    std::vector<std::string> tail(m.end() - std::min<std::size_t>(m.size(), c.elevated ? 3 : 4), m.end());
    std::vector<std::string> expected{"StopService " + n + "  TimeOut"};
    // 0x514 is ERROR_NOT_ALL_ASSIGNED. The failure is logged but does not prevent the termination
    // that follows.
    if (!c.elevated) expected.push_back("KillTheProcess Set debug privilege failed with 0x00000514");
    expected.push_back("KillTheProcess Terminate Process successful.");
    expected.push_back("StopService-QueryServiceStatusEx: " + n + " state: SERVICE_STOP_PENDING 00000003");
    EXPECT_EQ(tail, expected);
    std::size_t polls = 0;
    for (const auto& line : m)
      if (line.find("(dwCurrent-dwStart)") != std::string::npos) ++polls;
    // 15000 ms at one poll per 1000 ms gives about 15 polls; the bound of 10 leaves room for late
    // ones. The final state line has no elapsed time and is not counted.
    EXPECT_GE(polls, 10u) << "polled once a (scaled) second for the whole time-out";
    // The next Install overwrites both members, so they are closed here, and nulled so that
    // TearDown does not close them twice.
    CloseServiceHandle(service_);
    CloseServiceHandle(manager_);
    service_ = manager_ = nullptr;
  }
}

// Without an Install call the name is unknown, and the log ends after two lines with no
// configuration or poll line.
TEST_F(ServiceControl, ANameWithoutAServicesKeyIsNotInstalled) {
  EXPECT_FALSE(StopService(u"Nope"));
  EXPECT_EQ(Messages(), (std::vector<std::string>{"Attempt to stop service Nope", "The service Nope is not installed"}));
}

// SetUp has made the folder, so it is removed again here. The last check shows that the helpers do
// not create it themselves.
TEST_F(ServiceControl, WithoutTheLogFolderNothingIsWrittenAndTheFunctionsStillWork) {
  std::filesystem::remove_all(root_.HostPathOf(u"C:\\Log"));
  Install(u"Quiet", u"--accept 1");
  EXPECT_TRUE(StopService(u"Quiet"));
  EXPECT_FALSE(std::filesystem::exists(root_.HostPathOf(u"C:\\Log")));
}

TEST_F(ServiceControl, StateAndStartTypeTexts) {
  // One value is looked up in both tables, which differ in range: states run from 1 to 7, start
  // types from 0 to 4. So 0 is undefined as a state yet a valid start type, and 5 is the reverse.
  struct {
    DWORD value;
    const char16_t* state;
    const char16_t* start;
  } cases[] = {
      {0, u"Undefine 00000000", u"SERVICE_BOOT_START 00000000"},
      {1, u"SERVICE_STOPPED 00000001", u"SERVICE_SYSTEM_START 00000001"},
      {2, u"SERVICE_START_PENDING 00000002", u"SERVICE_AUTO_START 00000002"},
      {3, u"SERVICE_STOP_PENDING 00000003", u"SERVICE_DEMAND_START 00000003"},
      {4, u"SERVICE_RUNNING 00000004", u"SERVICE_DISABLED 00000004"},
      {5, u"SERVICE_CONTINUE_PENDING 00000005", u"Undefine 00000005"},
      {6, u"SERVICE_PAUSE_PENDING 00000006", u"Undefine 00000006"},
      {7, u"SERVICE_PAUSED 00000007", u"Undefine 00000007"},
      {9, u"Undefine 00000009", u"Undefine 00000009"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ServiceStateName(c.value), c.state) << c.value;
    EXPECT_EQ(ServiceStartTypeName(c.value), c.start) << c.value;
  }
}

}  // namespace
