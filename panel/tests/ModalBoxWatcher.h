// Answers the message boxes a page opens while the watcher lives: each box's title and text are
// recorded and the box is closed with the next scripted button (or its default button / OK).
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <deque>
#include <string>
#include <vector>

namespace paneltest {

struct SeenBox {
  QString title;
  QString text;
};

class ModalBoxWatcher {
 public:
  ModalBoxWatcher() {
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start(5);
  }

  // The answers for the coming boxes, in order; boxes beyond them get their default button.
  void Script(std::initializer_list<QMessageBox::StandardButton> answers) {
    answers_.insert(answers_.end(), answers.begin(), answers.end());
  }

  std::vector<SeenBox> seen;

  std::vector<QString> Texts() const {
    std::vector<QString> out;
    for (const SeenBox& b : seen) out.push_back(b.text);
    return out;
  }

 private:
  void Poll() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    seen.push_back({box->windowTitle(), box->text()});
    QMessageBox::StandardButton answer = QMessageBox::NoButton;
    if (!answers_.empty()) {
      answer = answers_.front();
      answers_.pop_front();
    }
    QAbstractButton* button = answer != QMessageBox::NoButton ? box->button(answer) : nullptr;
    if (!button) button = box->defaultButton();
    if (!button && !box->buttons().isEmpty()) button = box->buttons().front();
    if (button)
      button->click();
    else
      box->done(0);
  }

  QTimer timer_;
  std::deque<QMessageBox::StandardButton> answers_;
};

}  // namespace paneltest
