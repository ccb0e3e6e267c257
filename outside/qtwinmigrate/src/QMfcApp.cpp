#include "QMfcApp.h"

#include <QApplication>
#include <QPointer>

namespace {

// QApplication keeps references to argc and argv for its whole life and takes the options it
// understood out of them, so they are laid out again before each start.
int g_argc = 0;
char g_arg0[] = "QT57WM";
char g_arg1[] = "-platform";
char g_arg2[] = "offscreen";
char* g_argv[4] = {};

// Real windows where a display is there (or the platform Qt is told to use); else offscreen.
bool Offscreen() {
  return qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
         qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

QPointer<QApplication>& OwnApplication() {
  static QPointer<QApplication> app;
  return app;
}

}  // namespace

bool QMfcApp::pluginInstance(platform::HMODULE) {
  if (QCoreApplication::instance()) return false;
  g_argc = Offscreen() ? 3 : 1;
  g_argv[0] = g_arg0;
  g_argv[1] = g_arg1;
  g_argv[2] = g_arg2;
  g_argv[g_argc] = nullptr;
  OwnApplication() = new QApplication(g_argc, g_argv);
  return true;
}

void QMfcApp::unplugInstance() {
  QPointer<QApplication>& app = OwnApplication();
  if (app) delete app.data();
  app = nullptr;
}
