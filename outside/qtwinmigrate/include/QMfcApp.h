// Starts and stops the process's Qt application object for a library that lives in a host which is
// not a Qt program (a property-sheet host). The application opens real windows when a display is
// there (DISPLAY or WAYLAND_DISPLAY) or runs on the platform QT_QPA_PLATFORM names; otherwise it
// runs on the offscreen platform.
#pragma once

#include "QtWinMigrateExport.h"
#include "platform/loader.h"

class QTWINMIGRATE_API QMfcApp {
 public:
  // Creates the process's QApplication when none exists and answers true; false when one exists
  // already (the host's own, or one made earlier). `plugin` names the calling library.
  static bool pluginInstance(platform::HMODULE plugin = nullptr);
  // Deletes the application object pluginInstance created, if it still exists; nothing else.
  static void unplugInstance();
};
