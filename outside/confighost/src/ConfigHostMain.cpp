// tt35_confighost --library <host path> --report <host path> [--hal-clsid {..}] [--no-hal]
//   [--object-clsid {..}] [--screenshot <png host path>]
// --object-clsid hands the module that class's object (the in-process server), opened for the
// device, instead of the recording one.
// With a display (DISPLAY or WAYLAND_DISPLAY) and no QT_QPA_PLATFORM, the panel opens in a real
// window that stays until it is closed, or until its screenshot is taken; otherwise it runs offscreen.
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
    } else if (arg == "--object-clsid" && hasValue) {
      options.objectClsid = QString::fromLocal8Bit(argv[++i]);
    } else if (arg == "--screenshot" && hasValue) {
      options.screenshot = QString::fromLocal8Bit(argv[++i]);
    } else if (arg != "-platform" && arg != "offscreen") {
      return 64;
    }
  }
  if (options.library.isEmpty() || options.report.empty()) return 64;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
      qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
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
