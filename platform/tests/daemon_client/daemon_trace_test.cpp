// platformd's trace: with PLATFORMD_TRACE in its environment, its log names every request it
// served, with the status it answered; without it, requests leave no lines.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "daemon_test_support.h"
#include "platform/sync.h"
#include "platform/test/daemon.h"
#include "platform/test/root.h"

using namespace platform;

namespace {

std::string ReadLog(const std::string& root) {
  std::ifstream in(root + "/platformd.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct TraceCase {
  const char* name;
  bool trace;
};

class DaemonTrace : public ::testing::TestWithParam<TraceCase> {};

TEST_P(DaemonTrace, NamesEachRequestWithItsStatusOnlyWhenAsked) {
  if (GetParam().trace) ::setenv("PLATFORMD_TRACE", "1", 1);  // inherited by the daemon this process starts
  test::TempRoot root;
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, u"Global\\Traced");
  ASSERT_NE(event, nullptr);
  EXPECT_TRUE(SetEvent(event));
  // A second create of the name opens it: the daemon answers ERROR_ALREADY_EXISTS (183).
  HANDLE again = CreateEventW(nullptr, TRUE, FALSE, u"Global\\Traced");
  ASSERT_NE(again, nullptr);
  CloseHandle(again);
  CloseHandle(event);
  const DWORD pid = test::DaemonProcessId();
  ASSERT_TRUE(test::StopDaemon());
  ::unsetenv("PLATFORMD_TRACE");

  const std::string log = ReadLog(root.HostPath());
  const std::string daemon = "platformd[" + std::to_string(pid) + "] ";
  const std::string hello = "(process " + std::to_string(::getpid()) + "): Hello -> 0";
  for (const std::string& line : {hello, std::string("): CreateEvent -> 0"), std::string("): SetEvent -> 0"),
                                 std::string("): CreateEvent -> 183"), std::string("): Shutdown -> 0")}) {
    EXPECT_EQ(log.find(line) != std::string::npos, GetParam().trace) << line << "\nin\n" << log;
  }
  if (GetParam().trace) {
    EXPECT_NE(log.find(daemon), std::string::npos) << log;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DaemonTrace,
                         ::testing::Values(TraceCase{"Traced", true}, TraceCase{"Untraced", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
