// tt35-install [install | start | stop] [--from HOST_DIR] [--serial S] [--instance NNNN] [--digit D]
//              [--registration Service|RegServer]
//
// install (the default) lays out the machine root named by PLATFORM_ROOT for one scanner instance:
// the built files from HOST_DIR (default: this program's folder) in their Windows folders, the device
// key and machine values, then the service program's registration and TT35IP.dll's
// DllRegisterServer. start and stop run the instance's service through the service manager.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Installation.h"
#include "platform/text.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: tt35-install [install|start|stop] [--from HOST_DIR] [--serial S] [--instance NNNN]\n"
               "                    [--digit D] [--registration Service|RegServer]\n");
  return 2;
}

std::string OwnFolder() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : self.parent_path().string();
}

}  // namespace

int main(int argc, char** argv) {
  install::InstallOptions options;
  options.sourceFolder = OwnFolder();
  std::string verb = "install";
  int first = 1;
  if (argc > 1 && argv[1][0] != '-') {
    verb = argv[1];
    first = 2;
  }
  for (int i = first; i < argc; ++i) {
    const std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (v == nullptr) return Usage();
    ++i;
    if (a == "--from") {
      options.sourceFolder = v;
    } else if (a == "--serial") {
      options.serial = platform::FromUtf8(v);
    } else if (a == "--instance" && std::string(v).size() == 4) {
      options.instance = platform::FromUtf8(v);
    } else if (a == "--digit" && std::string(v).size() == 1 && v[0] >= '0' && v[0] <= '9') {
      options.digit = v[0] - '0';
    } else if (a == "--registration") {
      options.registration = platform::FromUtf8(v);
    } else {
      return Usage();
    }
  }

  install::Installation installation(options);
  bool ok = false;
  if (verb == "install") {
    ok = installation.Install();
    if (ok)
      std::printf("installed %s for %s (device key HKLM\\%s)\n", platform::ToUtf8(installation.ServiceProgram()).c_str(),
                  platform::ToUtf8(installation.SymbolicName()).c_str(), platform::ToUtf8(installation.DeviceKey()).c_str());
  } else if (verb == "start") {
    ok = installation.StartService();
    if (ok) std::printf("service %s running\n", platform::ToUtf8(installation.ServiceName()).c_str());
  } else if (verb == "stop") {
    ok = installation.StopService();
    if (ok) std::printf("service %s stopped\n", platform::ToUtf8(installation.ServiceName()).c_str());
  } else {
    return Usage();
  }
  if (!ok) std::fprintf(stderr, "tt35-install %s: %s\n", verb.c_str(), installation.Error().c_str());
  return ok ? 0 : 1;
}
