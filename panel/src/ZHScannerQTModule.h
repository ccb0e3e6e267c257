// The panel's page class: the device-settings page of the property sheet and of the configuration
// host, and the carrier of the driver-settings and hardware image-processing pages. Every scanner
// request goes through the module's hardware-abstraction object.
#pragma once

#include <QObject>
#include <QString>
#include <string>

#include "CZHScannerQTModuleBase.h"
#include "platform/base.h"
#include "tt35qt/ZelModuleInterfaces.h"

class QMessageBox;
class QPushButton;
class QSpinBox;
class QLabel;
class MSXML6StoreSTL;

namespace Ui {
class ZHScannerQTModuleConfigPanel;
class ZHScannerQTModuleConfigPanelHWIP;
}  // namespace Ui

class TT35QT_API ZHScannerQTModule : public CZHScannerQTModuleBase,
                                        public IZelModuleDocPanel,
                                        public IZelModuleCfgPanel {
  Q_OBJECT
  Q_INTERFACES(IZelModuleDocPanel IZelModuleCfgPanel)

 public:
  

  ZHScannerQTModule(QTPropSheetConnector* connector, QWidget* parent, void* userData, int pageId,
                    HWPropChangeCallback callback);
  ZHScannerQTModule();
  ~ZHScannerQTModule() override;

  int ApplyChanges();
  bool GetScannerInfo();
  void InitControls();
  void UpdateHWIPSettings();
  void UpdateDocSettings();
  void UpdateAppsSettings() override;

  // IZelModuleBase
  void setGuid(QString& guid) override;
  void setModule_Instance(platform::IDispatch* object) override;
  void notifyChanged() override;
  QPixmap* getImage(unsigned index) const override;

  // IZelModuleCfgPanel, IZelModuleDocPanel
  QWidget* getCfgPanelUI(unsigned index) const override;
  const QString& getCfgPanelTabName(unsigned index) const override;
  QWidget* getDocPanelUI(unsigned index) const override;
  const QString& getDocPanelTabName(unsigned index) const override;

  // The forms (null when this page does not carry them).
  Ui::ZHScannerQTModuleConfigPanel* DeviceForm() const { return m_pDeviceForm; }
  Ui::ZHScannerQTModuleConfigPanelHWIP* HWIPForm() const { return m_pHWIPForm; }
  Ui::DriversConfig* DriversForm() const { return m_pDriversConfig; }

 Q_SIGNALS:
  void moduleSettingsHaveChanged(QObject* module) override;
  void invokeGlobalHelpTopic(QString& strTopic, QString& strSubtopic) override;

 protected Q_SLOTS:
  void on_m_btnScnrCfgFricCtReset_clicked(bool _bChecked = false);
  void on_m_btnScnrCfgRollerCtReset_clicked(bool _bChecked = false);
  void on_m_btnScnrCfgScanHistorySimplexReset_clicked(bool _bChecked = false);
  void on_m_btnScnrCfgScanHistoryDuplexReset_clicked(bool _bChecked = false);
  void on_m_btnScnrCfgMultifeedCtReset_clicked(bool _bChecked = false);
  void on_m_btnScnrCfgJamCtReset_clicked(bool _bChecked = false);
  void on_m_btnScnrCfgCleanedCtReset_clicked(bool _bChecked = false);
  void on_m_btnScnrCfgTimeoutSet_clicked(bool _bChecked = false);
  void on_m_btnScnrCfgTimeoutReset_clicked(bool _bChecked = false);
  void on_m_btnScnrCfgOffTimeoutSet_clicked(bool _bChecked = false);
  void on_m_btnScnrCfgOffTimeoutReset_clicked(bool _bChecked = false);
  void on_m_btnScnrCfgERPTimeoutSet_clicked(bool _bChecked = false);
  void on_m_btnScnrCfgERPTimeoutReset_clicked(bool _bChecked = false);
  void on_m_btnScnrCfgWake_clicked(bool _bChecked = false);
  void on_m_btnScnrCfgSleep_clicked(bool _bChecked = false);
  void on_m_btnScnrCfgResetDevice_clicked(bool _bChecked = false);
  void on_m_chkScnrDocPaperweight_toggled(bool value);
  void slotOnLinkActivated(QString link);
  void on_m_cbxAutoLunchFunc_currentIndexChanged(int nIndex);
  void on_m_btnUpdateFirmware_clicked(bool _bChecked = false);
  void on_m_chkFW_stateChanged(int state);
  void on_m_chkDriverHWIP_Moire_stateChanged(int state);
  void on_m_chkDriverHWIP_CropDeskew_stateChanged(int state);
  void on_m_chkDriverHWIP_Rotate_stateChanged(int state);
  void on_m_chkDriverHWIP_BPD_stateChanged(int state);
  void on_m_chkDriverHWIP_Filter_stateChanged(int state);
  void on_m_chkDriverHWIP_BDR_stateChanged(int state);
  void onMaintenanceTimer1();

 private:
  // One time-out row of the device page.
  enum class TimeoutRow { Sleep, PowerOff, Erp };

  void InitVars();
  void Lamp(bool on);
  void ResetButton(const std::u16string& counterName);
  void FixQTCrash();

  void HideDevicePageWidgets();
  void SetDeviceToolTips();
  void ShowFailure(const QString& text);
  // The information read's time-out rows.
  void ShowSleepRow(MSXML6StoreSTL& info, MSXML6StoreSTL* supported);
  void ShowOffRow(MSXML6StoreSTL& info, MSXML6StoreSTL* supported, TimeoutRow row);
  void ApplyPrivileges();
  void CheckReminder();
  // Set and Reset of a time-out row.
  void SetTimeout(TimeoutRow row);
  void ResetTimeout(TimeoutRow row);
  platform::HRESULT WriteTimeout(TimeoutRow row);
  QSpinBox* RowSpinBox(TimeoutRow row) const;
  QPushButton* RowSetButton(TimeoutRow row) const;
  QPushButton* RowResetButton(TimeoutRow row) const;
  // Lock, one request, unlock; the request's own result goes to *requestResult. True after a
  // successful unlock.
  template <class Request>
  bool Locked(Request request);
  // The firmware updater ended (or its start failed) with that result.
  void FirmwareUpdateEnded(platform::DWORD result);
  void SaveHWIPSettings();

  Ui::ZHScannerQTModuleConfigPanel* m_pDeviceForm = nullptr;
  Ui::ZHScannerQTModuleConfigPanelHWIP* m_pHWIPForm = nullptr;
  bool m_bReminderPending = true;
  // Defaults until the first successful information read.
  platform::LONG m_lCleanLimit = 10000;
  platform::LONG m_lRollerLimit = 200000;
  platform::LONG m_lFrictionLimit = 100000;
  std::u16string m_strFirmwareVersion;
  std::u16string m_strDefaultFirmwareVersion;
};
