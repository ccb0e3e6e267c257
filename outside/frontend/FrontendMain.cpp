// tt35-frontend OUT_DIR [options]   (tt35-frontend --help lists them)
//
// Scans the pages in the feeder of the installed scanner as an image-acquisition front end does,
// through the in-process server and the service, into image files in OUT_DIR (made when missing):
// page-NNN-front.EXT and page-NNN-back.EXT.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "ScanSession.h"
#include "ScanStop.h"
#include "platform/com.h"
#include "platform/text.h"

namespace {

constexpr char kHelp[] =
    "usage: tt35-frontend OUT_DIR [options]\n"
    "Scans every sheet in the scanner's feeder into image files in OUT_DIR (made when missing),\n"
    "one per side: page-NNN-front.EXT, page-NNN-back.EXT.\n"
    "\n"
    "  --dpi N, --resolution N   resolution in dots per inch: 100, 150 (default), 200, 300, 400, 500, 600\n"
    "  --mode MODE               colour (default), gray, or bw (black and white, written as a 1-bit\n"
    "                            image: PNM, or PNG with --format png)\n"
    "  --paper SIZE              auto (default: the scanner finds the sheet's edges, up to 300 dpi),\n"
    "                            letter, a4 or legal\n"
    "  --duplex, --simplex       both sides (default) or the front only\n"
    "  --format FORMAT           jpeg (default), png or pnm (the scanner sends lines, written\n"
    "                            losslessly)\n"
    "  --raster                  the same as --format pnm\n"
    "  --double-feed ACTION      ultrasonic double-feed detection: off (default), stop (the job ends\n"
    "                            there) or continue (the page comes with the report, the job goes on)\n"
    "  --rotation DEGREES        the scanner turns each side: 0 (default), 90, 180, 270 or auto\n"
    "  --brightness N            1 to 255 (128 leaves the image as it is)\n"
    "  --contrast N              1 to 255 (128 leaves the image as it is)\n"
    "  --gamma X                 gamma correction, 0.5 to 4.0 (1.0 leaves the image as it is)\n"
    "  --batch FORMAT            name the files by FORMAT, a file name holding one number (%d, %03d):\n"
    "                            each side written takes the next number\n"
    "  --batch-start N           the first number (default 1): of the sheets in page-NNN-... names,\n"
    "                            or of the sides with --batch. A folder holding pages of an earlier\n"
    "                            job is refused unless one of these two is given; a file already\n"
    "                            there is never replaced\n"
    "  -p, --progress            a line on standard error within each side: how much came, how fast\n"
    "  --instance NNNN           the scanner's device key instance (default 0001)\n"
    "  --help                    this text\n"
    "On SIGINT or SIGTERM the job stops after the read under way: the side under way is given up,\n"
    "the scanner released, and the files written are listed (a second signal ends at once).\n";

int Usage(const std::string& why) {
  std::fprintf(stderr, "tt35-frontend: %s\n(tt35-frontend --help lists the options)\n", why.c_str());
  return 2;
}

bool ParseDpi(const std::string& text, int* dpi) {
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str() || *end != '\0' || v <= 0 || v > 10000) return false;
  *dpi = static_cast<int>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using frontend::ColourMode;
  using frontend::PaperSize;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kHelp, stdout);
      return 0;
    }
  }
  if (argc < 2 || argv[1][0] == '-') return Usage("the first argument is the output folder");
  frontend::ScanOptions options;
  options.outFolder = argv[1];
  bool formatJpeg = true;
  bool startGiven = false;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    const std::string value = hasValue ? argv[i + 1] : "";
    if (a == "--instance" && hasValue) {
      if (value.size() != 4) return Usage("an instance is four characters, as 0001");
      options.instance = platform::FromUtf8(value);
      ++i;
    } else if ((a == "--dpi" || a == "--resolution") && hasValue) {
      if (!ParseDpi(value, &options.settings.dpi)) return Usage("no resolution: " + value);
      ++i;
    } else if (a == "--mode" && hasValue) {
      if (value == "colour" || value == "color") options.settings.mode = ColourMode::kColour;
      else if (value == "gray" || value == "grey") options.settings.mode = ColourMode::kGray;
      else if (value == "bw" || value == "black-and-white" || value == "lineart")
        options.settings.mode = ColourMode::kBlackAndWhite;
      else return Usage("no colour mode: " + value + " (colour, gray or bw)");
      ++i;
    } else if (a == "--paper" && hasValue) {
      if (value == "letter") options.settings.paper = PaperSize::kLetter;
      else if (value == "a4" || value == "A4") options.settings.paper = PaperSize::kA4;
      else if (value == "legal") options.settings.paper = PaperSize::kLegal;
      else if (value == "auto" || value == "automatic") options.settings.paper = PaperSize::kAutomatic;
      else return Usage("no paper size: " + value + " (letter, a4, legal or auto)");
      ++i;
    } else if (a == "--format" && hasValue) {
      formatJpeg = value == "jpeg" || value == "jpg";
      if (value == "png") options.rasterFormat = frontend::RasterFileFormat::kPng;
      else if (value == "pnm" || formatJpeg) options.rasterFormat = frontend::RasterFileFormat::kPnm;
      else return Usage("no file format: " + value + " (jpeg, png or pnm)");
      ++i;
    } else if (a == "--double-feed" && hasValue) {
      if (value == "off") options.settings.doubleFeed = frontend::DoubleFeedCheck::kOff;
      else if (value == "stop") options.settings.doubleFeed = frontend::DoubleFeedCheck::kStop;
      else if (value == "continue") options.settings.doubleFeed = frontend::DoubleFeedCheck::kContinue;
      else return Usage("no double-feed action: " + value + " (off, stop or continue)");
      ++i;
    } else if (a == "--rotation" && hasValue) {
      if (value != "0" && value != "90" && value != "180" && value != "270" && value != "auto")
        return Usage("no rotation: " + value + " (0, 90, 180, 270 or auto)");
      options.settings.rotation = value == "auto" ? u"Auto" : platform::FromUtf8(value);
      ++i;
    } else if ((a == "--brightness" || a == "--contrast") && hasValue) {
      char* end = nullptr;
      const long v = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || v < 1 || v > 255) return Usage("no " + a.substr(2) + ": " + value + " (1 to 255)");
      (a == "--brightness" ? options.settings.brightness : options.settings.contrast) = platform::FromUtf8(value);
      ++i;
    } else if (a == "--gamma" && hasValue) {
      char* end = nullptr;
      const double v = std::strtod(value.c_str(), &end);
      if (value.empty() || *end != '\0' || !(v >= 0.5 && v <= 4.0)) return Usage("no gamma: " + value + " (0.5 to 4.0)");
      options.settings.gamma = platform::FromUtf8(value);
      ++i;
    } else if (a == "--batch" && hasValue) {
      std::string why;
      if (!frontend::CheckNamePattern(value, &why)) return Usage("no name pattern: " + value + " (" + why + ")");
      options.naming.pattern = value;
      ++i;
    } else if (a == "--batch-start" && hasValue) {
      char* end = nullptr;
      const long v = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || v < 0 || v > 99999999) return Usage("no start number: " + value);
      options.naming.start = v;
      startGiven = true;
      ++i;
    } else if (a == "-p" || a == "--progress") {
      options.progress = true;
    } else if (a == "--raster") {
      formatJpeg = false;
      options.rasterFormat = frontend::RasterFileFormat::kPnm;
    } else if (a == "--simplex") {
      options.settings.duplex = false;
    } else if (a == "--duplex") {
      options.settings.duplex = true;
    } else {
      return Usage("unknown option or missing value: " + a);
    }
  }
  options.settings.jpeg = formatJpeg;

  std::error_code made;
  std::filesystem::create_directories(options.outFolder, made);
  if (made || !std::filesystem::is_directory(options.outFolder)) {
    std::fprintf(stderr, "tt35-frontend: cannot make the output folder %s%s%s\n", options.outFolder.c_str(),
                 made ? ": " : "", made ? made.message().c_str() : "");
    return 1;
  }

  // Another job's pages in the folder would mix with this one's.
  if (options.naming.pattern.empty() && !startGiven) {
    const std::vector<std::string> earlier = frontend::EarlierPages(options.outFolder);
    if (!earlier.empty()) {
      std::fprintf(stderr,
                   "tt35-frontend: %s holds pages of an earlier job (%s%s): scan into another folder, or number\n"
                   "this job's files on with --batch-start N, or name them with --batch FORMAT\n",
                   options.outFolder.c_str(), earlier.front().c_str(), earlier.size() > 1 ? ", ..." : "");
      return 1;
    }
  }
  frontend::ScanStop stop;
  options.stopRequested = [&stop] { return stop.Requested(); };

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
  if (stop.Signal() != 0) return 128 + stop.Signal();
  return ok ? 0 : 1;
}
