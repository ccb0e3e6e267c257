#include <gtest/gtest.h>

#include <QApplication>

#include "QMfcApp.h"
#include "QWinWidget.h"
#include "platform/test/ui.h"
#include "platform/ui.h"

namespace {

using platform::HWND;
using platform::RECT;

class QtWinMigrateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qputenv("QT_QPA_PLATFORM", "offscreen");  // no windows on a developer's display
    platform::test::ResetWindows();
  }
  void TearDown() override {
    QMfcApp::unplugInstance();
    platform::test::ResetWindows();
  }
};

TEST_F(QtWinMigrateTest, ApplicationIsMadeOnceAndOnlyOwnIsRemoved) {
  ASSERT_EQ(QCoreApplication::instance(), nullptr);
  // Without a display the application runs offscreen; a platform asked for is the one used.
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) qunsetenv(name);
  EXPECT_TRUE(QMfcApp::pluginInstance());
  EXPECT_EQ(QGuiApplication::platformName(), "offscreen");
  QMfcApp::unplugInstance();
  qputenv("QT_QPA_PLATFORM", "minimal");
  EXPECT_TRUE(QMfcApp::pluginInstance());
  EXPECT_EQ(QGuiApplication::platformName(), "minimal");
  QMfcApp::unplugInstance();
  qputenv("QT_QPA_PLATFORM", "offscreen");

  EXPECT_TRUE(QMfcApp::pluginInstance());
  ASSERT_NE(QCoreApplication::instance(), nullptr);
  EXPECT_EQ(QGuiApplication::platformName(), "offscreen");
  EXPECT_FALSE(QMfcApp::pluginInstance());  // one exists: not ours to make again
  QMfcApp::unplugInstance();
  EXPECT_EQ(QCoreApplication::instance(), nullptr);

  // An application the host made itself survives the unplug.
  int argc = 3;
  char a0[] = "host", a1[] = "-platform", a2[] = "offscreen";
  char* argv[] = {a0, a1, a2, nullptr};
  {
    QApplication host(argc, argv);
    EXPECT_FALSE(QMfcApp::pluginInstance());
    QMfcApp::unplugInstance();
    EXPECT_EQ(QCoreApplication::instance(), &host);
  }
  // A second start after a stop works.
  EXPECT_TRUE(QMfcApp::pluginInstance());
}

TEST_F(QtWinMigrateTest, WidgetStandsOnItsNativeParentAndKeepsHostMoves) {
  ASSERT_TRUE(QMfcApp::pluginInstance());
  platform::test::WindowSpec pageSpec;
  pageSpec.screen = {100, 50, 500, 450};
  pageSpec.clientOffset = {4, 20};
  HWND page = platform::test::AddWindow(pageSpec);

  RECT r{};
  HWND h = nullptr;
  {
    QWinWidget w(page);
    h = w.nativeHandle();
    EXPECT_EQ(platform::GetParent(h), page);
    w.resize(300, 200);
    w.show();
    ASSERT_TRUE(platform::GetWindowRect(h, &r));
    EXPECT_EQ(r.left, 104);
    EXPECT_EQ(r.top, 70);
    EXPECT_EQ(r.right - r.left, 300);
    EXPECT_EQ(r.bottom - r.top, 200);

    ASSERT_TRUE(platform::SetWindowPos(h, nullptr, 6, 6, 0, 0,
                                       platform::SWP_NOZORDER | platform::SWP_NOSIZE | platform::SWP_SHOWWINDOW));
    w.resize(640, 480);
    ASSERT_TRUE(platform::GetWindowRect(h, &r));
    EXPECT_EQ(r.left, 110);
    EXPECT_EQ(r.top, 76);
    EXPECT_EQ(r.right, 750);
    EXPECT_EQ(r.bottom, 556);
  }
  // Gone from the model with the widget; the page stays.
  EXPECT_FALSE(platform::GetWindowRect(h, &r));
  EXPECT_TRUE(platform::GetWindowRect(page, &r));
}

}  // namespace
