// tt35-frontend OUT_DIR [options]   (tt35-frontend --help lists them)
//
// Scans the pages in the feeder of the installed scanner as an image-acquisition front end does,
// through the in-process server and the service, into image files in OUT_DIR (made when missing):
// page-NNN-front.EXT and page-NNN-back.EXT.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "ScanSession.h"
#include "common/ToolCommandLine.h"
#include "ScanStop.h"
#include "platform/com.h"
#include "platform/text.h"

namespace {

constexpr char kHelp[] =
    "usage: tt35-frontend OUT_DIR [options]\n"
    "Scans every sheet in the scanner's feeder into image files in OUT_DIR (made when missing),\n"
    "one per side: page-NNN-front.EXT, page-NNN-back.EXT.\n"
    "Options take their value as \"--option value\" or \"--option=value\"; values in any letter case.\n"
    "\n"
    "  --dpi N, --resolution N   resolution in dots per inch, one the scanner offers (this one: 100,\n"
    "                            150 (default), 200, 300, 400, 500, 600); another one is refused\n"
    "  --mode MODE               color (default; also colour), gray (also grey), or lineart (also bw:\n"
    "                            black and white, written as a 1-bit image: PNM, or PNG with\n"
    "                            --format png)\n"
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
    "  --verbose                 also the calls to the scanner and their answers\n"
    "  --help                    this text\n"
    "  --version                 the version of the build\n"
    "\n"
    "On SIGINT or SIGTERM the job stops after the read under way: the side under way is given up,\n"
    "the scanner released, and the files written are listed (a second signal ends at once).\n"
    "\n"
    "Exit status:\n"
    "  0   every sheet scanned, nothing reported\n"
    "  1   another failure (the message says which)\n"
    "  2   a wrong option, or a setting the scanner does not offer (nothing was scanned)\n"
    "  3   the scanner is in use by another application\n"
    "  6   paper jammed or misfed, or a double feed stopped the job\n"
    "  7   no documents: the feeder is empty\n"
    "  8   the feeder's cover is open\n"
    "  9   the scanner is not connected or does not answer\n"
    "  12  the job ended, but the scanner reported a problem with a page (named in the output:\n"
    "      a double feed the job went on after, a side that could not be read)\n"
    "  128+N  the job was stopped by signal N\n";

int Usage(const std::string& why) {
  std::fprintf(stderr, "tt35-frontend: %s\n(tt35-frontend --help lists the options)\n", why.c_str());
  return static_cast<int>(frontend::Outcome::kRefused);
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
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
  if (tt35tool::AnswerHelpOrVersion(argc, argv, "tt35-frontend", kHelp)) return 0;
  if (argc < 2 || argv[1][0] == '-') return Usage("the first argument is the output folder");
  frontend::ScanOptions options;
  options.outFolder = argv[1];
  bool formatJpeg = true;
  bool startGiven = false;
  tt35tool::Arguments arguments(argc, argv, 2);
  while (arguments.Next()) {
    const std::string a = arguments.Name();
    const bool takesValue = a == "--instance" || a == "--dpi" || a == "--resolution" || a == "--mode" ||
                            a == "--paper" || a == "--format" || a == "--double-feed" || a == "--rotation" ||
                            a == "--brightness" || a == "--contrast" || a == "--gamma" || a == "--batch" ||
                            a == "--batch-start";
    std::string given;
    if (takesValue && !arguments.Value(&given)) return Usage("the option " + a + " needs a value");
    if (!takesValue && arguments.HasAttachedValue()) return Usage("the option " + a + " takes no value");
    // One case rule for every value: letter case does not matter.
    const std::string value = Lower(given);
    if (a == "--instance") {
      if (given.size() != 4) return Usage("an instance is four characters, as 0001");
      options.instance = platform::FromUtf8(given);
    } else if (a == "--dpi" || a == "--resolution") {
      if (!ParseDpi(value, &options.settings.dpi)) return Usage("no resolution: " + given);
    } else if (a == "--mode") {
      if (value == "colour" || value == "color") options.settings.mode = ColourMode::kColour;
      else if (value == "gray" || value == "grey") options.settings.mode = ColourMode::kGray;
      else if (value == "bw" || value == "black-and-white" || value == "lineart")
        options.settings.mode = ColourMode::kBlackAndWhite;
      else return Usage("no colour mode: " + given + " (color, gray or lineart)");
    } else if (a == "--paper") {
      if (value == "letter") options.settings.paper = PaperSize::kLetter;
      else if (value == "a4") options.settings.paper = PaperSize::kA4;
      else if (value == "legal") options.settings.paper = PaperSize::kLegal;
      else if (value == "auto" || value == "automatic") options.settings.paper = PaperSize::kAutomatic;
      else return Usage("no paper size: " + given + " (letter, a4, legal or auto)");
    } else if (a == "--format") {
      formatJpeg = value == "jpeg" || value == "jpg";
      if (value == "png") options.rasterFormat = frontend::RasterFileFormat::kPng;
      else if (value == "pnm" || formatJpeg) options.rasterFormat = frontend::RasterFileFormat::kPnm;
      else return Usage("no file format: " + given + " (jpeg, png or pnm)");
    } else if (a == "--double-feed") {
      if (value == "off") options.settings.doubleFeed = frontend::DoubleFeedCheck::kOff;
      else if (value == "stop") options.settings.doubleFeed = frontend::DoubleFeedCheck::kStop;
      else if (value == "continue") options.settings.doubleFeed = frontend::DoubleFeedCheck::kContinue;
      else return Usage("no double-feed action: " + given + " (off, stop or continue)");
    } else if (a == "--rotation") {
      if (value != "0" && value != "90" && value != "180" && value != "270" && value != "auto")
        return Usage("no rotation: " + given + " (0, 90, 180, 270 or auto)");
      options.settings.rotation = value == "auto" ? u"Auto" : platform::FromUtf8(value);
    } else if (a == "--brightness" || a == "--contrast") {
      char* end = nullptr;
      const long v = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || v < 1 || v > 255) return Usage("no " + a.substr(2) + ": " + given + " (1 to 255)");
      (a == "--brightness" ? options.settings.brightness : options.settings.contrast) = platform::FromUtf8(value);
    } else if (a == "--gamma") {
      char* end = nullptr;
      const double v = std::strtod(value.c_str(), &end);
      if (value.empty() || *end != '\0' || !(v >= 0.5 && v <= 4.0)) return Usage("no gamma: " + given + " (0.5 to 4.0)");
      options.settings.gamma = platform::FromUtf8(value);
    } else if (a == "--batch") {
      // A file name keeps its letter case.
      std::string why;
      if (!frontend::CheckNamePattern(given, &why)) return Usage("no name pattern: " + given + " (" + why + ")");
      options.naming.pattern = given;
    } else if (a == "--batch-start") {
      char* end = nullptr;
      const long v = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || v < 0 || v > 99999999) return Usage("no start number: " + given);
      options.naming.start = v;
      startGiven = true;
    } else if (a == "-p" || a == "--progress") {
      options.progress = true;
    } else if (a == "--raster") {
      formatJpeg = false;
      options.rasterFormat = frontend::RasterFileFormat::kPnm;
    } else if (a == "--simplex") {
      options.settings.duplex = false;
    } else if (a == "--duplex") {
      options.settings.duplex = true;
    } else if (a == "--verbose") {
      options.verbose = true;
    } else {
      return Usage("unknown option: " + a);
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
    std::fprintf(stderr, "tt35-frontend: the component system cannot start (0x%08X)\n", static_cast<unsigned>(hrCom));
    return 1;
  }
  frontend::Outcome outcome = frontend::Outcome::kDone;
  std::string error;
  {
    frontend::ScanSession session(options);
    session.Run();
    error = session.Error();
    outcome = session.Result();
  }
  platform::CoUninitialize();
  if (!error.empty()) std::fprintf(stderr, "tt35-frontend: %s\n", error.c_str());
  if (outcome == frontend::Outcome::kDoneWithProblems)
    std::fprintf(stderr, "tt35-frontend: the scanner reported a problem with a page (named above): check those "
                         "pages, and scan them again where needed\n");
  if (stop.Signal() != 0) return 128 + stop.Signal();
  return static_cast<int>(outcome);
}
