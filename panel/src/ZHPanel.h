// The page container of the host's module: tells the host when it is shown, hidden or resized.
#pragma once

#include <QWidget>

class ZHPanel : public QWidget {
  Q_OBJECT

 public:
  explicit ZHPanel(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

 Q_SIGNALS:
  void shown();
  void hidden();
  void resized();
  void viewChanged(bool _bIsDisplayed);

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
};
