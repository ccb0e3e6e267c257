// tt35-engine-simctl: sends one request to a running simulated scanner and prints the answer.
//
//   tt35-engine-simctl (--control PATH | [--root DIR] --serial S) REQUEST...
//   tt35-engine-simctl help
//
// Without --root the scanner is looked for in the platform's machine root (PLATFORM_ROOT, else its
// default), where tt35-engine-sim plugs it. The request words are joined by spaces; `help` lists the requests. The tool itself turns screens
// into PNG files: `screen ID FILE` writes that screen, `screens DIR` every screen the scanner was
// sent (DIR/screen-ID.png). Files named in front=/back= are passed on as absolute paths, since the
// scanner's program resolves them from its own folder. Exit status 0 for "ok", 1 for an error
// answer (printed on standard error) or a file that cannot be written, 2 when the scanner cannot be
// reached. Warnings of an "ok" answer go to standard error too.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/NewFiles.h"
#include "common/ToolCommandLine.h"
#include "enginesim/ControlServer.h"
#include "enginesim/PngWriter.h"
#include "enginesim/ScreenPicture.h"
#include "platform/paths.h"

namespace {

constexpr char kUsage[] =
    "usage: tt35-engine-simctl (--control PATH | [--root DIR] --serial S) REQUEST...\n"
    "       tt35-engine-simctl help\n";

constexpr char kHelp[] =
    "usage: tt35-engine-simctl (--control PATH | [--root DIR] --serial S) REQUEST...\n"
    "Sends one request to a running simulated scanner (tt35-engine-sim) and prints its answer.\n"
    "\n"
    "  --control PATH    the scanner's control socket\n"
    "  --root DIR        the machine root (default: $PLATFORM_ROOT, else ~/.local/state/tt35/root)\n"
    "  --serial S        the scanner's serial: its control socket is ROOT/devices/S.ctl\n"
    "  --help            this text (\"tt35-engine-simctl help\" also lists every request)\n"
    "  --version         the version of the build\n"
    "\n"
    "screen ID FILE writes that display screen as a PNG file, screens DIR every screen the scanner\n"
    "was sent. Error answers and warnings are printed on standard error. Exit status 0 for \"ok\",\n"
    "1 for an error answer or a file that cannot be written, 2 when the scanner cannot be reached.\n";

std::string Absolute(const std::string& word) {
  for (const char* key : {"front=", "back="}) {
    const std::string k = key;
    if (word.rfind(k, 0) == 0 && word.size() > k.size())
      return k + std::filesystem::absolute(word.substr(k.size())).lexically_normal().string();
  }
  return word;
}

// Writes one screen to `path`, or with `folder` (opened once for every screen) to its file name there.
bool WriteScreen(enginesim::ControlClient& c, const std::string& id, const std::string& path,
                 const newfiles::Folder* folder = nullptr) {
  std::vector<std::string> lines;
  if (!c.Request("screen " + id, &lines, 60000)) {
    std::fprintf(stderr, "tt35-engine-simctl: screen %s: %s\n", id.c_str(), lines.empty() ? "no answer" : lines[0].c_str());
    return false;
  }
  enginesim::Bytes payload;
  std::string why;
  std::optional<enginesim::RgbImage> img;
  if (lines.empty() || !enginesim::ParseHex(lines[0], payload)) why = "answer is not hexadecimal";
  else img = enginesim::DecodeBmp(payload, &why);
  bool written = false;
  if (img && folder != nullptr) {
    const enginesim::Bytes png = enginesim::EncodePng(img->width, img->height, img->rgb.data(), 0, &why);
    const std::string name = path.substr(path.rfind('/') + 1);
    const int e = png.empty() ? 0 : newfiles::WriteWhole(*folder, name, png.data(), png.size(), newfiles::Existing::kReplace);
    if (e != 0) why = path + ": cannot be written (" + std::strerror(e) + ")";
    written = !png.empty() && e == 0;
  } else if (img) {
    written = enginesim::WritePng(path, img->width, img->height, img->rgb.data(), 0, &why);
  }
  if (!written) {
    std::fprintf(stderr, "tt35-engine-simctl: screen %s: %s\n", id.c_str(), why.c_str());
    return false;
  }
  std::printf("%s\n", path.c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Only before the request: a request's own words are passed on as they are.
  int optionsEnd = 1;
  while (optionsEnd < argc && argv[optionsEnd][0] == '-') {
    const std::string a = argv[optionsEnd];
    optionsEnd += a == "--control" || a == "--root" || a == "--serial" ? 2 : 1;
  }
  if (optionsEnd > argc) optionsEnd = argc;
  if (tt35tool::AnswerHelpOrVersion(optionsEnd, argv, "tt35-engine-simctl", kHelp)) return 0;
  std::string control, serial;
  std::vector<std::string> words;
  std::string root;
  int i = 1;
  for (; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--control" && i + 1 < argc) control = argv[++i];
    else if (a == "--root" && i + 1 < argc) root = argv[++i];
    else if (a == "--serial" && i + 1 < argc) serial = argv[++i];
    else break;
  }
  for (; i < argc; ++i) words.push_back(Absolute(argv[i]));
  if (words.size() == 1 && words[0] == "help") {
    std::printf("%s\nRequests:\n%s", kUsage, enginesim::HelpText().c_str());
    return 0;
  }
  if (control.empty() && !serial.empty())
    control = (root.empty() ? platform::MachineRootHostPath() : root) + "/devices/" + serial + ".ctl";
  if (control.empty() || words.empty()) {
    std::fprintf(stderr, "%s", kUsage);
    return 2;
  }
  enginesim::ControlClient c;
  if (!c.Connect(control)) {
    std::fprintf(stderr, "tt35-engine-simctl: cannot reach %s\n", control.c_str());
    return 2;
  }
  if (words[0] == "screen" && words.size() == 3) return WriteScreen(c, words[1], words[2]) ? 0 : 1;
  std::vector<std::string> lines;
  if (words[0] == "screens" && words.size() == 2) {
    if (!c.Request("screens", &lines, 60000)) {
      std::fprintf(stderr, "tt35-engine-simctl: %s\n", lines.empty() ? "no answer" : lines[0].c_str());
      return 1;
    }
    std::error_code ec;
    std::filesystem::create_directories(words[1], ec);
    newfiles::Folder folder;
    if (const int e = folder.Open(words[1])) {
      std::fprintf(stderr, "tt35-engine-simctl: %s: %s\n", words[1].c_str(), std::strerror(e));
      return 1;
    }
    bool ok = true;
    for (const std::string& id : lines) ok = WriteScreen(c, id, words[1] + "/screen-" + id + ".png", &folder) && ok;
    return ok ? 0 : 1;
  }
  std::string request;
  for (const std::string& w : words) request += (request.empty() ? "" : " ") + w;
  if (!c.Request(request, &lines, 600000)) {
    // An error answer goes where a script's user sees it, also when its output is discarded.
    std::string why = lines.empty() ? "no answer from " + control : lines[0];
    if (why.rfind("error ", 0) == 0) why.erase(0, 6);
    std::fprintf(stderr, "tt35-engine-simctl: %s\n", why.c_str());
    return 1;
  }
  // A warning comes with an "ok" answer: the request was done, with something to know about it.
  for (const std::string& l : lines) {
    if (l.rfind("warning ", 0) == 0) std::fprintf(stderr, "tt35-engine-simctl: warning: %s\n", l.c_str() + 8);
    else std::printf("%s\n", l.c_str());
  }
  return 0;
}
