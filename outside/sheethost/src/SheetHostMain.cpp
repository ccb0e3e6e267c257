// tt35_sheethost --library <Windows path> --report <host path> [--object-clsid {..}] [--hal-clsid {..}]
//   [--recording-hal] [--open-result <n>] [--names 0,1,2,3] [--create 0,1,2] [--names-while-open 0] [--apply 0]
//   [--destroy 0,1,2] [--large-tab] [--windows-major <n>] [--screenshot <png path prefix>]
// With a display (DISPLAY or WAYLAND_DISPLAY) and no QT_QPA_PLATFORM, the created pages are shown
// on a real sheet window that stays until it is closed (OK and Apply apply the pages), or until
// each page's screenshot "<prefix>-<page>.png" is taken; the windows of the model stay as they are.
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "CSheetHost.h"
#include "platform/text.h"

namespace {

std::vector<int> Numbers(const std::string& text) {
  std::vector<int> out;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ','))
    if (!item.empty()) out.push_back(std::atoi(item.c_str()));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  SheetHostOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--library" && hasValue) {
      options.library = platform::FromUtf8(argv[++i]);
    } else if (arg == "--report" && hasValue) {
      options.report = argv[++i];
    } else if (arg == "--object-clsid" && hasValue) {
      options.objectClsid = platform::FromUtf8(argv[++i]);
    } else if (arg == "--hal-clsid" && hasValue) {
      options.deviceHalClsid = platform::FromUtf8(argv[++i]);
    } else if (arg == "--recording-hal") {
      options.recordingHal = true;
    } else if (arg == "--open-result" && hasValue) {
      options.openResult = std::strtol(argv[++i], nullptr, 0);
    } else if (arg == "--names" && hasValue) {
      options.names = Numbers(argv[++i]);
    } else if (arg == "--create" && hasValue) {
      options.create = Numbers(argv[++i]);
    } else if (arg == "--names-while-open" && hasValue) {
      options.namesWhileOpen = Numbers(argv[++i]);
    } else if (arg == "--apply" && hasValue) {
      options.apply = Numbers(argv[++i]);
    } else if (arg == "--destroy" && hasValue) {
      options.destroy = Numbers(argv[++i]);
    } else if (arg == "--large-tab") {
      options.largeTab = true;
    } else if (arg == "--screenshot" && hasValue) {
      options.screenshot = argv[++i];
    } else if (arg == "--windows-major" && hasValue) {
      options.windowsMajor = std::atoi(argv[++i]);
    } else {
      return 64;
    }
  }
  if (options.library.empty() || options.report.empty()) return 64;
  return CSheetHost(options).Run();
}
