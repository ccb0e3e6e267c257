// A device property sheet as the system's sheet host builds it: a sheet window with its caption, tab
// control, the OK, Cancel, Apply and Help buttons and one page window per page, all in the window
// model. It loads the panel library through the platform loader, binds its five property-page
// exports and drives them in a chosen order, reporting each answer, callback and window change.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "platform/loader.h"
#include "platform/message.h"
#include "platform/oleauto.h"
#include "platform/ui.h"

struct SheetHostOptions {
  std::u16string library;        // Windows path of TT35QT.dll
  std::string report;            // host path of the report
  std::u16string objectClsid;    // the hardware-abstraction object's class (INPROC_CLSID)
  std::u16string deviceHalClsid; // the device key's HAL_CLSID
  bool recordingHal = false;     // register the recording object under objectClsid
  long openResult = 0;           // its answer to code 14
  std::vector<int> names{0, 1, 2, 3};
  std::vector<int> create{0, 1, 2};
  std::vector<int> namesWhileOpen;  // names asked again while the pages are open
  std::vector<int> apply;
  std::vector<int> destroy{0, 1, 2};
  bool largeTab = false;         // a tab control that already holds any page
  int windowsMajor = 0;          // 0: the platform's default
  std::string screenshot;        // PNG path prefix of the pages shown on a real sheet
};

class CSheetHost {
 public:
  explicit CSheetHost(SheetHostOptions options);
  // 0 when the library and its exports were there; the report holds the rest.
  int Run();

 private:
  using GetHWPPCountFn = int (*)();
  using GetHWPPNameFn = int (*)(int, platform::BSTR*);
  using CreateHWPropPageFn = int (*)(int, platform::HMODULE, platform::HWND, void*, platform::LPCWSTR,
                                     platform::LPCWSTR, void (*)(void*, int));
  using DestroyHWPropPageFn = void (*)(int);
  using ApplyChangesFn = int (*)(int);

  void BuildSheet();
  void ShowSheet(GetHWPPNameFn name, ApplyChangesFn apply);
  void ReportWindows(const char* when);
  void ReportChanges();
  void Line(const std::string& text);
  void Name(GetHWPPNameFn name, int page);
  static void OnChange(void* userData, int code);

  SheetHostOptions options_;
  std::ofstream report_;
  platform::HWND sheet_ = nullptr;
  platform::HWND tab_ = nullptr;
  std::vector<platform::HWND> buttons_;
  std::vector<platform::HWND> pages_;
  int userData_[3] = {100, 101, 102};
};
