// The hardware image-processing page: six switches of "HWProps.ini" [TWAIN] that the driver
// library reads when it builds its settings.
#include <QCheckBox>
#include <QCoreApplication>

#include "ZHScannerQTModule.h"
#include "ui_ZHScannerQTModuleConfigPanelHWIP.h"

namespace {

struct HWIPSwitch {
  // A pointer to member, so the table can be constant and is applied to whichever form exists at
  // the time.
  QCheckBox* Ui::ZHScannerQTModuleConfigPanelHWIP::*box;
  const char16_t* key;
};

// In the order they are loaded and saved.
constexpr HWIPSwitch kSwitches[] = {
    {&Ui::ZHScannerQTModuleConfigPanelHWIP::m_chkDriverHWIP_Moire, u"HWIP_Moire"},
    {&Ui::ZHScannerQTModuleConfigPanelHWIP::m_chkDriverHWIP_CropDeskew, u"HWIP_CropDeskew"},
    {&Ui::ZHScannerQTModuleConfigPanelHWIP::m_chkDriverHWIP_Rotate, u"HWIP_Rotate"},
    {&Ui::ZHScannerQTModuleConfigPanelHWIP::m_chkDriverHWIP_BPD, u"HWIP_BPD"},
    {&Ui::ZHScannerQTModuleConfigPanelHWIP::m_chkDriverHWIP_Filter, u"HWIP_Filter"},
    {&Ui::ZHScannerQTModuleConfigPanelHWIP::m_chkDriverHWIP_BDR, u"HWIP_BDR"},
};

}  // namespace

// Signals stay blocked while the boxes are filled; otherwise setChecked would reach the
// stateChanged handlers and report a user change that never happened.
void ZHScannerQTModule::UpdateHWIPSettings() {
  if (!m_pHWIPForm) return;
  for (const HWIPSwitch& s : kSwitches) (m_pHWIPForm->*s.box)->blockSignals(true);
  // The hidden box is still loaded and saved with the others, so its stored state survives a save.
  m_pHWIPForm->m_chkDriverHWIP_BDR->hide();
  // Every value but 0 counts as on; a stored 2 is shown checked and would be saved as 1.
  for (const HWIPSwitch& s : kSwitches) (m_pHWIPForm->*s.box)->setChecked(GetHWPropsInt(s.key, 1, u"TWAIN") != 0);
  if (!IsRunningAsAdmin()) {
    // An administrator account that is not elevated is told where the option can be changed; other
    // users are told that they lack the rights. The second text is looked up in the device page's
    // translation context, where tr would search this class's own.
    const QString tip =
        IsAdminAccount()
            ? tr("This option can only be changed when the scanner properties windows are opened from the Windows "
                 "Control Panel")
            : QCoreApplication::translate("ZHScannerQTModuleConfigPanel",
                                          "You need administrative privileges to change this setting.");
    for (const HWIPSwitch& s : kSwitches) {
      (m_pHWIPForm->*s.box)->setEnabled(false);
      (m_pHWIPForm->*s.box)->setToolTip(tip);
    }
  }
  for (const HWIPSwitch& s : kSwitches) (m_pHWIPForm->*s.box)->blockSignals(false);
}

// Writes all six keys, changed or not.
void ZHScannerQTModule::SaveHWIPSettings() {
  if (!m_pHWIPForm) return;
  for (const HWIPSwitch& s : kSwitches) SetHWPropsInt(s.key, (m_pHWIPForm->*s.box)->isChecked() ? 1 : 0);
}

// These handlers only report the change; nothing is stored until SaveHWIPSettings runs.
void ZHScannerQTModule::on_m_chkDriverHWIP_Moire_stateChanged(int) { NotifyPageChanged(); }
void ZHScannerQTModule::on_m_chkDriverHWIP_CropDeskew_stateChanged(int) { NotifyPageChanged(); }
void ZHScannerQTModule::on_m_chkDriverHWIP_Rotate_stateChanged(int) { NotifyPageChanged(); }
void ZHScannerQTModule::on_m_chkDriverHWIP_BPD_stateChanged(int) { NotifyPageChanged(); }
void ZHScannerQTModule::on_m_chkDriverHWIP_Filter_stateChanged(int) { NotifyPageChanged(); }
void ZHScannerQTModule::on_m_chkDriverHWIP_BDR_stateChanged(int) { NotifyPageChanged(); }
