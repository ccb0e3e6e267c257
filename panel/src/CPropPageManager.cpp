/*
 * Keeps the property pages of one process: it opens the scanner object with the first page, shares
 * it and one Qt instance among the pages, and closes both when the last page is destroyed.
 * Creating a page runs in a fixed order of object, Qt instance, translations, widgets, window
 * sizes and settings, because later steps use what earlier ones made. The page list decides the
 * lifetime: while it is empty, a Qt instance started only to name a page is stopped again.
 */
#include "CPropPageManager.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QLocale>
#include <algorithm>
#include <new>

#include "CZHScannerQTModuleBase.h"
#include "QMfcApp.h"
#include "QWinWidget.h"
#include "ZHScannerQTModule.h"
#include "platform/com.h"
#include "platform/guid.h"
#include "platform/system.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "tt35sdk/QSNHALCodes.h"

using namespace platform;

// The rcc-generated registration of the translation tree (compiled into the library).
int qInitResources_tt35qt_translations();
int qCleanupResources_tt35qt_translations();

namespace {

CPropPageManager g_PropPageManager;

QString FromWide(const char16_t* text) {
  return text ? QString::fromUtf16(text) : QString();
}

std::u16string ToWide(const QString& text) {
  return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size()));
}

// Loads a translator from the resource path and installs it once; a missing file is not an error.
void LoadAndInstall(QTranslator& translator, const QString& path) {
  if (!translator.load(path)) return;
  QCoreApplication::removeTranslator(&translator);
  QCoreApplication::installTranslator(&translator);
}

}  // namespace

int RegisterTranslationResources() {
  qInitResources_tt35qt_translations();
  return 1;
}

int UnregisterTranslationResources() {
  qCleanupResources_tt35qt_translations();
  return 1;
}

CPropPageManager::CPropPageManager() = default;

CPropPageManager::~CPropPageManager() {
  // The pages belong to the host's windows by now; only the shared object is ours to let go.
  if (m_pHAL) {
    m_pHAL->Release();
    m_pHAL = nullptr;
  }
  m_lstPages.clear();
}

CPropPageManager& CPropPageManager::Instance() { return g_PropPageManager; }

void CPropPageManager::OnProcessAttach() { m_strLanguages = kAttachedLanguages; }

void CPropPageManager::OnProcessDetach() {
  m_bTranslationsLoaded = false;
  UnregisterTranslationResources();
}

void CPropPageManager::DropTranslations() {
  m_bTranslationsLoaded = false;
  UnregisterTranslationResources();
}

// Turns a locale name into the suffix of the translation files. With letters "EG", "de_AT" gives
// "de" through G, while "ko_KR" has no K to match and gives "en". When the letters equal
// kAllLanguages, the first two characters pass without the table.
QString CPropPageManager::LanguageFor(const QString& localeName, const std::u16string& enabledLetters) {
  QString language = localeName.left(2);
  if (enabledLetters != kAllLanguages) {
    static const struct {
      const char* language;
      char16_t letter;
    } kPairs[] = {{"pt", u'B'}, {"ru", u'R'}, {"en", u'E'}, {"fr", u'F'}, {"it", u'I'}, {"de", u'G'},
                  {"es", u'S'}, {"zh", u'W'}, {"zh", u'C'}, {"ko", u'K'}, {"tr", u'T'}};
    bool offered = false;
    for (const auto& pair : kPairs) {
      if (language == QLatin1String(pair.language) && enabledLetters.find(pair.letter) != std::u16string::npos) {
        offered = true;
        break;
      }
    }
    if (!offered) language = QStringLiteral("en");
  }
  if (language == QLatin1String("zh")) {
    const QString full = localeName.left(5);
    const bool traditional = full == QLatin1String("zh_TW") || full == QLatin1String("zh_MO") ||
                             full == QLatin1String("zh_HK");
    language = traditional ? QStringLiteral("tw") : QStringLiteral("cn");
  }
  return language;
}

bool CPropPageManager::LoadTranslations() {
  // An application must exist before translators can be installed. The flag keeps pluginInstance's
  // answer, and StopOwnQtInstance stops the instance only when it is set.
  if (!m_bQtInstance) m_bQtInstance = QMfcApp::pluginInstance(GetModuleHandleW(nullptr));
  const QString language = LanguageFor(QLocale::system().name(), m_strLanguages);
  if (!m_bTranslationsLoaded) {
    LoadAndInstall(m_trPanel, QStringLiteral(":translations/scannerqz_") + language);
    LoadAndInstall(m_trPanel2, QStringLiteral(":flatbed_translations/scannerqz_") + language);
    RegisterTranslationResources();
    LoadAndInstall(m_trDriverConfig, QStringLiteral(":translations/qsndriverconfigui_") + language);
    LoadAndInstall(m_trQt, QStringLiteral(":translations/qt_") + language);
    m_bTranslationsLoaded = true;
  }
  return true;
}

void CPropPageManager::StopOwnQtInstance() {
  if (!QCoreApplication::instance() || !m_bQtInstance) return;
  // The installed translators go with the application, so the next instance must load them again.
  m_bTranslationsLoaded = false;
  UnregisterTranslationResources();
  QMfcApp::unplugInstance();
  m_bQtInstance = false;
}

bool CPropPageManager::GetPageName(int page, BSTR* name) {
  // Refuses before it touches the caller's string. The bound is fixed here, so a further page
  // needs this check and the switch changed as well as m_nPageCount.
  if (page < 0 || page > 2 || !name) return false;
  LoadTranslations();
  QString text;
  switch (page) {
    case 0:
      text = QCoreApplication::translate("Global", "Device settings");
      break;
    case 1:
      text = QCoreApplication::translate("Global", "Driver settings");
      break;
    default:
      text = QCoreApplication::translate("ZHScannerQTModule", "HW IP");
      break;
  }
  const std::u16string wide = ToWide(text);
  *name = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  // Naming must not leave an instance behind, nor take away the one open pages still use.
  if (m_lstPages.isEmpty()) StopOwnQtInstance();
  return true;
}

// False means only that an object was made but refused the open. A missing or malformed class, or
// one that cannot be created, gives true and leaves m_pHAL null, so pages are still made without a
// scanner object.
bool CPropPageManager::OpenHalObject(LPCWSTR halObjectClsid, LPCWSTR deviceHalClsid) {
  CLSID clsid{};
  if (!halObjectClsid || FAILED(CLSIDFromString(halObjectClsid, &clsid))) return true;
  IQSNHAL* hal = nullptr;
  if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IQSNHAL, reinterpret_cast<void**>(&hal))) || !hal)
    return true;
  std::u16string doc = u"<HAL_CLSID>\r\n\t";
  if (deviceHalClsid) doc += deviceHalClsid;
  doc += u"\r\n</HAL_CLSID>";
  BSTR xmlIn = SysAllocStringLen(doc.data(), static_cast<UINT>(doc.size()));
  BSTR xmlOut = nullptr;
  VARIANT bufIn;
  VARIANT bufOut;
  VariantInit(&bufIn);
  VariantInit(&bufOut);
  const HRESULT hr = hal->Control(QSNHAL_CC_OPEN_SCANNER, xmlIn, &xmlOut, &bufIn, &bufOut);
  SysFreeString(xmlIn);
  SysFreeString(xmlOut);
  VariantClear(&bufIn);
  VariantClear(&bufOut);
  // Any answer but S_OK refuses, including positive ones that FAILED would let through, such as
  // 170.
  if (hr != S_OK) {
    hal->Release();
    return false;
  }
  m_pHAL = hal;
  return true;
}

// Unlocks before it sends the close code, and releases last because both calls need the object.
// The status and answers are ignored, as the object is let go in either case.
void CPropPageManager::CloseHalObject() {
  if (!m_pHAL) return;
  LONG status = 0;
  m_pHAL->UnlockScanner(&status);
  BSTR xmlOut = nullptr;
  VARIANT bufIn;
  VARIANT bufOut;
  VariantInit(&bufIn);
  VariantInit(&bufOut);
  m_pHAL->Control(QSNHAL_CC_CLOSE_SCANNER, nullptr, &xmlOut, &bufIn, &bufOut);
  SysFreeString(xmlOut);
  VariantClear(&bufIn);
  VariantClear(&bufOut);
  m_pHAL->Release();
  m_pHAL = nullptr;
}

int CPropPageManager::CreatePage(int page, HMODULE moduleInstance, HWND pageWindow, void* userData,
                                 LPCWSTR halObjectClsid, LPCWSTR deviceHalClsid, ChangeCallback callback) {
  if (page < 0 || page >= m_nPageCount) return 0;
  // With an object held, later pages skip the open; without one each page tries again.
  if (!m_pHAL && !OpenHalObject(halObjectClsid, deviceHalClsid)) return 0;
  if (!m_bQtInstance) m_bQtInstance = QMfcApp::pluginInstance(moduleInstance);
  LoadTranslations();

  QWinWidget* host = new (std::nothrow) QWinWidget(pageWindow);
  if (!host) return 0;
  ZHScannerQTModule* module = nullptr;
  // A constructor that throws is turned into a plain 0 for the caller, and the host widget made
  // for it is deleted.
  try {
    module = new ZHScannerQTModule(nullptr, host, userData, page, callback);
  } catch (...) {
    module = nullptr;
  }
  if (!module) {
    delete host;
    return 0;
  }
  module->move(0, 0);
  host->show();

  // Must run before the host is resized below, since it fits the sheet to the host window's
  // current size.
  FitSheet(pageWindow, host->nativeHandle());

  QString guid = FromWide(deviceHalClsid);
  module->setGuid(guid);
  const HWND sheet = pageWindow ? GetParent(pageWindow) : nullptr;
  if (sheet) {
    const std::u16string title = ToWide(module->sheetTitle());
    SetWindowTextW(sheet, title.c_str());
  }
  module->setModule_Instance(m_pHAL);
  if (module->HasAppsSettings()) module->UpdateAppsSettings();
  if (module->m_pDriversConfig) module->LoadDriverSettings();
  // Only from here can ApplyChanges and DestroyPage find the page. A number used twice is added
  // twice: applying reaches both modules, destroying by number takes the first.
  m_lstPages.append(module);

  // The sheet is measured again because FitSheet may have grown it; a sheet of 420 by 500 gives a
  // host of 620 by 700.
  RECT sheetRect{};
  if (sheet && GetWindowRect(sheet, &sheetRect))
    host->resize(sheetRect.right - sheetRect.left + 200, sheetRect.bottom - sheetRect.top + 200);
  module->show();
  return 1;
}

// Grows the sheet's tab control, the sheet and its buttons so the page holds the Qt window.
void CPropPageManager::FitSheet(HWND pageWindow, HWND qtWindow) {
  const HWND sheet = pageWindow ? GetParent(pageWindow) : nullptr;
  if (!sheet) return;
  // Stops drawing while the windows move; each way out below must pass null to end the lock.
  LockWindowUpdate(sheet);
  const HWND tab = reinterpret_cast<HWND>(SendMessageW(sheet, PSM_GETTABCONTROL, 0, 0));
  RECT sheetRect{}, tabRect{}, qtRect{}, pageRect{};
  if (!tab || !GetWindowRect(sheet, &sheetRect) || !GetWindowRect(tab, &tabRect) ||
      !GetWindowRect(qtWindow, &qtRect) || !GetWindowRect(pageWindow, &pageRect)) {
    LockWindowUpdate(nullptr);
    return;
  }
  constexpr UINT kShow = SWP_NOZORDER | SWP_SHOWWINDOW;
  const LONG qtWidth = qtRect.right - qtRect.left;
  const LONG qtHeight = qtRect.bottom - qtRect.top;
  // The extra 12 leaves 6 on each side of the Qt window, which the next call puts at 6,6 in the
  // page.
  SetWindowPos(pageWindow, nullptr, 0, 0, qtWidth + 12, qtHeight, kShow | SWP_NOMOVE);
  SetWindowPos(qtWindow, nullptr, 6, 6, 0, 0, kShow | SWP_NOSIZE);

  const LONG neededWidth = qtWidth + 12 + GetSystemMetrics(SM_CXDLGFRAME) + (tabRect.left - pageRect.left);
  const LONG neededHeight = qtHeight + GetSystemMetrics(SM_CYDLGFRAME) + (tabRect.top - pageRect.top);
  const LONG tabWidth = tabRect.right - tabRect.left;
  const LONG tabHeight = tabRect.bottom - tabRect.top;
  if (neededWidth <= tabWidth && neededHeight <= tabHeight) {
    LockWindowUpdate(nullptr);
    return;
  }
  // Each axis keeps the larger value, so the tab never shrinks: a tab of 400 by 400 that needs 450
  // by 380 becomes 450 by 400, and dx is 50 and dy 0.
  SetWindowPos(tab, nullptr, 0, 0, std::max(neededWidth, tabWidth), std::max(neededHeight, tabHeight),
               kShow | SWP_NOMOVE);
  RECT grown{};
  GetWindowRect(tab, &grown);
  const LONG dx = grown.right - tabRect.right;
  const LONG dy = grown.bottom - tabRect.bottom;
  SetWindowPos(sheet, nullptr, 0, 0, sheetRect.right - sheetRect.left + dx, sheetRect.bottom - sheetRect.top + dy,
               kShow | SWP_NOMOVE);
  for (int id : {1, 2, 0x3021, 9}) {
    const HWND button = GetDlgItem(sheet, id);
    RECT buttonRect{};
    if (!button || !GetWindowRect(button, &buttonRect)) continue;
    // GetWindowRect gives screen coordinates, but SetWindowPos places a child in its parent's
    // client area, hence the conversion. The sheet's corner did not move, so adding dx and dy is
    // enough.
    POINT corner{buttonRect.left, buttonRect.top};
    ScreenToClient(sheet, &corner);
    SetWindowPos(button, nullptr, corner.x + dx, corner.y + dy, 0, 0, kShow | SWP_NOSIZE);
  }
  LockWindowUpdate(nullptr);
  RedrawWindow(sheet, nullptr, nullptr, RDW_INVALIDATE);
}

// True only on a Windows before version 6 when the running program has explorer.exe in its path,
// in upper or lower case; if the version or path cannot be read the answer is false.
bool CPropPageManager::DestroysAllPages() {
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof(version);
  if (!GetVersionExW(&version) || version.dwMajorVersion >= 6) return false;
  char16_t path[1024] = {};
  const DWORD n = GetModuleFileNameW(nullptr, path, 1024);
  if (n == 0) return false;
  return QString::fromUtf16(path, static_cast<int>(std::min<DWORD>(n, 1023))).toLower().contains(
      QLatin1String("explorer.exe"));
}

void CPropPageManager::DeletePage(ZHScannerQTModule* module) {
  QWidget* host = module->hostWidget();
  delete module;
  delete host;
}

void CPropPageManager::DestroyPage(int page) {
  if (m_lstPages.isEmpty()) return;
  bool destroyed = false;
  if (DestroysAllPages()) {
    // The list is emptied before the deletes, so code run by a destructor finds no module that is
    // being deleted.
    const QList<ZHScannerQTModule*> pages = m_lstPages;
    m_lstPages.clear();
    for (ZHScannerQTModule* module : pages) DeletePage(module);
    destroyed = true;
  } else {
    for (int i = 0; i < m_lstPages.size(); ++i) {
      if (m_lstPages[i]->pageId() == page) {
        ZHScannerQTModule* module = m_lstPages.takeAt(i);
        DeletePage(module);
        destroyed = true;
        break;
      }
    }
  }
  // An unknown number, or pages still open, leave Qt and the object alone. Destroying 2, 0 and 1
  // reaches the shutdown only with the third.
  if (!destroyed || !m_lstPages.isEmpty()) return;
  StopOwnQtInstance();
  CloseHalObject();
}

int CPropPageManager::ApplyChanges(int page) {
  // Works on a copy, so a change to the list during a module's apply does not disturb the loop.
  // The result is 1 even when no page has that number.
  const QList<ZHScannerQTModule*> pages = m_lstPages;
  for (ZHScannerQTModule* module : pages)
    if (module->pageId() == page) module->ApplyChanges();
  return 1;
}

void CPropPageManager::SetHALObject(ZHScannerQTModule* module, IDispatch* object) {
  if (!module) return;
  // QueryInterface adds a reference, which Attach takes over; an object without the interface
  // leaves the module with null. The same object is not queried again, but the scanner information
  // is fetched either way if the module has its first panel.
  if (static_cast<IDispatch*>(module->m_pHAL.Get()) != object) {
    IQSNHAL* next = nullptr;
    if (object && FAILED(object->QueryInterface(IID_IQSNHAL, reinterpret_cast<void**>(&next)))) next = nullptr;
    module->m_pHAL = ComPtr<IQSNHAL>::Attach(next);  // the old reference goes with the assignment
  }
  if (module->getCfgPanelUI(0)) module->GetScannerInfo();
}

void CPropPageManager::InitPageStyle(CZHScannerQTModuleBase* module) {
  if (!module) return;
  const QString model = QStringLiteral("TT35");
  const QString styleSheet = QStringLiteral(
      "border-bottom: 2px solid #120536;"
      "background-color:qlineargradient(x1:0,y1:0,x2:1,y2:0,stop:0 #5636A8,stop:1 #150642);"
      "background-image: url(:/images/QZConnectorZendrel.png);"
      "background-repeat: no-repeat;"
      "background-position: top left;");
  const QFileInfoList fonts = QDir(QStringLiteral(":/fonts")).entryInfoList({QStringLiteral("*")}, QDir::Files,
                                                                            QDir::Unsorted);
  for (const QFileInfo& font : fonts) QFontDatabase::addApplicationFont(font.absoluteFilePath());
  module->m_strModelName = model;
  // Qt takes the character after the ampersand as the tab's shortcut, here T.
  module->m_strTabName = QStringLiteral("&") + model;
  module->m_strProductName = QStringLiteral("Zendrel Tolvin T35");
  module->m_strStyleSheet = styleSheet;
  module->m_strFontFamily = QFont().family();
}
