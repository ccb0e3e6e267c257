// tt35-install [install | start | stop] [--from HOST_DIR] [--serial S] [--instance NNNN] [--digit D]
//              [--registration Service|RegServer] | --help | --version
//
// install (the default) lays out the machine root for one scanner instance: the Windows folders,
// the built files from HOST_DIR (default: this program's folder) in them, the device key and
// machine values, then the service program's registration and TT35IP.dll's DllRegisterServer; a
// running service of the instance is stopped for it and started again. start and stop run the
// instance's service through the service manager.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Installation.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace {

// Goes to stderr alone after a usage error, and to stdout in front of kHelp for --help.
// ToolAnswersTest expects the output to begin with "usage: tt35-install ", so this text has to
// come first and keep that start.
constexpr char kUsage[] =
    "usage: tt35-install [install|start|stop] [--from HOST_DIR] [--serial S] [--instance NNNN]\n"
    "                    [--digit D] [--registration Service|RegServer]\n";

// --help and --version are listed here and not in kUsage; ToolAnswersTest looks for both in the
// --help output.
constexpr char kHelp[] =
    "\n"
    "Installs one scanner instance in the machine root and runs its service.\n"
    "\n"
    "  install    (the default) lays the machine root out, places the built files, writes the device\n"
    "             key and registers the service and the in-process server. Run again while the\n"
    "             service runs, it stops the service, updates the installation and starts it again.\n"
    "  start      starts the instance's service through the service manager\n"
    "  stop       stops it\n"
    "\n"
    "  --from HOST_DIR        the folder holding the built files (default: this program's folder)\n"
    "  --serial S             the scanner the instance is for (default TT35A00001); when named, it\n"
    "                         must be plugged\n"
    "  --instance NNNN        the four characters of the instance's device key (default 0001)\n"
    "  --digit D              the class identity of the service program, 0 to 9 (default 0)\n"
    "  --registration R       Service (default) installs the service, RegServer only the local server\n"
    "  --help                 this text\n"
    "  --version              the program's version\n"
    "\n"
    "Options take their value as the next word or after \"=\". The machine root is PLATFORM_ROOT,\n"
    "else ~/.local/state/tt35/root. Exit status: 0 done, 1 failed (the reason on stderr), 2 usage.\n";

// Returns the usage status so that main can end with "return Usage()".
int Usage() {
  std::fprintf(stderr, "%s", kUsage);
  return 2;
}

// The link /proc/self/exe leads to the running binary whatever the working folder or the way it
// was started. If it cannot be read, the current folder stands in.
std::string OwnFolder() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : self.parent_path().string();
}

}  // namespace

// Reads the whole command line before it touches the machine root, so --help, --version and usage
// errors leave the root as it was. Then it prepares the root, runs one verb on one Installation
// and maps the outcome to status 0 or 1.
int main(int argc, char** argv) {
  install::InstallOptions options;
  options.sourceFolder = OwnFolder();
  std::string verb = "install";
  int first = 1;
  // A first word without a leading dash is taken as the verb unchecked. It is judged after the
  // options, so an unknown verb followed by --help still prints the help.
  if (argc > 1 && argv[1][0] != '-') {
    verb = argv[1];
    first = 2;
  }
  for (int i = first; i < argc; ++i) {
    std::string a = argv[i];
    // Handled before a value is looked for, because --help and --version take none and may be the
    // last word.
    if (a == "--help" || a == "-h") {
      std::printf("%s%s", kUsage, kHelp);
      return 0;
    }
    if (a == "--version") {
      std::printf("tt35-install %s\n", TT35_VERSION);
      return 0;
    }
    std::string value;
    // Splits at the first "=": "--digit=3" becomes "--digit" and "3", and "--from=a=b" keeps "a=b"
    // as its value. The value is copied out before resize cuts it off.
    if (const std::size_t equals = a.find('='); a.rfind("--", 0) == 0 && equals != std::string::npos) {
      value = a.substr(equals + 1);
      a.resize(equals);
    } else if (i + 1 < argc) {
      // Moves i on so that the loop does not read the value as an option; the next word is taken
      // even if it begins with a dash.
      value = argv[++i];
    } else {
      return Usage();
    }
    const char* v = value.c_str();
    // The conditions on the value are part of each match, so a known option with an unfit value
    // falls through to Usage: "--digit 12" and an empty --serial are refused like an unknown
    // option.
    if (a == "--from") {
      options.sourceFolder = v;
    } else if (a == "--serial" && !value.empty()) {
      options.serial = platform::FromUtf8(v);
      // Tells a serial given by the user from the default; according to the help, a named scanner
      // must be plugged.
      options.serialNamed = true;
    } else if (a == "--instance" && value.size() == 4) {
      options.instance = platform::FromUtf8(v);
    } else if (a == "--digit" && value.size() == 1 && v[0] >= '0' && v[0] <= '9') {
      // The range check above makes this 0 to 9: '7' - '0' is 7.
      options.digit = v[0] - '0';
    } else if (a == "--registration") {
      options.registration = platform::FromUtf8(v);
    } else {
      return Usage();
    }
  }
  // From here on the verb is one of three, which lets the last else below stand for stop.
  if (verb != "install" && verb != "start" && verb != "stop") return Usage();

  std::string why;
  // Done before the Installation works on the root; a failure ends with status 1 and its reason on
  // stderr.
  if (!platform::PrepareMachineRoot(&why)) {
    std::fprintf(stderr, "tt35-install: %s\n", why.c_str());
    return 1;
  }
  install::Installation installation(options);
  bool ok = false;
  if (verb == "install") {
    ok = installation.Install();
    // The names are asked of the same object that did the work, and Restarted adds the last clause
    // when a running service was stopped and started again.
    if (ok)
      std::printf("installed %s for %s (device key HKLM\\%s)%s\n", platform::ToUtf8(installation.ServiceProgram()).c_str(),
                  platform::ToUtf8(installation.SymbolicName()).c_str(), platform::ToUtf8(installation.DeviceKey()).c_str(),
                  installation.Restarted() ? "; the service was stopped for the update and runs again" : "");
  } else if (verb == "start") {
    ok = installation.StartService();
    if (ok) std::printf("service %s running\n", platform::ToUtf8(installation.ServiceName()).c_str());
  } else {
    ok = installation.StopService();
    if (ok) std::printf("service %s stopped\n", platform::ToUtf8(installation.ServiceName()).c_str());
  }
  // Error is read from the installation while it still exists, and the verb in the message shows
  // which action failed.
  if (!ok) std::fprintf(stderr, "tt35-install %s: %s\n", verb.c_str(), installation.Error().c_str());
  return ok ? 0 : 1;
}
