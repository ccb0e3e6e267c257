#include "QWinWidget.h"

#include <QEvent>

#include "platform/test/ui.h"
#include "platform/ui.h"

QWinWidget::QWinWidget(platform::HWND parentWindow, Qt::WindowFlags flags)
    : QWidget(nullptr, flags), parentWindow_(parentWindow) {
  SyncModel();
}

QWinWidget::~QWinWidget() { platform::test::RemoveWindow(nativeHandle()); }

platform::HWND QWinWidget::nativeHandle() const {
  return reinterpret_cast<platform::HWND>(const_cast<QWinWidget*>(this));
}

bool QWinWidget::event(QEvent* e) {
  const bool handled = QWidget::event(e);
  if (e->type() == QEvent::Resize || e->type() == QEvent::Show) SyncModel();
  return handled;
}

// The model keeps the window's place (the host may have moved it); only the size follows Qt. A new
// entry starts at the native parent's client origin.
void QWinWidget::SyncModel() {
  platform::RECT rect{};
  if (!platform::GetWindowRect(nativeHandle(), &rect)) {
    platform::POINT origin{0, 0};
    if (parentWindow_) platform::ScreenToClient(parentWindow_, &origin);
    rect.left = -origin.x;
    rect.top = -origin.y;
  }
  platform::test::WindowSpec spec;
  spec.parent = parentWindow_;
  spec.screen = {rect.left, rect.top, rect.left + width(), rect.top + height()};
  platform::test::AddWindowWithHandle(nativeHandle(), spec);
}
