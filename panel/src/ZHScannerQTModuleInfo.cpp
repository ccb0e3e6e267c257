// The device page's information read: labels, counters, the time-out rows with their ranges, the
// firmware button, the privilege rules and the roller maintenance reminder.
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QWindow>

#include "ZHScannerQTModule.h"
#include "common/MSXML6StoreSTL.h"
#include "common/SystemQueries.h"
#include "platform/oleauto.h"
#include "tt35sdk/QSNHALCodes.h"
#include "ui_ZHScannerQTModuleConfigPanel.h"

using namespace platform;

namespace {

// A reminder box of this library is open (one per process).
bool g_bReminderOpen = false;

// Nodes of the supported-settings document whose Minimum, Maximum and Step attributes set up the
// spin boxes.
constexpr char16_t kSleepRange[] = u"/.//HardwareSettings/SleepTimeout/Range/Value";
constexpr char16_t kOffRange[] = u"/.//HardwareSettings/OffTimeout/Range/Value";
constexpr char16_t kErpRange[] = u"/.//HardwareSettings/ERPTimeout/Range/Value";

QString Text(const std::u16string& s) { return QString::fromStdU16String(s); }

// The decimal number a value label shows; 0 for anything else.
LONG LabelNumber(const QLabel* label) {
  // Undoes the unsigned display of the counters: a count of -1 is shown as 4294967295 and comes
  // back as -1. Empty text or a placeholder gives 0, which stays below a positive limit.
  bool ok = false;
  const qulonglong v = label->text().toULongLong(&ok);
  return ok ? static_cast<LONG>(static_cast<ULONG>(v)) : 0;
}

// Reaching the limit is enough: 200000 against a limit of 200000 is due.
bool AtLimit(LONG value, LONG limit) { return value >= limit; }

}  // namespace

// Asks the device for two documents, the supported ranges and the current information, and fills
// the page from them. True needs a form as well as a readable information document. When only the
// read fails, the firmware button, the privileges and the reminder are still worked out from what
// earlier reads left in the labels and members.
bool ZHScannerQTModule::GetScannerInfo() {
  if (!hal()) return false;
  Ui::ZHScannerQTModuleConfigPanel* f = m_pDeviceForm;
  bool result = false;
  if (f) f->m_chkFW->setChecked(getNotAsking() != FALSE);

  // The ranges are optional: without them the rows still show their values, and the spin boxes
  // keep the ranges they have.
  MSXML6StoreSTL supported;
  bool haveSupported = false;
  {
    BStr xml;
    if (SendHALControl(QSNHAL_CC_GET_SUPPORTED, nullptr, xml.Out(), nullptr, nullptr) == S_OK && !xml.IsNull())
      haveSupported = supported.ParseXML(xml.Get());
  }

  BStr infoXml;
  Variant bufIn, bufOut;
  const HRESULT hr = hal()->Control(QSNHAL_CC_INFO, nullptr, infoXml.Out(), &bufIn, &bufOut);
  MSXML6StoreSTL info;
  if (SUCCEEDED(hr) && !infoXml.IsNull() && info.ParseXML(infoXml.Get()) && info.SeekRootNode() && f) {
    struct LabelRow {
      const char16_t* path;
      QLabel* label;
      bool upper;
    };
    std::u16string text;
    for (const LabelRow& row : {LabelRow{u"/QSNScanner/SerialNumber", f->m_lblScnrCfgSerNumVal, true},
                                LabelRow{u"/QSNScanner/DriverVersion", f->m_lblScnrCfgDrvVersionVal, false},
                                LabelRow{u"/QSNScanner/DateOfFirstScan", f->m_lblScnrCfgAboutDofsVal, false},
                                LabelRow{u"/QSNScanner/TWAINDSVersion", f->m_lblScnrCfgTwainVersionVal, false}}) {
      // A node that is absent leaves the label's earlier text in place.
      if (!info.GetString(row.path, text)) continue;
      row.label->setText(row.upper ? Text(text).toUpper() : Text(text));
    }
    if (info.GetString(u"/QSNScanner/FirmwareVersion", text)) {
      // Kept in a member as well, because the comparison with the default version further down
      // also runs after a failed read.
      m_strFirmwareVersion = text;
      f->m_lblScnrCfgFwVersionVal->setText(Text(text));
    }

    // The rows get a null pointer rather than an unparsed store, which is how they know that no
    // ranges are available.
    ShowSleepRow(info, haveSupported ? &supported : nullptr);
    ShowOffRow(info, haveSupported ? &supported : nullptr, TimeoutRow::PowerOff);
    ShowOffRow(info, haveSupported ? &supported : nullptr, TimeoutRow::Erp);

    struct CounterRow {
      const char16_t* path;
      QLabel* label;
    };
    for (const CounterRow& row : {CounterRow{u"/QSNScanner/FrictionRollerCount", f->m_lblScnrCfgFricCtVal},
                                  CounterRow{u"/QSNScanner/RollerScanCount", f->m_lblScnrCfgRollerCtVal},
                                  CounterRow{u"/QSNScanner/ADFSimplexCount", f->m_lblScnrCfgScanHistorySimplexVal},
                                  CounterRow{u"/QSNScanner/ADFDuplexCount", f->m_lblScnrCfgScanHistoryDuplexVal},
                                  CounterRow{u"/QSNScanner/ADFMultifeedCount", f->m_lblScnrCfgMultifeedCtVal},
                                  CounterRow{u"/QSNScanner/ADFJamCount", f->m_lblScnrCfgJamCtVal},
                                  CounterRow{u"/QSNScanner/CleanCounter", f->m_lblScnrCfgCleanedCtVal}}) {
      // GetString serves as the test for presence here, so a missing counter is not shown as 0.
      if (!info.GetString(row.path, text)) continue;
      // The cast shows counts above 2147483647 as positive numbers; LabelNumber reverses it.
      row.label->setText(QString::number(static_cast<ULONG>(info.GetInt(row.path, 0))));
    }

    m_strSettingsFolder = ModelFolder(u"TT35");
    // The limits must be in place before CheckReminder below compares the labels with them.
    m_lRollerLimit = GetHWPropsInt(u"MaxRollerCount", 200000, u"Counters");
    m_lFrictionLimit = GetHWPropsInt(u"MaxFrictionRollerCount", 100000, u"Counters");
    m_lCleanLimit = GetHWPropsInt(u"MaxCleanCount", 10000, u"Counters");

    if (info.GetString(u"/QSNScanner/DefaultFirmwareVersion", text)) m_strDefaultFirmwareVersion = text;
    result = true;
  }
  if (!f) return result;

  // The versions are compared as text for being different, not for which is newer, so a device
  // ahead of the default version enables the button too. An unknown default version never does.
  if (!m_strDefaultFirmwareVersion.empty() && m_strDefaultFirmwareVersion != m_strFirmwareVersion &&
      IsRunningAsAdmin()) {
    f->m_btnUpdateFirmware->setEnabled(true);
    f->m_btnUpdateFirmware->setToolTip(
        tr("If the scanner's firmware version is out of date, click this button to update the scanner"));
  } else {
    f->m_btnUpdateFirmware->setToolTip(QString());
  }
  // Runs after the firmware button is set up, since for users without rights it replaces the tool
  // tip that was just cleared.
  ApplyPrivileges();
  // Comes last because it reads the counts back from the labels filled above.
  CheckReminder();
  return result;
}

// Fills the sleep row. A device that reports no sleep time-out keeps the row visible but disabled,
// with tool tips that say so, whereas ShowOffRow hides its row in that case. Needs a form.
void ZHScannerQTModule::ShowSleepRow(MSXML6StoreSTL& info, MSXML6StoreSTL* supported) {
  Ui::ZHScannerQTModuleConfigPanel* f = m_pDeviceForm;
  QSpinBox* spin = f->m_spnScnrCfgPwrSave;
  const QList<QWidget*> row{spin, f->m_lblScnrCfgPwrSave, f->m_btnScnrCfgTimeoutSet, f->m_btnScnrCfgTimeoutReset};
  std::u16string text;
  if (!info.GetString(u"/QSNScanner/PowerSaveTimeout", text)) {
    for (QWidget* w : row) w->setEnabled(false);
    spin->setToolTip(tr("This value cannot be adjusted"));
    f->m_btnScnrCfgTimeoutSet->setToolTip(tr("This value cannot be set"));
    f->m_btnScnrCfgTimeoutReset->setToolTip(tr("This value cannot be reset"));
    return;
  }
  // The range has to be set before the value, because setValue clamps to the range in force at
  // that moment.
  if (supported && supported->SetContext(kSleepRange)) {
    const LONG minimum = supported->GetAttributeInt(u"Minimum", 1);
    // Qt shows the special text in place of the number when the spin box stands at its minimum, so
    // here 0 reads "Never".
    if (minimum == 0) spin->setSpecialValueText(tr("Never"));
    spin->setRange(minimum, supported->GetAttributeInt(u"Maximum", 60));
    spin->setSingleStep(supported->GetAttributeInt(u"Step", 1));
  }
  spin->setValue(info.GetInt(u"/QSNScanner/PowerSaveTimeout", 15));
  for (QWidget* w : row) w->setEnabled(true);
  spin->setToolTip(tr("Input the number of minutes you want the scanner to wait before it goes into sleep mode"));
  f->m_btnScnrCfgTimeoutSet->setToolTip(tr("Save any changes in the sleep mode field"));
  f->m_btnScnrCfgTimeoutReset->setToolTip(tr("Reset to the default sleep mode timeout"));
}

// Serves both the power-off and the ERP row, which differ in their widgets and nodes but share
// rules and texts. Needs a form.
void ZHScannerQTModule::ShowOffRow(MSXML6StoreSTL& info, MSXML6StoreSTL* supported, TimeoutRow which) {
  Ui::ZHScannerQTModuleConfigPanel* f = m_pDeviceForm;
  const bool off = which == TimeoutRow::PowerOff;
  const char16_t* infoPath = off ? u"/QSNScanner/PowerOffTimeout" : u"/QSNScanner/ERPTimeout";
  QSpinBox* spin = RowSpinBox(which);
  QPushButton* set = RowSetButton(which);
  QPushButton* reset = RowResetButton(which);
  QLabel* label = off ? f->m_lblScnrCfgPwrOff : f->m_lblScnrCfgERP;
  const QList<QWidget*> row{spin, label, set, reset};
  std::u16string text;
  if (!info.GetString(infoPath, text)) {
    for (QWidget* w : row) w->hide();
    return;
  }
  // When power-off is disabled the row shows 0 whatever the device reports. The minimum is lowered
  // first, or setValue would clamp the 0 up to it.
  if (IsPowerOffDisabled()) {
    spin->setMinimum(0);
    spin->setValue(0);
    for (QWidget* w : row) w->setEnabled(false);
    spin->setToolTip(tr("This value cannot be adjusted"));
    set->setToolTip(tr("This value cannot be set"));
    reset->setToolTip(tr("This value cannot be reset"));
    return;
  }
  const LONG value = info.GetInt(infoPath, 0);
  if (supported && supported->SetContext(off ? kOffRange : kErpRange)) {
    const LONG minimum = supported->GetAttributeInt(u"Minimum", 0);
    LONG lowest;
    // With a minimum of 0 the lowest real time is 15 minutes, and 14 is the position that shows
    // "Never". A device value of 0 is clamped to 14 and so reads "Never", and WriteTimeout turns
    // that text back into 0. With any other minimum there is no such position: 5 becomes 15, while
    // 20 stays 20.
    if (minimum == 0) {
      spin->setSpecialValueText(tr("Never"));
      lowest = 14;
    } else {
      lowest = minimum < 16 ? 15 : minimum;
    }
    spin->setRange(lowest, supported->GetAttributeInt(u"Maximum", 4320));
    spin->setSingleStep(supported->GetAttributeInt(u"Step", 1));
    // An entry outside the range moves to the nearest bound instead of falling back to the
    // previous value.
    spin->setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
  }
  spin->setValue(value);
  for (QWidget* w : row) w->setEnabled(true);
  spin->setToolTip(tr("Input the number of minutes you want the scanner to wait before it turns itself off"));
  set->setToolTip(tr("Save any changes in the power off field"));
  reset->setToolTip(tr("Reset to the default power off timeout"));
}

// With administrative rights this only sets tool tips and enables nothing. Without them it
// disables six counter resets, the firmware check box and, by tool tip, explains the firmware
// button. The reset of the cleaning counter is not in the list, so it stays as it is.
void ZHScannerQTModule::ApplyPrivileges() {
  Ui::ZHScannerQTModuleConfigPanel* f = m_pDeviceForm;
  const QList<QPushButton*> adminResets{f->m_btnScnrCfgFricCtReset,          f->m_btnScnrCfgRollerCtReset,
                                        f->m_btnScnrCfgScanHistorySimplexReset, f->m_btnScnrCfgScanHistoryDuplexReset,
                                        f->m_btnScnrCfgMultifeedCtReset,     f->m_btnScnrCfgJamCtReset};
  if (IsRunningAsAdmin()) {
    const QString replaced = tr("Reset the scan count back to 0 after the rollers have been replaced");
    f->m_btnScnrCfgFricCtReset->setToolTip(replaced);
    f->m_btnScnrCfgRollerCtReset->setToolTip(replaced);
    for (QPushButton* b : {f->m_btnScnrCfgScanHistorySimplexReset, f->m_btnScnrCfgScanHistoryDuplexReset,
                           f->m_btnScnrCfgMultifeedCtReset, f->m_btnScnrCfgJamCtReset})
      b->setToolTip(tr("Reset the scan count to zero"));
    f->m_btnScnrCfgCleanedCtReset->setToolTip(tr("Reset the scan count back to 0 after the rollers have been cleaned"));
    f->m_chkScnrCfgWarning->setToolTip(tr("Display a notification when it is time to clean or replace the rollers"));
    return;
  }
  for (QPushButton* b : adminResets) {
    b->setEnabled(false);
    b->setToolTip(tr("You need administrative privileges to reset this counter"));
  }
  f->m_chkFW->setEnabled(false);
  const QString firmware = tr("You need administrative privileges to update scanner firmware");
  f->m_btnUpdateFirmware->setToolTip(firmware);
  f->m_chkFW->setToolTip(firmware);
}

// Schedules the reminder when at least one count has reached its limit, the user wants warnings
// and none has been shown yet. The half-second delay lets the running read return before a modal
// box opens. With this module as the timer's context, the call is dropped if the module is
// destroyed first.
void ZHScannerQTModule::CheckReminder() {
  Ui::ZHScannerQTModuleConfigPanel* f = m_pDeviceForm;
  if (!m_bReminderPending || !f->m_chkScnrCfgWarning->isChecked()) return;
  if (AtLimit(LabelNumber(f->m_lblScnrCfgRollerCtVal), m_lRollerLimit) ||
      AtLimit(LabelNumber(f->m_lblScnrCfgFricCtVal), m_lFrictionLimit) ||
      AtLimit(LabelNumber(f->m_lblScnrCfgCleanedCtVal), m_lCleanLimit))
    QTimer::singleShot(500, this, &ZHScannerQTModule::onMaintenanceTimer1);
}

// Shows the due maintenance, cleaning before replacement. The counts are read from the labels
// again, since they may have changed after the timer was started. A hidden host window or a box
// that is already open ends the call but leaves the reminder pending, so a later read can schedule
// it again.
void ZHScannerQTModule::onMaintenanceTimer1() {
  QWidget* host = hostWidget();
  // A read that found the counts again before the first reminder ran scheduled another one.
  if ((host && !host->isVisible()) || g_bReminderOpen || !m_bReminderPending || !m_pDeviceForm) return;
  Ui::ZHScannerQTModuleConfigPanel* f = m_pDeviceForm;
  // A header text without its closing colon.
  auto header = [](const QLabel* label) {
    QString t = label->text();
    t.chop(1);
    return t;
  };
  const bool clean = AtLimit(LabelNumber(f->m_lblScnrCfgCleanedCtVal), m_lCleanLimit);
  const bool roller = AtLimit(LabelNumber(f->m_lblScnrCfgRollerCtVal), m_lRollerLimit);
  const bool friction = AtLimit(LabelNumber(f->m_lblScnrCfgFricCtVal), m_lFrictionLimit);
  const QString replaceText =
      tr("After you have replaced the rollers, click the reset button next to the \"%1\" counter to reset the "
         "roller scan count back to 0. This message will no longer be displayed after you click the reset button.");

  // The box has no parent and is deleted below. Its event loop can run other code that deletes it
  // first, in which case the QPointer turns null and the checks after exec hold.
  QPointer<QMessageBox> box = new QMessageBox();
  if (clean) {
    box->setWindowTitle(tr("The rollers need to be cleaned"));
    box->setText(tr("After you have cleaned the rollers, click the reset button next to the \"%1\" counter to reset "
                    "the roller scan count back to 0. This message will no longer be displayed after you click the "
                    "reset button.")
                     .arg(header(f->m_lblScnrCfgCleanedCtHdr)));
  } else {
    box->setWindowTitle(tr("The rollers need to be replaced"));
    // The roller counter is named first when both replacement counts are due; the friction counter
    // then follows in a second showing.
    box->setText(replaceText.arg(header(roller ? f->m_lblScnrCfgRollerCtHdr : f->m_lblScnrCfgFricCtHdr)));
  }
  box->setIcon(QMessageBox::Information);
  box->setWindowFlags(box->windowFlags() | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint);
  // Set before exec, because timers keep firing in the box's event loop and a second reminder
  // would otherwise open on top.
  g_bReminderOpen = true;
  FixQTCrash();
  box->exec();
  // The same box is reused for the friction counter. With cleaning due as well, neither
  // replacement text is shown in this call.
  if (box && !clean && roller && friction) {
    box->setText(replaceText.arg(header(f->m_lblScnrCfgFricCtHdr)));
    box->exec();
  }
  delete box;
  // Cleared only after a box was shown, which ends the reminders until the flag is set again.
  m_bReminderPending = false;
  g_bReminderOpen = false;
}

// Sends every top-level widget a blocked event and then the matching unblocked one, so that none
// is left blocked. Both loops use the same list, taken once, to keep the pairs complete. It must
// run just before exec, after the box exists, so the box is among the widgets.
void ZHScannerQTModule::FixQTCrash() {
  const QWidgetList windows = QApplication::topLevelWidgets();
  for (QWidget* w : windows) {
    QEvent blocked(QEvent::WindowBlocked);
    QApplication::sendEvent(w, &blocked);
  }
  for (QWidget* w : windows) {
    QEvent unblocked(QEvent::WindowUnblocked);
    QApplication::sendEvent(w, &unblocked);
  }
}
