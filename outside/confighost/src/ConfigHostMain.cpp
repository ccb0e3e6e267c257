// tt35_confighost --library <host path> --report <host path> [--hal-clsid {..}] [--no-hal]
#include <QApplication>
#include <string>

#include "CConfigHost.h"
#include "platform/com.h"

int main(int argc, char** argv) {
  ConfigHostOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--library" && hasValue) {
      options.library = QString::fromLocal8Bit(argv[++i]);
    } else if (arg == "--report" && hasValue) {
      options.report = argv[++i];
    } else if (arg == "--hal-clsid" && hasValue) {
      options.deviceHalClsid = QString::fromLocal8Bit(argv[++i]);
    } else if (arg == "--no-hal") {
      options.recordingHal = false;
    } else if (arg != "-platform" && arg != "offscreen") {
      return 64;
    }
  }
  if (options.library.isEmpty() || options.report.empty()) return 64;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int qtArgc = 1;
  char name[] = "tt35_confighost";
  char* qtArgv[] = {name, nullptr};
  QApplication app(qtArgc, qtArgv);
  platform::CoInitialize(nullptr);
  const int result = CConfigHost(options).Run();
  platform::CoUninitialize();
  return result;
}
