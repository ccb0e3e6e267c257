#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

#include "PanelTestApp.h"

namespace paneltest {
namespace {
int g_argc = 1;
char g_name[] = "panel_tests";
char* g_argv[] = {g_name, nullptr};
std::unique_ptr<QApplication> g_app;
}  // namespace

QApplication* EnsureQtApp() {
  if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return existing;
  g_app = std::make_unique<QApplication>(g_argc, g_argv);
  return g_app.get();
}

}  // namespace paneltest

// Under the leak checker: Qt's offscreen platform keeps its screen objects past the application
// object (allocated inside Qt, never by the panel).
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:libqoffscreen.so\n"
         "leak:QScreen::QScreen\n"
         "leak:QPlatformScreen::QPlatformScreen\n"
         "leak:QWindowSystemInterface::handleScreenAdded\n"
         "leak:QtSharedPointer::ExternalRefCountData::getAndRef\n"
         "leak:QObject::QObject\n";
}

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  paneltest::g_app.reset();
  return result;
}
