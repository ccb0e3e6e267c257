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

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  paneltest::g_app.reset();
  return result;
}
