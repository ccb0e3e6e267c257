// The library's one global object: the open property pages, the hardware-abstraction object they
// share, the Qt instance the library starts inside a host that has none, the translators and the
// translation resource tree. Everything here runs on the host's user-interface thread.
#pragma once

#include <QList>
#include <QString>
#include <QTranslator>
#include <string>

#include "platform/base.h"
#include "platform/loader.h"
#include "platform/message.h"
#include "platform/oleauto.h"
#include "tt35sdk/IQSNHAL.h"

class CZHScannerQTModuleBase;
class ZHScannerQTModule;

class CPropPageManager {
 public:
  using ChangeCallback = void (*)(void* userData, int code);

  // Letters of the languages a fresh library offers, and those offered once it is attached.
  static constexpr char16_t kAllLanguages[] = u"BREFIGSKCWT";
  static constexpr char16_t kAttachedLanguages[] = u"REFIGSCT";

  CPropPageManager();
  ~CPropPageManager();
  CPropPageManager(const CPropPageManager&) = delete;
  CPropPageManager& operator=(const CPropPageManager&) = delete;

  static CPropPageManager& Instance();

  // CreateHWPropPage: 1 when the page was made, 0 otherwise.
  int CreatePage(int page, platform::HMODULE moduleInstance, platform::HWND pageWindow, void* userData,
                 platform::LPCWSTR halObjectClsid, platform::LPCWSTR deviceHalClsid, ChangeCallback callback);
  void DestroyPage(int page);
  bool GetPageName(int page, platform::BSTR* name);
  // Every open page of that number applies its changes; always 1.
  int ApplyChanges(int page);
  int PageCount() const { return m_nPageCount; }

  // Starts the Qt instance when needed and installs the translators once; always true.
  bool LoadTranslations();
  void InitPageStyle(CZHScannerQTModuleBase* module);
  void SetHALObject(ZHScannerQTModule* module, platform::IDispatch* object);
  // Clears the translations-loaded flag and unregisters the translation tree (a module went away):
  // the next LoadTranslations loads them again.
  void DropTranslations();

  // The library's entry point.
  void OnProcessAttach();
  void OnProcessDetach();

  // The translation suffix for a locale name ("pt_BR", "zh_HK" ...) under the enabled letters.
  static QString LanguageFor(const QString& localeName, const std::u16string& enabledLetters);

  const std::u16string& EnabledLanguages() const { return m_strLanguages; }
  bool OwnsQtInstance() const { return m_bQtInstance; }
  bool TranslationsLoaded() const { return m_bTranslationsLoaded; }
  const QList<ZHScannerQTModule*>& Pages() const { return m_lstPages; }
  platform::IQSNHAL* HalObject() const { return m_pHAL; }

 private:
  // Opens the shared object for the first page; false when the scanner refused (code 14 not 0).
  bool OpenHalObject(platform::LPCWSTR halObjectClsid, platform::LPCWSTR deviceHalClsid);
  void CloseHalObject();
  void FitSheet(platform::HWND pageWindow, platform::HWND qtWindow);
  static void DeletePage(ZHScannerQTModule* module);
  // Naming or the last page started the Qt instance: translations dropped, instance stopped.
  void StopOwnQtInstance();
  static bool DestroysAllPages();

  bool m_bQtInstance = false;
  QList<ZHScannerQTModule*> m_lstPages;
  platform::IQSNHAL* m_pHAL = nullptr;
  platform::LONG m_nPageCount = 3;
  std::u16string m_strLanguages = kAllLanguages;
  QTranslator m_trPanel;
  QTranslator m_trPanel2;
  QTranslator m_trDriverConfig;
  QTranslator m_trQt;
  bool m_bTranslationsLoaded = false;
};

// Register or unregister the translation resource tree; both answer 1.
int RegisterTranslationResources();
int UnregisterTranslationResources();
