/*
 * Plays the part of a property-sheet host for a page library and writes what happens to a text
 * report. Run builds a model sheet, loads the library, resolves its five exports, then names,
 * creates, shows, applies and destroys pages in the order the options give. The window model
 * records changes, which are reported after each create, and the presence of a Qt application is
 * noted at several stages. Callbacks from the library reach the report through a file-level
 * pointer to the host.
 */
#include "CSheetHost.h"

#include <QCoreApplication>
#include <utility>

#include "CSheetWindow.h"
#include "platform/com.h"
#include "platform/guid.h"
#include "platform/oleauto.h"
#include "platform/test/system.h"
#include "platform/test/ui.h"
#include "platform/text.h"
#include "sheethost/CRecordingHal.h"

using namespace platform;

namespace {

// OnChange is a static callback whose user data is a page's number, not the host, so it finds the
// host here. The host constructed last is the one that receives the lines.
CSheetHost* g_host = nullptr;

std::string RectText(HWND window) {
  RECT r{};
  if (!GetWindowRect(window, &r)) return "none";
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom);
}

}  // namespace

CSheetHost::CSheetHost(SheetHostOptions options) : options_(std::move(options)), report_(options_.report) {
  g_host = this;
}

// Flushed after each line, so a crash inside the library does not take the earlier lines with it.
void CSheetHost::Line(const std::string& text) {
  report_ << text << "\n";
  report_.flush();
}

// The user data must point to an int that is still alive; Run passes the address of an element of
// userData_, a member of the host.
void CSheetHost::OnChange(void* userData, int code) {
  if (g_host) g_host->Line("changed " + std::to_string(*static_cast<int*>(userData)) + " " + std::to_string(code));
}

// Sheet at (100, 100), 420 x 500, client area 3 and 22 in; tab control and pages inside it.
void CSheetHost::BuildSheet() {
  test::ResetWindows();
  test::WindowSpec sheet;
  sheet.screen = {100, 100, 520, 600};
  sheet.clientOffset = {3, 22};
  sheet.caption = u"Scanner";
  sheet_ = test::AddWindow(sheet);

  test::WindowSpec tab;
  tab.parent = sheet_;
  tab.className = WC_TABCONTROLW;
  // The normal tab is 400 by 400 and lies within the sheet; the large one is 2000 by 2000 and
  // reaches far beyond the sheet's right and bottom edges.
  tab.screen = options_.largeTab ? RECT{110, 129, 2110, 2129} : RECT{110, 129, 510, 529};
  tab_ = test::AddWindow(tab);

  const int ids[] = {1, 2, 0x3021, 9};
  for (int i = 0; i < 4; ++i) {
    test::WindowSpec button;
    button.parent = sheet_;
    button.dialogId = ids[i];
    // Each button is 75 by 23, with left edges 100 apart: button 2 spans 313 to 388.
    button.screen = {113 + 100 * i, 560, 188 + 100 * i, 583};
    buttons_.push_back(test::AddWindow(button));
  }
  for (int i = 0; i < 3; ++i) {
    test::WindowSpec page;
    page.parent = sheet_;
    page.screen = {114, 152, 506, 525};
    pages_.push_back(test::AddWindow(page));
  }
  // Drops whatever building the sheet recorded, so the first report starts from the finished
  // sheet.
  test::ClearWindowChanges();
}

void CSheetHost::ReportWindows(const char* when) {
  Line(std::string("windows ") + when + " sheet " + RectText(sheet_) + " tab " + RectText(tab_));
  for (size_t i = 0; i < buttons_.size(); ++i) Line("  button " + std::to_string(i) + " " + RectText(buttons_[i]));
  for (size_t i = 0; i < pages_.size(); ++i) Line("  page " + std::to_string(i) + " " + RectText(pages_[i]));
  char16_t caption[256] = {};
  GetWindowTextW(sheet_, caption, 256);
  Line("  caption " + ToUtf8(caption));
}

void CSheetHost::ReportChanges() {
  for (const test::WindowChange& c : test::WindowChanges()) {
    // A window that matches nothing known stays "other"; the loops below replace that with a
    // button or page and its index.
    std::string who = c.window == sheet_ ? "sheet" : c.window == tab_ ? "tab" : "other";
    for (size_t i = 0; i < buttons_.size(); ++i)
      if (c.window == buttons_[i]) who = "button" + std::to_string(i);
    for (size_t i = 0; i < pages_.size(); ++i)
      if (c.window == pages_[i]) who = "page" + std::to_string(i);
    switch (c.kind) {
      case test::WindowChangeKind::kSetWindowPos:
        Line("  pos " + who + " " + std::to_string(c.x) + " " + std::to_string(c.y) + " " + std::to_string(c.cx) +
             " " + std::to_string(c.cy) + " " + std::to_string(c.flags));
        break;
      case test::WindowChangeKind::kSetWindowText:
        Line("  text " + who + " " + ToUtf8(c.text));
        break;
      case test::WindowChangeKind::kLockWindowUpdate:
        // A null window means the update lock is lifted, hence "none" instead of a window name.
        Line("  lock " + std::string(c.window ? who : "none"));
        break;
      case test::WindowChangeKind::kRedrawWindow:
        Line("  redraw " + who);
        break;
      case test::WindowChangeKind::kSendMessage:
        Line("  message " + who + " " + std::to_string(c.flags));
        break;
    }
  }
  // Emptied after reporting, so the next create shows just its own changes. Changes made while
  // loading or naming appear under the first create.
  test::ClearWindowChanges();
}

// The created pages on a real window: with a display, or offscreen when their screenshots are asked.
void CSheetHost::ShowSheet(GetHWPPNameFn name, ApplyChangesFn apply) {
  // Real widgets need an application object, which may exist by now if the library made one. A
  // screenshot path lets this go on without a display.
  if (!QCoreApplication::instance() || (options_.screenshot.empty() && !CSheetWindow::DisplayThere())) return;
  char16_t caption[256] = {};
  GetWindowTextW(sheet_, caption, 256);
  CSheetWindow window(ToUtf8(caption));
  for (size_t i = 0; i < pages_.size(); ++i) {
    BSTR text = nullptr;
    const bool named = name(static_cast<int>(i), &text) != 0 && text;
    // A page whose name call returns 0 or leaves no text gets its index as title.
    const std::string title = named ? ToUtf8(std::u16string_view(text, SysStringLen(text))) : std::to_string(i);
    SysFreeString(text);
    if (window.AddPage(static_cast<int>(i), pages_[i], title)) Line("sheet page " + std::to_string(i) + " " + title);
  }
  if (!options_.screenshot.empty()) {
    for (int i = 0; i < window.PageCount(); ++i) {
      const std::string path = options_.screenshot + "-" + std::to_string(i) + ".png";
      Line("screenshot " + std::to_string(i) + (window.Screenshot(i, path) ? " saved" : " failed"));
    }
  } else {
    // Without screenshots, the run stays here until the window is closed; each page applied
    // meanwhile is reported with the library's answer.
    window.RunUntilClosed([&](int page) { Line("apply " + std::to_string(page) + " " + std::to_string(apply(page))); });
  }
  // Done on both paths while the window object still exists, because Run goes on to apply and
  // destroy the same pages.
  window.GiveBackPages();
}

void CSheetHost::Name(GetHWPPNameFn name, int page) {
  // Starts null so that the report can tell a call that set no string, "(untouched)", from one
  // that set an empty string.
  BSTR text = nullptr;
  const int ok = name(page, &text);
  Line("name " + std::to_string(page) + " " + std::to_string(ok) + " " +
       (text ? ToUtf8(std::u16string_view(text, SysStringLen(text))) : std::string("(untouched)")));
  SysFreeString(text);
}

int CSheetHost::Run() {
  // Set before the library is loaded, so its load-time code already runs under the chosen version.
  if (options_.windowsMajor > 0) test::SetWindowsVersion(static_cast<DWORD>(options_.windowsMajor), 1);
  CoInitialize(nullptr);
  if (options_.recordingHal) {
    CLSID clsid{};
    // If the identifier text does not parse, no recording object is registered and the run carries
    // on.
    if (SUCCEEDED(CLSIDFromString(options_.objectClsid.c_str(), &clsid))) {
      CRecordingHal::Configure([this](const std::string& line) { Line(line); }, options_.openResult);
      CRecordingHal::Register(clsid);
    }
  }
  BuildSheet();

  // Run returns 2 when loading fails, 3 when an export is missing and 0 otherwise; failed page
  // calls show in the report, not in the result.
  HMODULE library = LoadLibraryW(options_.library.c_str());
  if (!library) {
    Line("load failed " + std::to_string(GetLastError()));
    return 2;
  }
  auto count = reinterpret_cast<GetHWPPCountFn>(GetProcAddress(library, "GetHWPPCount"));
  auto name = reinterpret_cast<GetHWPPNameFn>(GetProcAddress(library, "GetHWPPName"));
  auto create = reinterpret_cast<CreateHWPropPageFn>(GetProcAddress(library, "CreateHWPropPage"));
  auto destroy = reinterpret_cast<DestroyHWPropPageFn>(GetProcAddress(library, "DestroyHWPropPage"));
  auto apply = reinterpret_cast<ApplyChangesFn>(GetProcAddress(library, "ApplyChanges"));
  if (!count || !name || !create || !destroy || !apply) {
    Line("exports missing");
    FreeLibrary(library);
    return 3;
  }
  Line("count " + std::to_string(count()));
  for (int page : options_.names) Name(name, page);
  // Shows whether asking for counts and names was enough to bring up a Qt application, before any
  // page is created.
  Line(std::string("qt after naming ") + (QCoreApplication::instance() ? "yes" : "no"));

  for (int page : options_.create) {
    // A page number outside 0 to 2 borrows the window and user data of page 0, but create still
    // receives the number itself. Page 7 thus tests the library's own range handling without
    // indexing past the arrays here.
    HWND pageWindow = page >= 0 && page < 3 ? pages_[static_cast<size_t>(page)] : pages_[0];
    void* user = page >= 0 && page < 3 ? &userData_[page] : &userData_[0];
    const int made = create(page, library, pageWindow, user, options_.objectClsid.c_str(),
                            options_.deviceHalClsid.c_str(), &CSheetHost::OnChange);
    Line("create " + std::to_string(page) + " " + std::to_string(made));
    ReportChanges();
  }
  ReportWindows("after create");
  ShowSheet(name, apply);
  for (int page : options_.namesWhileOpen) Name(name, page);
  Line(std::string("qt while open ") + (QCoreApplication::instance() ? "yes" : "no"));
  for (int page : options_.apply) Line("apply " + std::to_string(page) + " " + std::to_string(apply(page)));
  for (int page : options_.destroy) {
    destroy(page);
    // Reported after each destroy, so the report shows at which page the Qt application goes away.
    Line("destroy " + std::to_string(page) + std::string(" qt ") + (QCoreApplication::instance() ? "yes" : "no"));
  }
  // The five function pointers are invalid once the library is unloaded, so every call through
  // them comes before this.
  FreeLibrary(library);
  Line("unloaded");
  CoUninitialize();
  return 0;
}
