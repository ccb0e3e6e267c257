/*
 * Lets Qt open the drop-down list, then re-places its native window when the sheet flag is set.
 */
#include "CCmbBox.h"

#include <QFrame>

#include "platform/ui.h"

CCmbBox::CCmbBox(QWidget* parent) : QComboBox(parent) {}

void CCmbBox::showPopup() {
  // The base call comes first, as its own placement would otherwise override the move.
  QComboBox::showPopup();
  if (!m_bInSheet) return;
  // The list's container is the first frame below the box.
  QFrame* container = findChild<QFrame*>();
  if (container == nullptr) return;
  platform::RECT box{};
  if (!platform::GetWindowRect(reinterpret_cast<platform::HWND>(winId()), &box)) return;
  platform::SetWindowPos(reinterpret_cast<platform::HWND>(container->winId()), nullptr, box.left, box.bottom, 0, 0,
                         platform::SWP_NOSIZE | platform::SWP_NOZORDER);
}
