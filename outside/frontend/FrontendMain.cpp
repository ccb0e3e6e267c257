// tt35-frontend OUT_DIR [--instance NNNN] [--dpi N] [--simplex] [--raster]
//
// Scans the pages in the feeder of the installed scanner (device key instance NNNN, default 0001) as
// an image-acquisition front end does, through the in-process server and the service, into image
// files in OUT_DIR: page-NNN-front.jpg and page-NNN-back.jpg, or .pnm with --raster.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ScanSession.h"
#include "platform/com.h"
#include "platform/text.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: tt35-frontend OUT_DIR [--instance NNNN] [--dpi N] [--simplex] [--raster]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argv[1][0] == '-') return Usage();
  frontend::ScanOptions options;
  options.outFolder = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--instance" && i + 1 < argc && std::string(argv[i + 1]).size() == 4) {
      options.instance = platform::FromUtf8(argv[++i]);
    } else if (a == "--dpi" && i + 1 < argc && std::atoi(argv[i + 1]) > 0) {
      options.dpi = std::atoi(argv[++i]);
    } else if (a == "--simplex") {
      options.duplex = false;
    } else if (a == "--raster") {
      options.jpeg = false;
    } else {
      return Usage();
    }
  }
  // Progress lines show as they happen, also through a pipe.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const platform::HRESULT hrCom = platform::CoInitialize(nullptr);
  if (platform::FAILED(hrCom)) {
    std::fprintf(stderr, "tt35-frontend: COM cannot start (0x%08X)\n", static_cast<unsigned>(hrCom));
    return 1;
  }
  bool ok = false;
  std::string error;
  {
    frontend::ScanSession session(options);
    ok = session.Run();
    error = session.Error();
  }
  platform::CoUninitialize();
  if (!ok) std::fprintf(stderr, "tt35-frontend: %s\n", error.c_str());
  return ok ? 0 : 1;
}
