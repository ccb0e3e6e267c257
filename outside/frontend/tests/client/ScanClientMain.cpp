// frontend_scan_client OUT_DIR LOCK_TIMEOUT_MS
//
// One front end under a test's control, for tests that run several at once: it scans as tt35-frontend
// does, but says "lock" before it asks for the lock and "locked" once it holds it, each time waiting
// for a line on its standard input before it goes on, and ends with "end ok" or "end failed: ...".
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "ScanSession.h"
#include "platform/com.h"

namespace {

void Say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

void AwaitGo() {
  std::string line;
  if (!std::getline(std::cin, line)) std::exit(3);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  frontend::ScanOptions options;
  options.outFolder = argv[1];
  options.lockTimeoutMs = static_cast<platform::DWORD>(std::strtoul(argv[2], nullptr, 10));
  options.beforeLock = [] {
    Say("lock");
    AwaitGo();
  };
  options.afterLock = [] {
    Say("locked");
    AwaitGo();
  };
  if (platform::FAILED(platform::CoInitialize(nullptr))) return 1;
  bool ok = false;
  std::string error;
  {
    frontend::ScanSession session(options);
    ok = session.Run();
    error = session.Error();
  }
  platform::CoUninitialize();
  std::printf("%s\n", ok ? "end ok" : ("end failed: " + error).c_str());
  std::fflush(stdout);
  return ok ? 0 : 1;
}
