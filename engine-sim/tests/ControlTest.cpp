// Control of a simulated scanner from another process: the control socket in-process, and the
// program with its command-line client.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include <filesystem>
#include <fstream>
#include <set>

#include "EngineHost.h"
#include "enginesim/ControlServer.h"
#include "enginesim/SheetPicture.h"

namespace enginesim::test {
namespace {

// Requests travel through a real ControlClient connection, while h.New sends scanner commands on
// the USB side. Their effects are read straight from the engine object in this process, so an
// answer that claims success without changing the engine fails here.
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
  // The rule is tied to opcode e2 and the command phase, so the inquiry sent below is the command
  // that meets it. The answer is the rule's number, 1 for the first one added.
  ASSERT_TRUE(c.Request("fault add phase=command action=sense opcode=e2 key=3 asc=80 ascq=1", &out));
  EXPECT_EQ(out, std::vector<std::string>{"1"});
  // The mark has to be taken before the command: the wait and the log request below look only at
  // events after it, so a command that finished before the wait started is still found.
  ASSERT_TRUE(c.Request("mark", &out));
  std::string mark = out.at(0);
  Outcome o = h.New(Blk(0xE2, 10, 5), 5);
  EXPECT_EQ(o.Key(), 3);
  ASSERT_TRUE(c.Request("wait kind=result timeout=2000 since=" + mark + " text=check condition"));
  ASSERT_TRUE(c.Request("log kind=command since=0", &out));
  ASSERT_TRUE(c.Request("log kind=control since=" + mark, &out));
  ASSERT_FALSE(out.empty());
  // The block appears as twelve bytes in hex. Blk(0xE2, 10, 5) puts 5 at index 10, so the text
  // reads e2, nine zero bytes, 05 and a last 00.
  EXPECT_NE(out[0].find("e2 00 00 00 00 00 00 00 00 00 05 00"), std::string::npos);
  // A wait that nothing matches must come back as a failed request once its 50 ms are over, not
  // hang the client.
  EXPECT_FALSE(c.Request("wait kind=result timeout=50 text=never-logged"));
  // A refused request still fills the output: its first line holds the error text.
  EXPECT_FALSE(c.Request("load lots", &out));
  EXPECT_NE(out.at(0).find("error"), std::string::npos);
  EXPECT_FALSE(c.Request("frobnicate"));
  ASSERT_TRUE(c.Request("nvm", &out));
  Bytes nvm;
  // The bytes come back as hex on the first answer line, and parsing them must give exactly the
  // engine's own copy.
  ASSERT_TRUE(ParseHex(out.at(0), nvm));
  EXPECT_EQ(nvm, h.engine().Nvm());
  ASSERT_TRUE(c.Request("unplug"));
  EXPECT_FALSE(h.scanner->Plugged());
  ASSERT_TRUE(c.Request("plug"));
  EXPECT_TRUE(h.scanner->Plugged());
}

// Requests reach only what the help lists; every listed request is served with the arguments it
// names (a sample of each here, so a request added to the list must be added below too).
TEST(Control, HelpListsEveryRequestTheScannerServes) {
  EngineHost h;
  ControlServer server(*h.scanner);
  // Keys are names as Requests() gives them, including two-word ones such as "fault add"; values
  // are complete requests to run.
  const std::map<std::string, std::string> samples = {
      {"help", "help"}, {"plug", "plug"}, {"unplug", "unplug"}, {"replug", "replug"}, {"state", "state"},
      {"quit", "quit"}, {"load", "load 1 length=10 blank=back"}, {"clear-tray", "clear-tray"}, {"sheets", "sheets"},
      {"unit", "unit cover=0"}, {"feed-delay", "feed-delay 0"}, {"mode", "mode 6 16"}, {"colour", "colour planes"},
      {"stale", "stale 0"}, {"press", "press 1"}, {"function", "function 1"}, {"df-selection", "df-selection 0"},
      {"report", "report 01"}, {"fault add", "fault add phase=command action=delay value=1"},
      {"fault remove", "fault remove 1"}, {"fault clear", "fault clear"}, {"fault list", "fault list"},
      {"log", "log since=0"}, {"mark", "mark"}, {"clear-log", "clear-log"}, {"wait", "wait timeout=0"},
      {"nvm", "nvm"}, {"nvm-reset", "nvm-reset"}, {"window", "window"}, {"gamma", "gamma 0"}, {"matrix", "matrix"},
      {"tables", "tables"}, {"sent", "sent f0"}, {"strings", "strings"}, {"screens", "screens"},
      {"screen", "screen 4001"}, {"imprinter", "imprinter"}, {"firmware", "firmware"}, {"waits", "waits"}};
  std::set<std::string> listed;
  for (const RequestHelp& r : Requests()) {
    if (r.name.empty()) continue;
    listed.insert(r.name);
    EXPECT_FALSE(r.what.empty()) << r.name;
    auto it = samples.find(r.name);
    ASSERT_NE(it, samples.end()) << r.name << " has no sample here";
    // Only the words "unknown request" count as a failure. A sample may be refused for another
    // reason and still show that its name is served, which matters because all samples run against
    // one scanner, in list order, with "unplug" and "quit" among them.
    EXPECT_EQ(server.Handle(it->second).find("unknown request"), std::string::npos) << it->second;
  }
  // Each listed name was found among the samples, so equal counts mean the two sets are the same
  // and no sample is left for a request that is gone from the list.
  EXPECT_EQ(listed.size(), samples.size());
  const std::string help = server.Handle("help");
  // rfind with position 0 can match only at the start, so this checks that the answer begins with
  // "ok".
  EXPECT_EQ(help.rfind("ok\n", 0), 0u);
  EXPECT_NE(help.find("load N [length=LINES]"), std::string::npos);
  EXPECT_NE(server.Handle("frobnicate").find("\"help\" lists the requests"), std::string::npos);
}

// A sheet from an image file, loaded over the socket: the page start names the picture.
TEST(Control, LoadTakesSheetPicturesAndRefusesFilesItCannotRead) {
  EngineHost h;
  ControlServer server(*h.scanner);
  const std::string file = h.dir.path + "/side.pgm";
  // A plain-text PGM: two by two pixels, maximum 255, then the four grey values.
  std::ofstream(file) << "P2 2 2 255 0 64 128 255\n";
  EXPECT_EQ(server.Handle("load 2 front=" + file + " back=" + file + " dpi=100"), "ok\n2\n");
  EXPECT_EQ(server.Handle("load 1 front=" + h.dir.path + "/missing.png").rfind("error " + h.dir.path, 0), 0u);
  EXPECT_NE(server.Handle("load 1 front=" + file + " dpi=0").find("error dpi="), std::string::npos);
  // Both refused loads must leave the tray as it was, with the two sheets of the first request.
  EXPECT_EQ(h.engine().SheetsLeft(), 2u);
  // 100 x 100 pixels at 10 dpi: a 10 x 10 in sheet is loaded with a warning of what a scan cuts, or
  // fitted to the largest sheet without one.
  const std::string big = h.dir.path + "/big.pgm";
  // The binary form of PGM needs exactly width times height bytes after the header, here 10000.
  std::ofstream(big) << "P5 100 100 255\n" << std::string(100 * 100, '\x80');
  // The answer counts the whole tray, 2 + 1 = 3. The cut is half the excess width, (10.00 - 8.50)
  // / 2 = 0.75 in; the 10 in length is within 14.00 and loses nothing.
  EXPECT_EQ(server.Handle("load 1 front=" + big + " dpi=10"),
            "ok\n3\nwarning " + big + ": a sheet of 10.00 x 10.00 in (100 x 100 pixels at 10 dpi) is larger than "
            "the largest sheet the scanner takes, 8.50 x 14.00 in: a scan cuts up to 0.75 in off each side (fit "
            "scales it down to that sheet, dpi=DPI gives its scale)\n");
  EXPECT_EQ(server.Handle("load 1 front=" + big + " dpi=10 fit"), "ok\n4\n");
  EXPECT_NE(server.Handle("load 1 front=" + big + " fit=1").find("error fit takes no value"), std::string::npos);
}

#if defined(ENGINE_SIM_PROGRAM) && defined(ENGINE_SIM_CTL)
// Runs the client through the shell, so redirections inside args take effect and the result holds
// only what reaches standard output. The timeout command ends a client that hangs. The status is
// the exit code, or -1 if the shell could not be started or did not exit normally.
std::string RunCtl(const std::string& args, int* status) {
  std::string cmd = std::string("timeout 20 ") + ENGINE_SIM_CTL + " " + args;
  FILE* p = ::popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  while (p && std::fgets(buf, sizeof buf, p)) out += buf;
  // pclose waits for the command, so the output has to be read to its end first, or a client with
  // much to say could block on a full pipe.
  int rc = p ? ::pclose(p) : -1;
  *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

TEST(Control, ProgramServesTheDeviceAndTheCommandLineClientDrivesIt) {
  TempDir root;
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // execl returns only when it fails. The child then leaves with _exit, so that it does not run on
  // as a second copy of the test program.
  if (pid == 0) {
    ::execl(ENGINE_SIM_PROGRAM, ENGINE_SIM_PROGRAM, "--root", root.path.c_str(), "--serial", "CLI7", nullptr);
    ::_exit(127);
  }
  std::string dev = root.path + "/devices/CLI7.usb";
  usbdev::UsbHostClient host;
  bool up = false;
  // The device socket exists only once the new process has set it up, so connecting is tried up to
  // 200 times with a 10 ms pause after each failure.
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
  // The press came before this wait was sent, so the report must have been kept for it. 0xC1 is
  // 0x80, plus 0x40 for a long press, plus a count of one button.
  auto report = host.Wait(host.SendEventWait(), 2000);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->data.at(0), 0xC1);
  std::string state = RunCtl("--root " + root.path + " --serial CLI7 state", &st);
  EXPECT_EQ(st, 0);
  EXPECT_NE(state.find("plugged 1"), std::string::npos);
  // An error answer is said on standard error, where a script that discards the output still shows it.
  EXPECT_EQ(RunCtl("--root " + root.path + " --serial CLI7 no-such-request 2> /dev/null", &st), "");
  EXPECT_EQ(st, 1);
  // The order of the redirections matters: standard error is first pointed at the pipe, then
  // standard output is dropped, so the captured text is the error message alone.
  EXPECT_EQ(RunCtl("--root " + root.path + " --serial CLI7 load 1 front=/nonexistent/page.png 2>&1 > /dev/null", &st),
            "tt35-engine-simctl: /nonexistent/page.png: cannot be opened\n");
  EXPECT_EQ(st, 1);
  RunCtl("--root " + root.path + " --serial CLI7 quit", &st);
  EXPECT_EQ(st, 0);
  int status = 0;
  // waitpid gives 0 while the program still runs; this allows about 5 seconds for it to stop.
  for (int i = 0; i < 500 && ::waitpid(pid, &status, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // If the loop already collected the child, this call returns -1 and leaves status untouched, so
  // the exit code can still be checked below. Only a program that is still running gives 0 and is
  // killed.
  if (::waitpid(pid, &status, WNOHANG) == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    FAIL() << "program did not stop";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(usbdev::UsbHostClient().Connect(dev, 100));
}

TEST(Control, CommandLineClientListsTheRequestsWithoutAScanner) {
  int st = 0;
  const std::string help = RunCtl("help", &st);
  EXPECT_EQ(st, 0);
  // The leading newline asks for each name at the start of a line, so a name mentioned inside
  // another request's description does not count.
  for (const RequestHelp& r : Requests()) {
    if (!r.name.empty()) {
      EXPECT_NE(help.find("\n" + r.name), std::string::npos) << r.name;
    }
  }
}

// The screens the host sent, as PNG files a picture viewer opens: one by id, or all into a folder.
TEST(Control, CommandLineClientWritesScreensAsPng) {
  // The server lives in this process and the client in another. RunCtl blocks the test's thread,
  // so the server has to answer from a different one.
  EngineHost h;
  ControlServer server(*h.scanner);
  std::string why;
  const std::string ctl = h.dir.path + "/ctl";
  ASSERT_TRUE(server.Listen(ctl, &why)) << why;
  // A 128 x 96 screen, 24 bits bottom-up: left half red, right half blue; 34 units of 1086 bytes.
  const std::uint32_t units = 34, length = 10 + 1086 * units;
  // The length is 10 + 34 * 1086 = 36934 bytes. The picture needs 54 + 128 * 96 * 3 = 36918 bytes
  // after the 10-byte header, so it fits with 6 bytes to spare.
  Bytes d(length, 0);
  d[2] = 2;
  PutBe32(&d[3], length);
  PutBe16(&d[7], 4003);
  d[9] = units;
  // This points into d, which must not grow from here on. The BMP fields are little-endian and
  // each value fits its lowest byte, so single assignments are enough: pixel offset, header size,
  // width, height, planes and bits per pixel.
  std::uint8_t* bmp = &d[10];
  bmp[0] = 'B';
  bmp[1] = 'M';
  bmp[10] = 54;
  bmp[14] = 40;
  bmp[18] = 128;
  bmp[22] = 96;
  bmp[26] = 1;
  bmp[28] = 24;
  // BMP pixels are stored blue, green, red, so offset 2 is red and offset 0 blue. A row is 384
  // bytes, a multiple of four, and needs no padding.
  for (int y = 0; y < 96; ++y)
    for (int x = 0; x < 128; ++x) bmp[54 + (y * 128 + x) * 3 + (x < 64 ? 2 : 0)] = 0xFF;
  ASSERT_EQ(h.New(Typed(0xAA, 0xF0, length), 0, d).ss, 0);

  // Links at both names, to a file elsewhere: each is replaced by the screen, the file left as it was.
  const std::string kept = h.dir.path + "/kept";
  { std::ofstream(kept) << "another account's file"; }
  std::filesystem::create_directory(h.dir.path + "/screens");
  for (const char* name : {"/one.png", "/screens/screen-4003.png"})
    std::filesystem::create_symlink(kept, h.dir.path + name);

  int st = 0;
  const std::string one = h.dir.path + "/one.png";
  EXPECT_EQ(RunCtl("--control " + ctl + " screen 4003 " + one, &st), one + "\n");
  EXPECT_EQ(st, 0);
  const std::string out = RunCtl("--control " + ctl + " screens " + h.dir.path + "/screens", &st);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(out, h.dir.path + "/screens/screen-4003.png\n");
  std::ifstream keptNow(kept);
  EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(keptNow), std::istreambuf_iterator<char>()) ==
              "another account's file")
      << "written through a link";
  for (const std::string& file : {one, h.dir.path + "/screens/screen-4003.png"}) {
    EXPECT_FALSE(std::filesystem::is_symlink(file)) << file;
    auto png = LoadPicture(file, 0, &why);
    ASSERT_TRUE(png) << why;
    ASSERT_EQ(png->width, 128u);
    ASSERT_EQ(png->height, 96u);
    EXPECT_EQ(png->rgb[0], 0xFF);
    EXPECT_EQ(png->rgb[2], 0x00);
    // The last pixel starts at (95 * 128 + 127) * 3 = 36861, so its blue byte is the last of the
    // picture. The loaded picture is in red, green, blue order.
    EXPECT_EQ(png->rgb[(95 * 128 + 127) * 3 + 2], 0xFF);
    EXPECT_EQ(png->rgb[(95 * 128 + 127) * 3 + 0], 0x00);
  }
  // An id the host never sent must fail without leaving an empty file behind.
  RunCtl("--control " + ctl + " screen 4099 " + h.dir.path + "/none.png", &st);
  EXPECT_EQ(st, 1);
  EXPECT_FALSE(std::filesystem::exists(h.dir.path + "/none.png"));
}
#endif

}  // namespace
}  // namespace enginesim::test
