/*
 * Checks where CCmbBox puts its drop-down list, with and without the sheet flag. Native windows
 * are modelled by the platform test layer, which records position changes instead of needing a
 * real desktop. Each test prepares a box, shows it, opens the list and then examines the recorded
 * moves. Prepare must come before showPopup, since it registers the windows and clears the record.
 */
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QFrame>

#include "CCmbBox.h"
#include "PanelTestApp.h"
#include "platform/test/ui.h"

using namespace platform;

namespace {

class CCmbBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    paneltest::EnsureQtApp();
    test::ResetWindows();
  }
  void TearDown() override { test::ResetWindows(); }

  // A box whose native window and list container are windows of the model.
  void Prepare(CCmbBox& box) {
    box.addItems({"Default settings", "Last used settings"});
    box.view();  // makes the list's container
    container_ = box.findChild<QFrame*>();
    ASSERT_NE(nullptr, container_);
    test::WindowSpec boxSpec;
    // The left edge of 300 and the bottom of 222 are the position the sheet test expects for the
    // list.
    boxSpec.screen = RECT{300, 200, 500, 222};
    test::AddWindowWithHandle(reinterpret_cast<HWND>(box.winId()), boxSpec);
    test::WindowSpec listSpec;
    listSpec.screen = RECT{0, 0, 200, 60};
    test::AddWindowWithHandle(reinterpret_cast<HWND>(container_->winId()), listSpec);
    // Drops changes made during setup, so the tests see only what showPopup causes.
    test::ClearWindowChanges();
  }

  std::vector<test::WindowChange> Moves() const {
    std::vector<test::WindowChange> moves;
    for (const auto& c : test::WindowChanges())
      if (c.kind == test::WindowChangeKind::kSetWindowPos) moves.push_back(c);
    return moves;
  }

  QFrame* container_ = nullptr;
};

TEST_F(CCmbBoxTest, InASheetTheListOpensBelowTheBox) {
  CCmbBox box;
  box.setSheetFlag(true);
  Prepare(box);
  box.show();
  box.showPopup();
  const auto moves = Moves();
  ASSERT_EQ(1u, moves.size());
  EXPECT_EQ(reinterpret_cast<HWND>(container_->winId()), moves[0].window);
  EXPECT_EQ(300, moves[0].x);
  EXPECT_EQ(222, moves[0].y);
  EXPECT_EQ(SWP_NOSIZE | SWP_NOZORDER, moves[0].flags);
  RECT list{};
  ASSERT_TRUE(GetWindowRect(reinterpret_cast<HWND>(container_->winId()), &list));
  EXPECT_EQ(200, list.right - list.left);  // size kept
  box.hidePopup();
}

// Without the flag no SetWindowPos may be recorded, yet the list must still open.
TEST_F(CCmbBoxTest, OutsideASheetQtPlacesTheList) {
  CCmbBox box;
  Prepare(box);
  box.show();
  box.showPopup();
  EXPECT_TRUE(Moves().empty());
  EXPECT_TRUE(container_->isVisible());
  box.hidePopup();
}

}  // namespace
