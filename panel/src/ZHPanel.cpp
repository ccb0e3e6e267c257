/*
 * Turns show, hide and resize events into signals, each sent after QWidget has handled the event,
 * so listeners run last.
 */
#include "ZHPanel.h"

ZHPanel::ZHPanel(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags) {}

void ZHPanel::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  Q_EMIT shown();
  Q_EMIT viewChanged(true);
}

void ZHPanel::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  Q_EMIT hidden();
  Q_EMIT viewChanged(false);
}

void ZHPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Q_EMIT resized();
}
