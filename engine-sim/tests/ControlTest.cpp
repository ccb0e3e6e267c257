// Control of a simulated scanner from another process: the control socket in-process, and the
// program with its command-line client.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "EngineHost.h"
#include "enginesim/ControlServer.h"

namespace enginesim::test {
namespace {

TEST(Control, RequestsChangeTheEngineAndTheLogCanBeAwaited) {
  EngineHost h;
  ControlServer server(*h.scanner);
  std::string why;
  std::string path = h.dir.path + "/ctl";
  ASSERT_TRUE(server.Listen(path, &why)) << why;
  ControlClient c;
  ASSERT_TRUE(c.Connect(path));
  std::vector<std::string> out;
  ASSERT_TRUE(c.Request("load 3 blank=back jam=500", &out));
  EXPECT_EQ(out, std::vector<std::string>{"3"});
  EXPECT_EQ(h.engine().SheetsLeft(), 3u);
  ASSERT_TRUE(c.Request("unit cover=1 busy=2 lamp=2"));
  EXPECT_TRUE(h.engine().Unit().coverOpen);
  EXPECT_EQ(h.engine().Unit().lamp, 2);
  ASSERT_TRUE(c.Request("fault add phase=command action=sense opcode=e2 key=3 asc=80 ascq=1", &out));
  EXPECT_EQ(out, std::vector<std::string>{"1"});
  ASSERT_TRUE(c.Request("mark", &out));
  std::string mark = out.at(0);
  Outcome o = h.New(Blk(0xE2, 10, 5), 5);
  EXPECT_EQ(o.Key(), 3);
  ASSERT_TRUE(c.Request("wait kind=result timeout=2000 since=" + mark + " text=check condition"));
  ASSERT_TRUE(c.Request("log kind=command since=0", &out));
  ASSERT_TRUE(c.Request("log kind=control since=" + mark, &out));
  ASSERT_FALSE(out.empty());
  EXPECT_NE(out[0].find("e2 00 00 00 00 00 00 00 00 00 05 00"), std::string::npos);
  EXPECT_FALSE(c.Request("wait kind=result timeout=50 text=never-logged"));
  EXPECT_FALSE(c.Request("load lots", &out));
  EXPECT_NE(out.at(0).find("error"), std::string::npos);
  EXPECT_FALSE(c.Request("frobnicate"));
  ASSERT_TRUE(c.Request("nvm", &out));
  Bytes nvm;
  ASSERT_TRUE(ParseHex(out.at(0), nvm));
  EXPECT_EQ(nvm, h.engine().Nvm());
  ASSERT_TRUE(c.Request("unplug"));
  EXPECT_FALSE(h.scanner->Plugged());
  ASSERT_TRUE(c.Request("plug"));
  EXPECT_TRUE(h.scanner->Plugged());
}

#if defined(ENGINE_SIM_PROGRAM) && defined(ENGINE_SIM_CTL)
std::string RunCtl(const std::string& args, int* status) {
  std::string cmd = std::string("timeout 20 ") + ENGINE_SIM_CTL + " " + args;
  FILE* p = ::popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  while (p && std::fgets(buf, sizeof buf, p)) out += buf;
  int rc = p ? ::pclose(p) : -1;
  *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

TEST(Control, ProgramServesTheDeviceAndTheCommandLineClientDrivesIt) {
  TempDir root;
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::execl(ENGINE_SIM_PROGRAM, ENGINE_SIM_PROGRAM, "--root", root.path.c_str(), "--serial", "CLI7", nullptr);
    ::_exit(127);
  }
  std::string dev = root.path + "/devices/CLI7.usb";
  usbdev::UsbHostClient host;
  bool up = false;
  for (int i = 0; i < 200 && !up; ++i) {
    up = host.Connect(dev, 200);
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(up);
  EXPECT_EQ(host.DeviceHello().instance, "CLI7");
  EXPECT_NE(host.DeviceHello().path.find("#CLI7#{6bdd1fc6-810f-11d0-bec7-08002be2092f}"), std::string::npos);
  int st = 0;
  RunCtl("--root " + root.path + " --serial CLI7 press 2 long", &st);
  EXPECT_EQ(st, 0);
  auto report = host.Wait(host.SendEventWait(), 2000);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->data.at(0), 0xC1);
  std::string state = RunCtl("--root " + root.path + " --serial CLI7 state", &st);
  EXPECT_EQ(st, 0);
  EXPECT_NE(state.find("plugged 1"), std::string::npos);
  RunCtl("--root " + root.path + " --serial CLI7 no-such-request", &st);
  EXPECT_EQ(st, 1);
  RunCtl("--root " + root.path + " --serial CLI7 quit", &st);
  EXPECT_EQ(st, 0);
  int status = 0;
  for (int i = 0; i < 500 && ::waitpid(pid, &status, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (::waitpid(pid, &status, WNOHANG) == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    FAIL() << "program did not stop";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(usbdev::UsbHostClient().Connect(dev, 100));
}
#endif

}  // namespace
}  // namespace enginesim::test
