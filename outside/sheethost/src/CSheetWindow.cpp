/*
 * Borrows the Qt widgets standing on the model's page windows, shows them as tabs of a real dialog
 * and hands them back. AddPage must come first, since the screenshots and the modal loop work on
 * the tabs it made; GiveBackPages ends the loan and also runs on destruction. The borrowed widgets
 * must stay alive until then, because only raw pointers to them are kept.
 */
#include "CSheetWindow.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QPixmap>
#include <QPushButton>
#include <QRect>
#include <QScreen>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QWindow>

#include "QWinWidget.h"

namespace {

// Lets the window system map and draw what was just shown.
void Settle(int ms) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

}  // namespace

CSheetWindow::CSheetWindow(const std::string& caption) : dialog_(new QDialog) {
  dialog_->setWindowTitle(QString::fromStdString(caption));
  auto* layout = new QVBoxLayout(dialog_.get());
  tabs_ = new QTabWidget;
  layout->addWidget(tabs_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply |
                                       QDialogButtonBox::Help);
  layout->addWidget(buttons);
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog_.get(), &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog_.get(), &QDialog::reject);
  // Apply ends exec with 2, a result apart from Rejected (0) and Accepted (1), so RunUntilClosed
  // can tell it from the other two.
  QObject::connect(buttons->button(QDialogButtonBox::Apply), &QPushButton::clicked, dialog_.get(),
                   [this] { dialog_->done(2); });
}

CSheetWindow::~CSheetWindow() { GiveBackPages(); }

bool CSheetWindow::DisplayThere() {
  return qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") &&
         (!qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"));
}

bool CSheetWindow::AddPage(int number, platform::HWND pageWindow, const std::string& title) {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* page = dynamic_cast<QWinWidget*>(widget);
    // A widget already moved into a tab is no longer top-level, so a second call for the same
    // window does not find it again.
    if (!page || page->parentWindow() != pageWindow) continue;
    pages_.push_back(page);
    numbers_.push_back(number);
    // The tab holds what the page shows, with a margin.
    const QRect content = page->childrenRect();
    // QRect::right() is left + width - 1: content 400 wide from 0 gives 399 + 12 = 411.
    page->setMinimumSize(content.right() + 12, content.bottom() + 12);
    tabs_->addTab(page, QString::fromStdString(title));
    return true;
  }
  return false;
}

int CSheetWindow::PageCount() const { return tabs_->count(); }

bool CSheetWindow::Screenshot(int page, const std::string& path) {
  tabs_->setCurrentIndex(page);
  dialog_->show();
  Settle(500);
  QWindow* window = dialog_->windowHandle();
  QScreen* screen = window ? window->screen() : QGuiApplication::primaryScreen();
  if (!screen) return false;
  const QPixmap shot = screen->grabWindow(dialog_->winId());
  return !shot.isNull() && shot.save(QString::fromStdString(path), "PNG");
}

void CSheetWindow::RunUntilClosed(const std::function<void(int page)>& apply) {
  // exec hides the dialog on each result, so after Apply the loop shows it again; cancelling
  // returns before any page is applied.
  for (;;) {
    const int result = dialog_->exec();
    if (result == QDialog::Rejected) return;
    for (int number : numbers_) apply(number);
    if (result == QDialog::Accepted) return;
  }
}

void CSheetWindow::GiveBackPages() {
  for (QWinWidget* page : pages_) {
    tabs_->removeTab(tabs_->indexOf(page));
    page->hide();
    // Without a parent the page is not deleted along with the dialog's children.
    page->setParent(nullptr);
  }
  pages_.clear();
  numbers_.clear();
  if (dialog_) dialog_->hide();
}
