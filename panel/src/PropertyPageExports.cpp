// The property-page exports of the library.
#include "CPropPageManager.h"
#include "platform/loader.h"
#include "platform/message.h"
#include "platform/oleauto.h"
#include "tt35qt/PanelExport.h"

using namespace platform;

extern "C" TT35QT_API int GetHWPPCount() { return CPropPageManager::Instance().PageCount(); }

// Turns the manager's yes or no into 1 or 0 for the host.
extern "C" TT35QT_API int GetHWPPName(int page, BSTR* name) {
  return CPropPageManager::Instance().GetPageName(page, name) ? 1 : 0;
}

// The host's user data is kept apart from the page number: it comes back as the callback's first
// argument when the user changes something, with 1 as the code.
extern "C" TT35QT_API int CreateHWPropPage(int page, HMODULE moduleInstance, HWND pageWindow, void* userData,
                                           LPCWSTR halObjectClsid, LPCWSTR deviceHalClsid,
                                           void (*changeCallback)(void*, int)) {
  return CPropPageManager::Instance().CreatePage(page, moduleInstance, pageWindow, userData, halObjectClsid,
                                                 deviceHalClsid, changeCallback);
}

extern "C" TT35QT_API void DestroyHWPropPage(int page) { CPropPageManager::Instance().DestroyPage(page); }

// Hands the manager's result back unchanged; the page number selects which page is applied.
extern "C" TT35QT_API int ApplyChanges(int page) { return CPropPageManager::Instance().ApplyChanges(page); }
