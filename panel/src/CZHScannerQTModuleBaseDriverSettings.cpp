// The driver-settings page (page 1): the interface options of the TWAIN data source and the WIA
// driver in "HWProps.ini" [TWAIN], the default preset, the WIA 1.0 confirmation and the privilege
// rules. The page talks to the scanner once, to learn whether it has a media sensor.
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLayout>
#include <QMessageBox>
#include <QStandardPaths>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <algorithm>

#include "CCmbBox.h"
#include "CZHScannerQTModuleBase.h"
#include "common/MSXML6StoreSTL.h"
#include "platform/oleauto.h"
#include "platform/paths.h"
#include "tt35sdk/QSNHALCodes.h"
#include "ui_DriversConfig.h"

using namespace platform;

namespace {

// Stored under DriversProfile for the first fixed item of the preset list; the constant below
// stands for the second. Other stored texts are matched against preset file names without their
// extension.
constexpr char16_t kDefaultProfile[] = u"_";
constexpr char16_t kLastUsedProfile[] = u"@Last@used@";

// Ties a check box to its key in [TWAIN]. The box is a pointer to member, so the table can be
// constexpr and is applied to a form only when one exists, as f->*s.box.
struct DriverSwitch {
  QCheckBox* Ui::DriversConfig::*box;
  const char16_t* key;
};

// Loaded and saved in this order; EMULATE_WIA_1_0 is first and has its own rule.
constexpr DriverSwitch kSwitches[] = {
    {&Ui::DriversConfig::m_chkDriversWIA1, u"EMULATE_WIA_1_0"},
    {&Ui::DriversConfig::m_chkDriversDefaultWIAUI, u"DEFAULT_WIA_UI"},
    {&Ui::DriversConfig::m_chkDriversTWAINAutoXfer, u"TWAIN_AutoXfer"},
    {&Ui::DriversConfig::m_chkDriversTWAINAutoClose, u"TWAIN_AutoClose"},
    {&Ui::DriversConfig::m_chkDriversTWAINForceUILess, u"TWAIN_ForceUILess"},
    {&Ui::DriversConfig::m_chkDriversTWAINProfileOverrides, u"TWAIN_ProfileOverrides"},
    {&Ui::DriversConfig::m_chkDriversTWAINEndUserCompression, u"TWAIN_EndUserCompression"},
    {&Ui::DriversConfig::m_chkDriversTWAINRememberCompression, u"TWAIN_RememberCompression"},
    {&Ui::DriversConfig::m_chkDriversTWAINFailOpenNotPresent, u"TWAIN_FailOpenNotPresent"},
    {&Ui::DriversConfig::m_chkDriversTWAINTopmost, u"TWAIN_Topmost"},
    {&Ui::DriversConfig::m_chkDriversLock, u"DriversSettingsLock"},
    {&Ui::DriversConfig::m_chkDriversTWAINUnsupportedErr, u"TWAIN_Seq_Unsupport"},
    {&Ui::DriversConfig::m_chkDriversTWAINSuppressEnableDSFailure, u"TWAIN_SuppressEnableDSFailure"},
};

// Looks the text up under the base class's translation context; without a translation Qt returns
// the text as given.
QString Tr(const char* text) { return QCoreApplication::translate("CZHScannerQTModuleBase", text); }

}  // namespace

// Creates the form and settles what the user may edit; the values come later from
// LoadDriverSettings.
void CZHScannerQTModuleBase::BuildDriverSettingsPage() {
  m_pDriversConfig = new Ui::DriversConfig;
  m_pDriversConfig->setupUi(this);
  m_pDriversConfig->m_cbxDriversProfile->setSheetFlag(true);
  AdjustSizeRecursive(this);
  // Without elevation the page is read-only. An administrator with a filtered token is told to
  // open the page from the Control Panel, other users that they lack the privileges.
  if (!IsRunningAsAdmin()) {
    const QString tip =
        IsAdminAccount()
            ? QCoreApplication::translate("ZHScannerQTModuleConfigPanel",
                                          "This option can only be changed when the scanner properties windows are "
                                          "opened from the Windows Control Panel.")
            : QCoreApplication::translate("ZHScannerQTModuleConfigPanel",
                                          "You need administrative privileges to change this setting.");
    QList<QWidget*> controls;
    for (const DriverSwitch& s : kSwitches) controls << (m_pDriversConfig->*s.box);
    // The preset list has no entry in kSwitches, so it is added by hand to be disabled too.
    controls << m_pDriversConfig->m_cbxDriversProfile;
    for (QWidget* w : controls) {
      w->setEnabled(false);
      w->setToolTip(tip);
    }
  }
  // The box is hidden but stays in kSwitches, so its stored setting is still loaded and written
  // back on save.
  m_pDriversConfig->m_chkDriversTWAINFailOpenNotPresent->hide();
}

// Fills the form from the settings file and the preset folder. It expects a form whose preset list
// is still empty, because items are appended and the two fixed ones must land at indexes 0 and 1,
// which SaveDriverSettings relies on.
void CZHScannerQTModuleBase::LoadDriverSettings() {
  Ui::DriversConfig* f = m_pDriversConfig;
  if (!f) return;

  bool documentRead = false;
  bool hasMediaSensor = false;
  {
    BStr xml;
    MSXML6StoreSTL supported;
    // Only S_OK counts: a positive code such as 12 or 170 leaves documentRead false, as does an
    // empty or unparsable answer.
    if (SendHALControl(QSNHAL_CC_GET_SUPPORTED, nullptr, xml.Out(), nullptr, nullptr) == S_OK && !xml.IsNull() &&
        supported.ParseXML(xml.Get()) && supported.SeekRootNode()) {
      documentRead = true;
      hasMediaSensor = supported.SetContext(u"/.//Item[@Name=\"Sensor\"][@Type=\"Media\"]");
    }
  }
  QCheckBox* autoXfer = f->m_chkDriversTWAINAutoXfer;
  // An unread document leaves the option visible but disabled. With a media sensor or the combine
  // setting it is only made visible: enabling it here would undo the privilege lock from
  // BuildDriverSettingsPage. Otherwise it is hidden.
  if (!documentRead) {
    autoXfer->setVisible(true);
    autoXfer->setEnabled(false);
  } else if (hasMediaSensor || ReadCombineWith()) {
    autoXfer->setVisible(true);
  } else {
    autoXfer->setVisible(false);
    autoXfer->setEnabled(false);
  }

  if (!m_bVistaOrLater) f->m_chkDriversWIA1->hide();

  // Must be set before the boxes are. Ticking the WIA box runs its slot, which stays silent only
  // when the new state equals this value; in the reverse order, loading a stored 1 would bring up
  // the confirmation.
  m_bStoredEmulateWIA = GetHWPropsInt(u"EMULATE_WIA_1_0", 0, u"TWAIN") != 0;
  for (const DriverSwitch& s : kSwitches) (f->*s.box)->setChecked(GetHWPropsInt(s.key, 0, u"TWAIN") != 0);

  const std::u16string stored = GetHWPropsString(u"DriversProfile", kLastUsedProfile, u"TWAIN");
  const QString presetFolder =
      QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation).value(0) +
      QStringLiteral("/Zendrel/TWAIN/") + QString::fromStdU16String(m_strHalModel);
  // Creates the model's folder if needed; an existing one is left as it is.
  QDir().mkpath(presetFolder);

  CCmbBox* combo = f->m_cbxDriversProfile;
  combo->addItem(Tr("Default settings"));
  combo->addItem(Tr("Last used settings"));
  // Anything but the default marker selects "Last used settings" for now. The loop below moves the
  // selection if it finds the stored preset, so a preset whose file is gone falls back to this
  // item.
  combo->setCurrentIndex(stored == kDefaultProfile ? 0 : 1);

  const QString storedName = QString::fromStdU16String(stored);
  const QFileInfoList files = QDir(presetFolder).entryInfoList(QDir::Files | QDir::NoSymLinks, QDir::Unsorted);
  for (const QFileInfo& file : files) {
    if (file.isSymLink() || file.fileName().startsWith(QLatin1String("LastUsed"))) continue;
    // Qt names the folder by its host path; the store opens Windows paths.
    if (!IsPresetFile(HostPathToWindows(file.absoluteFilePath().toStdString()))) continue;
    const QString fileName = file.fileName();
    // Only the last extension is cut: "Office.v2.xml" is listed as "Office.v2", and a name without
    // a dot is kept whole. The stored name has the same short form, so the two can be compared.
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString name = dot < 0 ? fileName : fileName.left(dot);
    combo->addItem(name);
    if (name == storedName) combo->setCurrentIndex(combo->count() - 1);
  }
  // The box and the page took their sizes before the list had its texts, which in some languages
  // are wider: the box gets room for the widest as it is drawn, and the page grows to hold it.
  int widest = 0;
  for (int i = 0; i < combo->count(); ++i)
    widest = std::max(widest, combo->fontMetrics().horizontalAdvance(combo->itemText(i)));
  QStyleOptionComboBox option;
  option.initFrom(combo);
  const QSize room(widest, combo->fontMetrics().height());
  // The style adds the frame and the arrow to the text's room, so the width fits the box as drawn
  // and not just its text.
  const int boxWidth = combo->style()->sizeFromContents(QStyle::CT_ComboBox, &option, room, combo).width();
  if (boxWidth > combo->minimumWidth()) combo->setMinimumWidth(boxWidth);
  // The layouts keep their old measure until they run again.
  if (layout() != nullptr) layout()->activate();
  // Takes the larger value in each direction, so the page never shrinks: a hint of 500x300 on a
  // page of 450x400 gives 500x400.
  const QSize wanted = sizeHint().expandedTo(size());
  if (wanted != size()) resize(wanted);
}

// A preset must parse as XML and hold at least one Stream item under the document and image
// sources; other files in the folder are left out of the list. The run of spaces inside the path
// means nothing to XPath.
bool CZHScannerQTModuleBase::IsPresetFile(const std::u16string& path) {
  MSXML6StoreSTL preset;
  return preset.ParseXMLFile(path.c_str()) &&
         preset.SetContext(u"/Scanner/DocumentSources/List/Item[@Name=\"DocumentSource\"]      /ImageSources/List/"
                           u"Item[@Name=\"ImageSource\"]/Streams/List/Item[@Name=\"Stream\"]");
}

// Asks before the WIA setting departs from its stored value. Going back to that value needs no
// question, and No is the default answer.
void CZHScannerQTModuleBase::on_m_chkDriversWIA1_stateChanged(int state) {
  Ui::DriversConfig* f = m_pDriversConfig;
  if (!f) return;
  const bool checked = state != Qt::Unchecked;
  if (checked == m_bStoredEmulateWIA) return;
  const QMessageBox::StandardButton answer =
      QMessageBox::information(this, Tr("Attention!"), Tr("This will change WIA driver behaviour. Do you want to continue?"),
                               QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
  if (answer == QMessageBox::Yes) {
    NotifyPageChanged();
    return;
  }
  // This runs the slot again, but the box is now back at the stored value, so the nested call
  // returns at the comparison. With 0 stored, a tick asks, No unticks, and the second call sees
  // false equal to false.
  f->m_chkDriversWIA1->setChecked(!checked);
}

// Writes every switch, changed or not, then the preset. The result is 1 even when this is not the
// driver-settings page and nothing is written.
int CZHScannerQTModuleBase::SaveDriverSettings() {
  Ui::DriversConfig* f = m_pDriversConfig;
  if (m_nPageId != 1 || !f) return 1;
  // Before Vista the box is hidden but may still be ticked from a stored 1; the setting is then
  // saved as 0.
  const bool emulate = f->m_chkDriversWIA1->isChecked() && m_bVistaOrLater;
  for (const DriverSwitch& s : kSwitches) {
    const bool on = s.box == &Ui::DriversConfig::m_chkDriversWIA1 ? emulate : (f->*s.box)->isChecked();
    SetHWPropsInt(s.key, on ? 1 : 0);
  }
  // The two fixed items are told apart by their place, so a preset named like one of them keeps
  // its own name.
  const int index = f->m_cbxDriversProfile->currentIndex();
  const std::u16string profile = index == 0   ? std::u16string(kDefaultProfile)
                                 : index == 1 ? std::u16string(kLastUsedProfile)
                                              : f->m_cbxDriversProfile->currentText().toStdU16String();
  SetHWPropsString(u"DriversProfile", profile, u"TWAIN");
  // Emulation that differs from the value read at load asks for a power cycle, after the settings
  // have been written.
  if (m_bVistaOrLater && emulate != m_bStoredEmulateWIA)
    QMessageBox::information(this, Tr("Attention!"), Tr("Power cycle the scanner and click OK."), QMessageBox::Ok);
  return 1;
}
