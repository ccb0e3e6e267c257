// The test program's Qt application object: made on first use (offscreen), so tests that need a
// process without one can still run in their own process; deleted after the last test.
#pragma once

class QApplication;

namespace paneltest {

// The process's QApplication, made when none exists.
QApplication* EnsureQtApp();

}  // namespace paneltest
