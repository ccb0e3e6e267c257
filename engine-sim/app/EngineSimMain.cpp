// tt35-engine-sim: serves one simulated scanner until stopped (SIGINT, SIGTERM or "quit").
//
//   tt35-engine-sim [--root DIR] [--serial S] [--vid HEX] [--pid HEX] [--socket PATH]
//                   [--control PATH] [--state DIR] [--old-family] [--engine-framed] [--imprinter]
//                   [--feed-delay MS] [--no-plug]
//
// Defaults: root = the platform's machine root (PLATFORM_ROOT, else its default); device socket
// <root>/devices/<serial>.usb; control socket <root>/devices/<serial>.ctl; state <root>/engine-sim.
#include <sys/stat.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "common/ToolCommandLine.h"
#include "enginesim/ControlServer.h"
#include "enginesim/SimulatedScanner.h"
#include "platform/paths.h"

namespace {
// Raised by OnSignal and by the control server's quit handler, and polled by main about every 50
// ms. The handler does nothing but this store because a signal can interrupt a thread anywhere,
// even one holding a lock; the teardown runs in main once its loop sees the flag.
std::atomic<bool> g_stop{false};
void OnSignal(int) { g_stop = true; }

constexpr char kHelp[] =
    "usage: tt35-engine-sim [--root DIR] [--serial S] [--vid HEX] [--pid HEX] [--socket PATH]\n"
    "                       [--control PATH] [--state DIR] [--old-family] [--engine-framed]\n"
    "                       [--imprinter] [--feed-delay MS] [--no-plug]\n"
    "Serves one simulated scanner until stopped (Ctrl-C, SIGTERM, or the control request \"quit\");\n"
    "tt35-engine-simctl talks to it (feeds sheets, plugs and unplugs it, writes display screens).\n"
    "\n"
    "  --root DIR        the machine root (default: $PLATFORM_ROOT, else ~/.local/state/tt35/root)\n"
    "  --serial S        the scanner's serial number (default TT35A00001)\n"
    "  --vid HEX, --pid HEX  its USB vendor and product id (default 1e7a, 0351)\n"
    "  --socket PATH     its device socket (default ROOT/devices/S.usb)\n"
    "  --control PATH    its control socket (default ROOT/devices/S.ctl)\n"
    "  --state DIR       where it keeps its records (default ROOT/engine-sim)\n"
    "  --old-family      answer as the older model family\n"
    "  --engine-framed   the engine frames its JPEG sides itself\n"
    "  --imprinter       with an imprinter\n"
    "  --feed-delay MS   a pause before each sheet is fed\n"
    "  --no-plug         start unplugged (plug it with tt35-engine-simctl --serial S plug)\n"
    "  --help            this text\n"
    "  --version         the version of the build\n";

// Returns the exit status, so main can end with "return Usage()": 2 for a bad command line, where
// a failed start gives 1.
int Usage() {
  std::fprintf(stderr,
               "usage: tt35-engine-sim [--root DIR] [--serial S] [--vid HEX] [--pid HEX] [--socket PATH]\n"
               "                       [--control PATH] [--state DIR] [--old-family] [--engine-framed]\n"
               "                       [--imprinter] [--feed-delay MS] [--no-plug]\n");
  return 2;
}
}  // namespace

int main(int argc, char** argv) {
  using namespace enginesim;
  // Has to come before the parsing loop, which knows neither --help nor --version and would answer
  // them with Usage(). Nothing has been created on disk at this point.
  if (tt35tool::AnswerHelpOrVersion(argc, argv, "tt35-engine-sim", kHelp)) return 0;
  Profile profile;
  std::string root;
  std::string socketPath, controlPath, stateDir;
  bool plug = true;
  int feedDelay = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the following argument as the option's value and moves i past it. At the end of the
    // line it yields nullptr, which makes the option's condition false, so a trailing "--serial"
    // falls through every branch to Usage().
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (a == "--root" && (v = next())) root = v;
    else if (a == "--serial" && (v = next())) profile.serial = v;
    else if (a == "--vid" && (v = next())) profile.vendorId = static_cast<std::uint16_t>(std::strtoul(v, nullptr, 16));
    else if (a == "--pid" && (v = next())) profile.productId = static_cast<std::uint16_t>(std::strtoul(v, nullptr, 16));
    else if (a == "--socket" && (v = next())) socketPath = v;
    else if (a == "--control" && (v = next())) controlPath = v;
    else if (a == "--state" && (v = next())) stateDir = v;
    else if (a == "--feed-delay" && (v = next())) feedDelay = std::atoi(v);
    else if (a == "--old-family") profile.variant = Variant::kOldFamily;
    else if (a == "--engine-framed") profile.b96 |= 0x01;
    else if (a == "--imprinter") profile.b97 |= 0x04;
    else if (a == "--no-plug") plug = false;
    else return Usage();
  }
  if (root.empty()) {
    std::string why;
    if (!platform::PrepareMachineRoot(&why)) {
      std::fprintf(stderr, "tt35-engine-sim: %s\n", why.c_str());
      return 1;
    }
    root = platform::MachineRootHostPath();
  } else {
    ::mkdir(root.c_str(), 0700);
    // An absolute root keeps PLATFORM_ROOT and the default paths below independent of the working
    // directory: "./a/../sim" given in /tmp becomes /tmp/sim. The normalising is purely textual,
    // so symbolic links are not resolved.
    root = std::filesystem::absolute(root).lexically_normal().string();
  }
  // The scanner's presence goes to the daemon of the root it serves.
  ::setenv("PLATFORM_ROOT", root.c_str(), 1);
  // mkdir makes one level only, so the root has to exist by now. Its result is ignored because the
  // folder is normally there from an earlier run.
  std::string devices = root + "/devices";
  ::mkdir(devices.c_str(), 0755);
  // The defaults are filled in after the whole command line is read, so --serial counts wherever
  // it stands. Serial TT35A00001 gives devices/TT35A00001.usb and devices/TT35A00001.ctl under the
  // root.
  if (socketPath.empty()) socketPath = devices + "/" + profile.serial + ".usb";
  if (controlPath.empty()) controlPath = devices + "/" + profile.serial + ".ctl";
  if (stateDir.empty()) {
    stateDir = root + "/engine-sim";
    ::mkdir(stateDir.c_str(), 0755);
  }
  // Declared before the control server, which refers to it: locals are destroyed in reverse order,
  // so the scanner outlives the server on the early returns too.
  SimulatedScanner scanner(profile, socketPath, stateDir);
  scanner.GetEngine().SetFeedDelay(feedDelay);
  ControlServer control(scanner);
  control.SetQuitHandler([] { g_stop = true; });
  std::string why;
  if (!control.Listen(controlPath, &why)) {
    std::fprintf(stderr, "tt35-engine-sim: control socket: %s\n", why.c_str());
    return 1;
  }
  // With --no-plug the && skips Plug entirely, and the scanner waits for a plug request on the
  // control socket, which is already listening.
  if (plug && !scanner.Plug(&why)) {
    std::fprintf(stderr, "tt35-engine-sim: device socket: %s\n", why.c_str());
    return 1;
  }
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  std::printf("device %s\ncontrol %s\n", socketPath.c_str(), controlPath.c_str());
  // Output to a pipe or file is fully buffered, so without the flush a program waiting for these
  // two lines would see nothing while the loop below runs.
  std::fflush(stdout);
  while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Control goes first, so that no request can reach the scanner while it is being unplugged.
  control.Stop();
  scanner.Unplug();
  return 0;
}
