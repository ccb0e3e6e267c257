/*
 * Records the panel's signals in one list while it is shown, hidden and resized, so that both
 * their number and their order can be compared.
 */
#include <gtest/gtest.h>

#include <QStringList>

#include "PanelTestApp.h"
#include "ZHPanel.h"

namespace {

class ZHPanelTest : public ::testing::Test {
 protected:
  void SetUp() override { paneltest::EnsureQtApp(); }
};

TEST_F(ZHPanelTest, ShowHideAndResizeAreSignalledInOrder) {
  ZHPanel panel;
  QStringList events;
  QObject::connect(&panel, &ZHPanel::shown, [&] { events << "shown"; });
  QObject::connect(&panel, &ZHPanel::hidden, [&] { events << "hidden"; });
  QObject::connect(&panel, &ZHPanel::resized, [&] { events << "resized"; });
  QObject::connect(&panel, &ZHPanel::viewChanged,
                   [&](bool displayed) { events << (displayed ? "view:true" : "view:false"); });

  panel.resize(200, 100);
  panel.show();
  panel.hide();
  panel.show();
  // Showing a widget can bring resize events of its own, so these are left out of the order check.
  events.removeAll("resized");
  EXPECT_EQ(events, (QStringList{"shown", "view:true", "hidden", "view:false", "shown", "view:true"}));

  events.clear();
  // The panel is visible now, so the resize takes effect at once; a hidden widget would get its
  // event only when shown.
  panel.resize(300, 150);
  EXPECT_EQ(events, QStringList{"resized"});
}

}  // namespace
