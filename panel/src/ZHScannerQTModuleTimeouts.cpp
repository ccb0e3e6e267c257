// The device page's time-out rows: Set writes the spin box's value (and the coupled row's value)
// into the current settings, Reset writes the item's default.
#include <QPushButton>
#include <QSpinBox>

#include "ZHScannerQTModule.h"
#include "common/MSXML6StoreSTL.h"
#include "platform/oleauto.h"
#include "tt35sdk/QSNHALCodes.h"
#include "ui_ZHScannerQTModuleConfigPanel.h"

using namespace platform;

namespace {

using Form = Ui::ZHScannerQTModuleConfigPanel;

// One time-out row of the device page: its widgets, the node Set writes and the node whose Default
// Reset takes.
struct TimeoutRowParts {
  // Members of the form are named here, not objects, so one constant table serves every form.
  QSpinBox* Form::*spin;
  QPushButton* Form::*set;
  QPushButton* Form::*reset;
  // Looked up in the current-settings document by WriteTimeout; resetPath is looked up in the same
  // kind of document by ResetTimeout.
  const char16_t* setPath;
  const char16_t* resetPath;
};

// Indexed by TimeoutRow.
constexpr TimeoutRowParts kRows[] = {
    {&Form::m_spnScnrCfgPwrSave, &Form::m_btnScnrCfgTimeoutSet, &Form::m_btnScnrCfgTimeoutReset,
     u"//SleepTimeout/Range/Value", u"//SleepTimeout/Range/Value"},
    {&Form::m_spnScnrCfgPwrOff, &Form::m_btnScnrCfgOffTimeoutSet, &Form::m_btnScnrCfgOffTimeoutReset,
     u"/.//HardwareSettings/OffTimeout/Range/Value", u"//./HardwareSettings/OffTimeout/Range/Value"},
    {&Form::m_spnScnrCfgERP, &Form::m_btnScnrCfgERPTimeoutSet, &Form::m_btnScnrCfgERPTimeoutReset,
     u"/.//HardwareSettings/ERPTimeout/Range/Value", u"//./HardwareSettings/ERPTimeout/Range/Value"},
};

// The current node's text read as a signed number; `fallback` when it is not one.
LONG NodeNumber(MSXML6StoreSTL& store, const char16_t* path, LONG fallback) {
  // A missing node and text that is no number both give the fallback.
  std::u16string text;
  if (!store.GetString(path, text)) return fallback;
  bool ok = false;
  const LONG v = QString::fromStdU16String(text).toLong(&ok);
  return ok ? v : fallback;
}

}  // namespace

// The enumerator is the table index, so the enum and kRows must keep the same order. Like the two
// button lookups below, this needs a form.
QSpinBox* ZHScannerQTModule::RowSpinBox(TimeoutRow row) const {
  return m_pDeviceForm->*kRows[static_cast<int>(row)].spin;
}

QPushButton* ZHScannerQTModule::RowSetButton(TimeoutRow row) const {
  return m_pDeviceForm->*kRows[static_cast<int>(row)].set;
}

QPushButton* ZHScannerQTModule::RowResetButton(TimeoutRow row) const {
  return m_pDeviceForm->*kRows[static_cast<int>(row)].reset;
}

// Reads the whole current-settings document, changes the row's node and, where needed, the coupled
// one, and sends the document back, so other settings return as they were read. Local failures
// return 1, which SUCCEEDED would accept; callers must compare with S_OK.
HRESULT ZHScannerQTModule::WriteTimeout(TimeoutRow row) {
  BStr current;
  Variant bufIn, bufOut;
  HRESULT r = hal()->Control(QSNHAL_CC_GET_CURRENT, nullptr, current.Out(), &bufIn, &bufOut);
  if (r != S_OK) return r;

  MSXML6StoreSTL doc;
  if (current.IsNull() || !doc.ParseXML(current.Get())) return 1;
  // The clean text without prefix and suffix; the "Never" text stands for 0.
  QSpinBox* spin = RowSpinBox(row);
  const QString clean = spin->cleanText();
  ULONG value = 0;
  // The text is compared rather than the number, because the power-off rows show "Never" at
  // position 14, and 14 must not be written.
  if (spin->specialValueText().isEmpty() || clean != spin->specialValueText()) {
    bool ok = false;
    value = clean.toULong(&ok);
    if (!ok) return 1;
  }
  if (!doc.SetContext(kRows[static_cast<int>(row)].setPath) || !doc.SetCurrentNodeInt(static_cast<LONG>(value))) return 1;

  // The scanner should not power off before it sleeps, so the row just set wins and the other
  // follows. Setting sleep to 30 with power-off at 20 raises power-off to 30. A power-off of 0
  // means never and is left alone.
  if (row == TimeoutRow::Sleep) {
    const LONG off = NodeNumber(doc, u"//OffTimeout/Range/Value", -1);
    if (off > 0 && static_cast<ULONG>(off) < value && doc.SetContext(u"//OffTimeout/Range/Value"))
      doc.SetCurrentNodeInt(static_cast<LONG>(value));
  } else {
    // The reverse case: setting power-off or ERP to 20 with sleep at 60 lowers sleep to 20. A new
    // value of 0 means never and changes nothing else.
    const LONG sleep = NodeNumber(doc, u"//SleepTimeout/Range/Value", -1);
    if (value != 0 && value < static_cast<ULONG>(sleep) && doc.SetContext(u"//SleepTimeout/Range/Value"))
      doc.SetCurrentNodeInt(static_cast<LONG>(value));
  }

  std::u16string text;
  if (!doc.GetXML(text)) return 1;
  BStr written(text);
  BStr answer;
  Variant writeIn, writeOut;
  return hal()->Control(QSNHAL_CC_SET_CURRENT, written.Get(), answer.Out(), &writeIn, &writeOut);
}

// On success the page is read again, which also shows a coupled row that WriteTimeout changed.
// Busy and other failures get separate texts, and the button is enabled again in each case.
void ZHScannerQTModule::SetTimeout(TimeoutRow row) {
  if (!m_pDeviceForm) return;
  if (!hal()) {
    ShowFailure(tr("No connection with device"));
    return;
  }
  QPushButton* button = RowSetButton(row);
  button->setEnabled(false);
  const HRESULT r = WriteTimeout(row);
  if (r == QSNHAL_SCANNER_BUSY)
    ShowFailure(tr("The scanner is in use by another application."));
  else if (r != S_OK)
    ShowFailure(tr("No connection with device"));
  else
    GetScannerInfo();
  Q_EMIT moduleSettingsHaveChanged(this);
  button->setEnabled(true);
}

// Takes the Default attribute from the current settings, puts it into the spin box and saves it
// through SetTimeout, so the coupling and the "Never" rule apply to a default as well.
void ZHScannerQTModule::ResetTimeout(TimeoutRow row) {
  if (!m_pDeviceForm) return;
  if (!hal()) {
    ShowFailure(tr("No connection with device"));
    return;
  }
  QPushButton* button = RowResetButton(row);
  button->setEnabled(false);
  BStr current;
  Variant bufIn, bufOut;
  const HRESULT r = hal()->Control(QSNHAL_CC_GET_CURRENT, nullptr, current.Out(), &bufIn, &bufOut);
  // Stays -1 when the read, the parse or the lookup fails. A default of 0 is valid and passes the
  // test below.
  LONG defaultValue = -1;
  MSXML6StoreSTL doc;
  if (r == S_OK && !current.IsNull() && doc.ParseXML(current.Get()) &&
      doc.SetContext(kRows[static_cast<int>(row)].resetPath))
    defaultValue = doc.GetAttributeInt(u"Default", -1);
  if (defaultValue >= 0) {
    RowSpinBox(row)->setValue(defaultValue);
    SetTimeout(row);
  } else {
    ShowFailure(tr("No connection with device"));
  }
  Q_EMIT moduleSettingsHaveChanged(this);
  button->setEnabled(true);
}

// Each handler only picks the row; the work is shared.
void ZHScannerQTModule::on_m_btnScnrCfgTimeoutSet_clicked(bool) { SetTimeout(TimeoutRow::Sleep); }
void ZHScannerQTModule::on_m_btnScnrCfgTimeoutReset_clicked(bool) { ResetTimeout(TimeoutRow::Sleep); }
void ZHScannerQTModule::on_m_btnScnrCfgOffTimeoutSet_clicked(bool) { SetTimeout(TimeoutRow::PowerOff); }
void ZHScannerQTModule::on_m_btnScnrCfgOffTimeoutReset_clicked(bool) { ResetTimeout(TimeoutRow::PowerOff); }
void ZHScannerQTModule::on_m_btnScnrCfgERPTimeoutSet_clicked(bool) { SetTimeout(TimeoutRow::Erp); }
void ZHScannerQTModule::on_m_btnScnrCfgERPTimeoutReset_clicked(bool) { ResetTimeout(TimeoutRow::Erp); }
