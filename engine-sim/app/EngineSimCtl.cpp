// tt35-engine-simctl: sends one request to a running simulated scanner and prints the answer.
//
//   tt35-engine-simctl (--control PATH | [--root DIR] --serial S) REQUEST...
//
// The request words are joined by spaces (see ControlServer.h for the requests). Exit status 0
// for "ok", 1 for an error answer, 2 when the scanner cannot be reached.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "enginesim/ControlServer.h"

int main(int argc, char** argv) {
  std::string control, serial, request;
  const char* envRoot = std::getenv("PLATFORM_ROOT");
  std::string root = envRoot && *envRoot ? envRoot : ".";
  int i = 1;
  for (; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--control" && i + 1 < argc) control = argv[++i];
    else if (a == "--root" && i + 1 < argc) root = argv[++i];
    else if (a == "--serial" && i + 1 < argc) serial = argv[++i];
    else break;
  }
  for (; i < argc; ++i) request += (request.empty() ? "" : " ") + std::string(argv[i]);
  if (control.empty() && !serial.empty()) control = root + "/devices/" + serial + ".ctl";
  if (control.empty() || request.empty()) {
    std::fprintf(stderr, "usage: tt35-engine-simctl (--control PATH | [--root DIR] --serial S) REQUEST...\n");
    return 2;
  }
  enginesim::ControlClient c;
  if (!c.Connect(control)) {
    std::fprintf(stderr, "tt35-engine-simctl: cannot reach %s\n", control.c_str());
    return 2;
  }
  std::vector<std::string> lines;
  bool ok = c.Request(request, &lines, 600000);
  for (const std::string& l : lines) std::printf("%s\n", l.c_str());
  return ok ? 0 : 1;
}
