// The base of the panel's page class: a widget that answers the host's module and scanner
// interfaces and carries what every page shares: the hardware-abstraction object and the one call
// path to it, the property-sheet page id and change callback, the device's Image-class key, the
// settings file "HWProps.ini", the firmware updater's "NotAsking" setting, privilege tests and
// edits of enumeration settings. The driver-settings page (page 1) lives here too.
#pragma once

#include <QMap>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <deque>
#include <string>

#include "common/LogClient.h"
#include "platform/com.h"
#include "platform/oleauto.h"
#include "tt35qt/PanelExport.h"
#include "tt35qt/ZelModuleInterfaces.h"
#include "tt35sdk/IQSNHAL.h"
#include "tt35sdk/ImageClassKey.h"
#include "tt35sdk/QSNHALCodes.h"

class QSpinBox;
class QTPropSheetConnector;
class CPropPageManager;

namespace Ui {
class DriversConfig;
}

// The property-sheet host's change callback: (its user data, 1).
using HWPropChangeCallback = void (*)(void* userData, int code);

inline constexpr char16_t kHWPropsFileName[] = u"HWProps.ini";

class TT35QT_API CZHScannerQTModuleBase : public QWidget,
                                          public IZelModuleBase,
                                          public IZelModuleScanner,
                                          public CLogClient {
  Q_OBJECT
  Q_INTERFACES(IZelModuleBase IZelModuleScanner)

  friend class CPropPageManager;

 public:
  // The property-sheet form; page id 1 builds the driver-settings page.
  CZHScannerQTModuleBase(QTPropSheetConnector* connector, QWidget* parent, void* userData, int pageId,
                         HWPropChangeCallback callback);
  // The host's form: no page, no callback.
  explicit CZHScannerQTModuleBase(QWidget* parent);
  ~CZHScannerQTModuleBase() override;

  // IZelModuleBase (setModule_Instance, notifyChanged and the two signals belong to the page class)
  void setGuid(QString& identifier) override;
  int getModelCount() override;
  QStringList getModelList() override;
  const QString& getModelName() override;
  QPixmap* getImage(unsigned index) const override;
  bool isAvailable() override;
  void setHostPointer(QWidget* host) override;

  // IZelModuleScanner
  const QString& getProductName() override;
  const QString& getStyleSheet() override;
  const QString& getFontFamily() override;
  QString translateText(QString text) override;
  void setScannerText(QString text) override;
  QWidget* getAdvancedUI(AdvancedUIID id) const override;
  QWidget* getScannerStatusUI() const override;

  virtual bool HasAppsSettings();
  // "X, X, X, X"
  virtual std::u16string GetFileVersion(const std::u16string& path);
  virtual platform::BOOL IsRunningAsAdmin();
  // True also for an administrator whose token is filtered (not elevated).
  virtual platform::BOOL IsAdminAccount();
  // The one call path to the scanner. Null pointers are replaced by local ones; a failure of the
  // object is returned as its HRESULT, never thrown. Positive codes (12, 170) come back unchanged.
  virtual platform::HRESULT SendHALControl(platform::LONG controlCode, platform::BSTR xmlIn,
                                           platform::BSTR* xmlOut, platform::VARIANT* bufIn,
                                           platform::VARIANT* bufOut);
  // True unless firmware updates are switched off for this device ("NotAsking" = 2).
  virtual platform::BOOL getNotAsking();
  virtual void setNotAsking(platform::LONG value);
  virtual void UpdateAppsSettings();
  virtual void AlignSpinBoxPrefix(QSpinBox& reference, QSpinBox& target);

  std::u16string FindDeviceKey();
  std::u16string GetDeviceKeyValue(const std::u16string& name);
  bool ReadCombineWith();
  // The firmware updater's name for the device: the friendly name without a " #n" instance suffix.
  std::u16string GetFWUpdaterDeviceName();

  platform::LONG GetHWPropsInt(const std::u16string& key, platform::LONG defaultValue,
                               const std::u16string& section);
  std::u16string GetHWPropsString(const std::u16string& key, const std::u16string& defaultValue,
                                  const std::u16string& section);
  // Integer keys the panel writes all live in [TWAIN].
  bool SetHWPropsInt(const std::u16string& key, platform::LONG value);
  bool SetHWPropsString(const std::u16string& key, const std::u16string& value, const std::u16string& section);
  // The full path of "HWProps.ini" in the settings folder.
  std::u16string HWPropsPath() const;

  // Sets IsCurrent of each named value of an enumeration item and sends the document back.
  platform::HRESULT SetEnumSetting(const std::u16string& itemXPath, const QMap<QString, bool>& values,
                                   bool notify);

  // Driver-settings page (page 1); with BuildDriverSettingsPage and on_m_chkDriversWIA1_stateChanged
  // in CZHScannerQTModuleBaseDriverSettings.cpp.
  bool IsPresetFile(const std::u16string& path);
  void LoadDriverSettings();
  int SaveDriverSettings();

  void AdjustSizeRecursive(QWidget* widget);

  int pageId() const { return m_nPageId; }
  bool isChanged() const { return m_ulChanged != 0; }
  const QString& sheetTitle() const { return m_strSheetTitle; }
  const std::u16string& moduleId() const { return m_strModuleId; }
  const std::u16string& settingsFolder() const { return m_strSettingsFolder; }
  QWidget* hostWidget() const { return m_pHostWidget; }
  platform::IQSNHAL* hal() const { return m_pHAL.Get(); }

 protected Q_SLOTS:
  void on_m_chkDriversDefaultWIAUI_stateChanged(int state);
  void on_m_chkDriversWIA1_stateChanged(int state);
  void on_m_chkDriversTWAINAutoXfer_stateChanged(int state);
  void on_m_chkDriversTWAINAutoClose_stateChanged(int state);
  void on_m_chkDriversTWAINForceUILess_stateChanged(int state);
  void on_m_chkDriversTWAINProfileOverrides_stateChanged(int state);
  void on_m_chkDriversTWAINEndUserCompression_stateChanged(int state);
  void on_m_chkDriversTWAINRememberCompression_stateChanged(int state);
  void on_m_chkDriversTWAINFailOpenNotPresent_stateChanged(int state);
  void on_m_chkDriversTWAINTopmost_stateChanged(int state);
  void on_m_chkDriversTWAINUnsupportedErr_stateChanged(int state);
  void on_m_chkDriversLock_stateChanged(int state);
  void on_m_chkDriversTWAINSuppressEnableDSFailure_stateChanged(int state);
  void on_m_cbxDriversProfile_currentIndexChanged(int nIndex);
  void OnSettingsChangedTimer();

 protected:
  // One queued edit of the supported-settings document: the attribute's value, or the node's text
  // when no attribute is named.
  struct SettingsEdit {
    std::u16string xpath;
    std::u16string attribute;
    std::u16string value;
  };

  // A change by the user: marks the page changed and tells the property sheet.
  void NotifyPageChanged();
  // The model folder under the maker's program-files folder ("...\Zendrel\<model>\").
  static std::u16string ModelFolder(const std::u16string& model);
  // Builds the driver-settings form on this widget (page 1 only).
  void BuildDriverSettingsPage();

  QString m_strModelName;
  QString m_strProductName;
  QString m_strTabName;
  QString m_strStyleSheet;
  QString m_strFontFamily;
  QString m_strSheetTitle;
  std::u16string m_strModuleId;
  platform::ComPtr<platform::IQSNHAL> m_pHAL;
  QTPropSheetConnector* m_pConnector = nullptr;
  QWidget* m_pHostWidget = nullptr;
  std::u16string m_strFriendlyName;
  std::u16string m_strHalModel;
  std::u16string m_strDeviceKeyPath;
  std::u16string m_strSettingsFolder;
  bool m_bStoredEmulateWIA = false;
  int m_nPageId = -1;
  platform::DWORD m_ulChanged = 0;
  bool m_bVistaOrLater = false;
  HWPropChangeCallback m_pfnChangeCallback = nullptr;
  void* m_pUserData = nullptr;
  Ui::DriversConfig* m_pDriversConfig = nullptr;
  QTimer m_tmrSettingsChanged;
  std::deque<SettingsEdit> m_queSettings;

 private:
  void InitCommon();
};

// Starts a program and waits for it while the thread's messages keep flowing. The result is the
// program's exit code, the wait's result when that cannot be read, or the start's error. With
// `stillRunning`, a program that outlasts the wait (STILL_ACTIVE) hands its process handle to the
// caller instead of having it closed.
platform::DWORD RunProgramAndWait(const std::u16string& programPath, const std::u16string& workingFolder,
                                  const std::u16string& arguments, platform::DWORD creationFlags,
                                  int timeoutSeconds, platform::HANDLE* stillRunning = nullptr);
