// Construction of the page class, its host-interface answers and the apply step of each page.
#include "ZHScannerQTModule.h"

#include <QPixmap>
#include <QPushButton>

#include "CPropPageManager.h"
#include "common/FuncTraceHolder.h"
#include "ui_ZHScannerQTModuleConfigPanel.h"
#include "ui_ZHScannerQTModuleConfigPanelHWIP.h"
#include "ZHPanel.h"

using namespace platform;

// The base constructor has already built the form of page 1; pages 0 and 2 get theirs here. No
// settings are read yet: InitControls does that for the driver-settings page.
ZHScannerQTModule::ZHScannerQTModule(QTPropSheetConnector* connector, QWidget* parent, void* userData, int pageId,
                                     HWPropChangeCallback callback)
    : CZHScannerQTModuleBase(connector, parent, userData, pageId, callback) {
  SetFeatureLiteral(u"Scanner Driver UI");
  // Loaded before the forms below are built, because setupUi looks up their texts as it runs.
  CPropPageManager::Instance().LoadTranslations();
  if (pageId == 0) {
    m_pDeviceForm = new Ui::ZHScannerQTModuleConfigPanel;
    m_pDeviceForm->setupUi(this);
    HideDevicePageWidgets();
    SetDeviceToolTips();
    AdjustSizeRecursive(this);
  } else if (pageId == 2) {
    m_pHWIPForm = new Ui::ZHScannerQTModuleConfigPanelHWIP;
    m_pHWIPForm->setupUi(this);
    AdjustSizeRecursive(this);
  }
  InitVars();
}

// The configuration host's form: the device form sits on a ZHPanel that is a child of this widget,
// so Qt deletes it along with the module. The host gets at the controls through getCfgPanelUI.
ZHScannerQTModule::ZHScannerQTModule() : CZHScannerQTModuleBase(static_cast<QWidget*>(nullptr)) {
  SetFeatureLiteral(u"Scanner Driver UI");
  CPropPageManager::Instance().LoadTranslations();
  auto* panel = new ZHPanel(this);
  m_pDeviceForm = new Ui::ZHScannerQTModuleConfigPanel;
  m_pDeviceForm->setupUi(panel);
  // The form connected the panel's slots; the buttons' handlers are the module's.
  QMetaObject::connectSlotsByName(this);
  InitVars();
  SetDeviceToolTips();
  HideDevicePageWidgets();
}

// Drops the translations that either constructor loaded. The form objects hold only pointers to
// widgets, which belong to their Qt parents, so deleting them removes no widget; a form this page
// never had is null and is skipped.
ZHScannerQTModule::~ZHScannerQTModule() {
  CPropPageManager::Instance().DropTranslations();
  delete m_pDeviceForm;
  delete m_pHWIPForm;
}

void ZHScannerQTModule::InitVars() {
  CFuncTraceHolder trace(NewFuncTrace(u"ZHScannerQTModule::InitVars"));
  CPropPageManager::Instance().InitPageStyle(this);
}

void ZHScannerQTModule::HideDevicePageWidgets() {
  Ui::ZHScannerQTModuleConfigPanel* f = m_pDeviceForm;
  // The casts give the braced list one element type; with mixed widget pointer types the loop
  // would not compile. The form must already be set up.
  for (QWidget* w : {static_cast<QWidget*>(f->m_btnScnrCfgScanHistorySimplexReset),
                     static_cast<QWidget*>(f->m_btnScnrCfgScanHistoryDuplexReset),
                     static_cast<QWidget*>(f->m_btnScnrCfgMultifeedCtReset),
                     static_cast<QWidget*>(f->m_btnScnrCfgJamCtReset), static_cast<QWidget*>(f->m_btnUpdateFirmware),
                     static_cast<QWidget*>(f->m_chkFW), static_cast<QWidget*>(f->m_btnScnrCfgWake),
                     static_cast<QWidget*>(f->m_btnScnrCfgSleep), static_cast<QWidget*>(f->m_btnScnrCfgResetDevice),
                     static_cast<QWidget*>(f->m_lblScnrCfgAboutDofsVal),
                     static_cast<QWidget*>(f->m_lblScnrCfgAboutDofsHdr)})
    w->hide();
}

void ZHScannerQTModule::SetDeviceToolTips() {
  m_pDeviceForm->m_btnScnrCfgSleep->setToolTip(tr("Set scanner to low power now"));
  m_pDeviceForm->m_btnScnrCfgWake->setToolTip(tr("Wake scanner from low power now"));
}

void ZHScannerQTModule::InitControls() {
  if (HasAppsSettings()) UpdateAppsSettings();
  if (m_pDriversConfig != nullptr) LoadDriverSettings();
}

void ZHScannerQTModule::UpdateDocSettings() {}

void ZHScannerQTModule::UpdateAppsSettings() {}

void ZHScannerQTModule::setGuid(QString& guid) { CZHScannerQTModuleBase::setGuid(guid); }

void ZHScannerQTModule::setModule_Instance(IDispatch* object) {
  // The object is set first, since the updates that follow make their scanner requests through it.
  CPropPageManager::Instance().SetHALObject(this, object);
  if (m_pDeviceForm) UpdateAppsSettings();
  if (m_pHWIPForm) UpdateHWIPSettings();
}

void ZHScannerQTModule::notifyChanged() { GetScannerInfo(); }

// Each call for 0, 3 or 4 allocates a new pixmap that this class does not keep, so releasing it
// falls to the caller. A model without a picture yields an empty pixmap, not a null pointer.
QPixmap* ZHScannerQTModule::getImage(unsigned index) const {
  switch (index) {
    case 0:
      return new QPixmap(QStringLiteral(":/images/") + m_strModelName + QStringLiteral(".png"));
    case 3:
      return new QPixmap(QStringLiteral(":/images/QZConnectorZendrel.png"));
    case 4:
      return new QPixmap(QStringLiteral(":/images/QZLogoZendrel.png"));
    default:
      return CZHScannerQTModuleBase::getImage(index);
  }
}

// Only index 0 has a panel, and only when this object carries the device form; otherwise the host
// gets null. The widget still belongs to the form.
QWidget* ZHScannerQTModule::getCfgPanelUI(unsigned index) const {
  return index == 0 && m_pDeviceForm ? m_pDeviceForm->layoutWidget : nullptr;
}

const QString& ZHScannerQTModule::getCfgPanelTabName(unsigned) const { return m_strTabName; }

QWidget* ZHScannerQTModule::getDocPanelUI(unsigned) const { return nullptr; }

const QString& ZHScannerQTModule::getDocPanelTabName(unsigned) const { return m_strTabName; }

// Saves only the page this object carries, and only after a change was marked. The result is 1 in
// each case, so it does not tell whether a write succeeded.
int ZHScannerQTModule::ApplyChanges() {
  if (!isChanged()) return 1;
  if (pageId() == 0) {
    if (m_pDeviceForm) {
      // The box is the reverse of the stored setting: ticked stores 0, unticked stores 2, which
      // getNotAsking reads as updates switched off.
      setNotAsking(m_pDeviceForm->m_chkFW->isChecked() ? 0 : 2);
      SetHWPropsInt(u"MaintenanceWarning", m_pDeviceForm->m_chkScnrCfgWarning->isChecked() ? 1 : 0);
    }
  } else if (pageId() == 2) {
    SaveHWIPSettings();
  } else {
    // Other page numbers land here too; SaveDriverSettings checks for page 1 itself and writes
    // nothing for the rest.
    SaveDriverSettings();
  }
  return 1;
}

void ZHScannerQTModule::on_m_cbxAutoLunchFunc_currentIndexChanged(int) { NotifyPageChanged(); }

void ZHScannerQTModule::on_m_chkFW_stateChanged(int) { NotifyPageChanged(); }

// Goes to the scanner at once, without waiting for ApplyChanges. Both values are sent so that just
// one is current: true gives On = true and Off = false.
void ZHScannerQTModule::on_m_chkScnrDocPaperweight_toggled(bool value) {
  SetEnumSetting(u"/.//Paperweight", {{QStringLiteral("On"), value}, {QStringLiteral("Off"), !value}}, true);
}

void ZHScannerQTModule::slotOnLinkActivated(QString link) {
  CFuncTraceHolder trace(NewFuncTrace(u"slotOnLinkActivated"));
  // Kept in a local so that the pointers passed to the two log calls stay valid.
  const std::u16string text = link.toStdU16String();
  if (trace) trace->LogParams(u"link = %s", text.c_str());
  if (link == QLatin1String("panel_doc_scnr_help")) {
    // The signal takes its texts by non-const reference, so they must be named variables and not
    // temporaries.
    QString topic = QStringLiteral("Scanner_Help_CSH.htm");
    QString subtopic = QStringLiteral("docset_scanner_panel");
    Q_EMIT invokeGlobalHelpTopic(topic, subtopic);
    return;
  }
  // Any other link has no effect beyond this log entry.
  Warn(u"There is no handler implemented for the link \"%s\".", text.c_str());
}
