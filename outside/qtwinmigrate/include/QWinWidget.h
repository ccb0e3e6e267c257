// A top-level Qt widget whose window is a child of a native window. The widget enters itself into
// the platform's window model under its own address as handle, with the native window as parent, so
// the geometry calls of the host (GetWindowRect, SetWindowPos ...) see it; Qt moves and resizes are
// carried into the model, keeping the position the model holds.
#pragma once

#include <QWidget>

#include "QtWinMigrateExport.h"
#include "platform/message.h"

class QTWINMIGRATE_API QWinWidget : public QWidget {
 public:
  explicit QWinWidget(platform::HWND parentWindow, Qt::WindowFlags flags = {});
  ~QWinWidget() override;
  QWinWidget(const QWinWidget&) = delete;
  QWinWidget& operator=(const QWinWidget&) = delete;

  platform::HWND parentWindow() const { return parentWindow_; }
  // The handle under which the widget stands in the window model.
  platform::HWND nativeHandle() const;

 protected:
  bool event(QEvent* e) override;

 private:
  void SyncModel();

  platform::HWND parentWindow_;
};
