// The property sheet on a real window, for a person or a screenshot: the sheet's caption, a tab per
// page holding the page's Qt widget (taken from its place on the model's page window), and the OK,
// Cancel, Apply and Help buttons. The pages go back to their model windows before the sheet ends.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/message.h"

class QDialog;
class QTabWidget;
class QWinWidget;

class CSheetWindow {
 public:
  explicit CSheetWindow(const std::string& caption);
  ~CSheetWindow();
  CSheetWindow(const CSheetWindow&) = delete;
  CSheetWindow& operator=(const CSheetWindow&) = delete;

  // A display is there and no platform is asked for: Qt opens real windows.
  static bool DisplayThere();

  // Moves the Qt widget standing on that page window into a new tab; false when there is none.
  bool AddPage(int page, platform::HWND pageWindow, const std::string& title);
  int PageCount() const;
  // Shows the sheet on that tab (counted from 0) and writes what the screen shows of it as a PNG file.
  bool Screenshot(int page, const std::string& path);
  // Shows the sheet until it is closed; OK and Apply call `apply` for each page.
  void RunUntilClosed(const std::function<void(int page)>& apply);
  // Puts the pages back where they were (top-level widgets on their model windows), hidden.
  void GiveBackPages();

 private:
  std::unique_ptr<QDialog> dialog_;
  QTabWidget* tabs_ = nullptr;
  std::vector<QWinWidget*> pages_;
  std::vector<int> numbers_;  // the page number of each tab
};
