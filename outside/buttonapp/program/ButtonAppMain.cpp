// The scan-button application stand-in as a program: holds its objects for one scanner until its
// standard input ends.
//   ScanButtonApp.exe <friendly name> [--no-channelmux] [--count N] [--maximum N]
// Prints "ready" once the objects exist; ends with 0, or 1 when they cannot be made.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "buttonapp/ButtonApplication.h"
#include "platform/text.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: ScanButtonApp.exe <friendly name> [--no-channelmux] [--count N] [--maximum N]\n");
    return 2;
  }
  buttonapp::ApplicationOptions options;
  options.friendlyName = platform::FromUtf8(argv[1]);
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-channelmux") == 0) {
      options.channelMux = false;
    } else if (std::strcmp(argv[i], "--count") == 0 && i + 1 < argc) {
      options.channelMuxCount = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--maximum") == 0 && i + 1 < argc) {
      options.channelMuxMaximum = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  buttonapp::ButtonApplication application(options);
  if (!application.Start()) {
    std::fprintf(stderr, "objects not created: %u\n", static_cast<unsigned>(platform::GetLastError()));
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  return 0;
}
