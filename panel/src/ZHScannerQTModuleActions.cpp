// The device page's actions on the scanner: lamp on and off, counter resets and the device reset,
// each framed by the panel's own lock; the failure box; the firmware updater's start.
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <memory>

#include "ZHScannerQTModule.h"
#include "common/MakerFolders.h"
#include "common/MessageLoopWait.h"
#include "platform/oleauto.h"
#include "platform/process.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "tt35sdk/QSNHALCodes.h"
#include "ui_ZHScannerQTModuleConfigPanel.h"

using namespace platform;

namespace {

// In milliseconds, as LockScanner takes it; the updater's wait on the next line is counted in
// seconds.
constexpr DWORD kLockTimeoutMs = 5000;
constexpr int kFirmwareWaitSeconds = 300;
// How often a firmware updater that outlasted the wait is looked at.
constexpr int kUpdaterPollMs = 100;

// A firmware update of this library is running (one per process).
bool g_bFirmwareUpdateRunning = false;

}  // namespace

// The box is modal, so the caller goes on only after the user has closed it.
void ZHScannerQTModule::ShowFailure(const QString& text) {
  QMessageBox::critical(this, tr("Error Occurred"), text, QMessageBox::Ok);
}

// Frames one request with LockScanner and UnlockScanner. True means that both returned S_OK, not
// that the request itself worked: its result is dropped here, so a request that wants its failure
// shown does that itself, as Lamp does.
template <typename Request>
bool ZHScannerQTModule::Locked(Request request) {
  if (!hal()) {
    ShowFailure(tr("No connection with device"));
    return false;
  }
  LONG status = 0;
  const HRESULT locked = hal()->LockScanner(static_cast<LONG>(GetCurrentProcessId()), &status, kLockTimeoutMs);
  // Busy gets a text of its own; every other result but S_OK is shown as a lost connection.
  if (locked == QSNHAL_SCANNER_BUSY) {
    ShowFailure(tr("The scanner is in use by another application."));
    return false;
  }
  if (locked != S_OK) {
    ShowFailure(tr("No connection with device"));
    return false;
  }
  request();
  if (hal()->UnlockScanner(&status) != S_OK) {
    ShowFailure(tr("No connection with device"));
    return false;
  }
  return true;
}

void ZHScannerQTModule::Lamp(bool on) {
  Locked([&] {
    BStr path(u"//Item[@ID='Lamp1']");
    BStr out;
    Variant in = Variant::FromUI4(on ? 1 : 0);
    Variant bufOut;
    if (FAILED(hal()->Control(QSNHAL_CC_CONTROL, path.Get(), out.Out(), &in, &bufOut))) ShowFailure(tr("No connection with device"));
  });
}

// The counter name completes the path, so "ADFJamCount" resets "/QSNScanner/ADFJamCount", the same
// node GetScannerInfo reads for the label. The reset's own result is not looked at; the reread
// shows what the device now reports. It runs after the unlock, and not at all when the lock or
// unlock failed.
void ZHScannerQTModule::ResetButton(const std::u16string& counterName) {
  const bool unlocked = Locked([&] {
    BStr path(u"/QSNScanner/" + counterName);
    BStr out;
    Variant in = Variant::FromUI4(0);
    Variant bufOut;
    hal()->Control(QSNHAL_CC_RESET_SCANNER_COUNTER, path.Get(), out.Out(), &in, &bufOut);
  });
  if (unlocked) GetScannerInfo();
}

// The counter handlers differ only in the name they pass. The signal goes out even when the reset
// failed.
void ZHScannerQTModule::on_m_btnScnrCfgFricCtReset_clicked(bool) {
  ResetButton(u"FrictionRollerCount");
  Q_EMIT moduleSettingsHaveChanged(this);
}
void ZHScannerQTModule::on_m_btnScnrCfgRollerCtReset_clicked(bool) {
  ResetButton(u"RollerScanCount");
  Q_EMIT moduleSettingsHaveChanged(this);
}
void ZHScannerQTModule::on_m_btnScnrCfgScanHistorySimplexReset_clicked(bool) {
  ResetButton(u"ADFSimplexCount");
  Q_EMIT moduleSettingsHaveChanged(this);
}
void ZHScannerQTModule::on_m_btnScnrCfgScanHistoryDuplexReset_clicked(bool) {
  ResetButton(u"ADFDuplexCount");
  Q_EMIT moduleSettingsHaveChanged(this);
}
void ZHScannerQTModule::on_m_btnScnrCfgMultifeedCtReset_clicked(bool) {
  ResetButton(u"ADFMultifeedCount");
  Q_EMIT moduleSettingsHaveChanged(this);
}
void ZHScannerQTModule::on_m_btnScnrCfgJamCtReset_clicked(bool) {
  ResetButton(u"ADFJamCount");
  Q_EMIT moduleSettingsHaveChanged(this);
}
// The one counter reset that ApplyPrivileges leaves usable without administrative rights.
void ZHScannerQTModule::on_m_btnScnrCfgCleanedCtReset_clicked(bool) {
  ResetButton(u"CleanCounter");
  Q_EMIT moduleSettingsHaveChanged(this);
}

void ZHScannerQTModule::on_m_btnScnrCfgWake_clicked(bool) {
  Lamp(true);
  Q_EMIT moduleSettingsHaveChanged(this);
}

void ZHScannerQTModule::on_m_btnScnrCfgSleep_clicked(bool) {
  Lamp(false);
  Q_EMIT moduleSettingsHaveChanged(this);
}

// The button is disabled only once the lock is held and is enabled again on the way out of every
// path. With no form the reset still runs, just without a button to guard.
void ZHScannerQTModule::on_m_btnScnrCfgResetDevice_clicked(bool) {
  QPushButton* button = m_pDeviceForm ? m_pDeviceForm->m_btnScnrCfgResetDevice : nullptr;
  const bool unlocked = Locked([&] {
    if (button) button->setEnabled(false);
    BStr out;
    Variant in, bufOut;
    hal()->Control(QSNHAL_CC_RESET_HARDWARE, nullptr, out.Out(), &in, &bufOut);
  });
  if (unlocked) GetScannerInfo();
  Q_EMIT moduleSettingsHaveChanged(this);
  if (button) button->setEnabled(true);
}

void ZHScannerQTModule::on_m_btnUpdateFirmware_clicked(bool) {
  // Without the guard a second click, or another module in this process, could start a second
  // updater beside the first.
  if (g_bFirmwareUpdateRunning || !hal() || !m_pDeviceForm) return;
  std::u16string program;
  GetCommonFilesX86Folder(program);
  program += GetDeviceKeyValue(u"FIRMWARE_UPDATER");
  const std::u16string arguments = GetDeviceKeyValue(u"SymbolicName");
  const size_t slash = program.rfind(u'\\');
  if (slash == 0) return;
  const std::u16string folder = slash == std::u16string::npos ? program : program.substr(0, slash);

  // Button and guard are taken before the launch, so they already hold during the wait of up to
  // 300 seconds.
  m_pDeviceForm->m_btnUpdateFirmware->setEnabled(false);
  g_bFirmwareUpdateRunning = true;
  HANDLE running = nullptr;
  const DWORD result = RunProgramAndWait(program, folder, arguments, 0, kFirmwareWaitSeconds, &running);
  UniqueHandle process(running);
  // STILL_ACTIVE with a handle means the updater outlived the wait and can be watched. Every other
  // outcome is final here, including STILL_ACTIVE without a handle, since there would be nothing
  // to poll.
  if (result != STILL_ACTIVE || !process) {
    FirmwareUpdateEnded(result);
    return;
  }
  // The updater outlasted the wait and may still be writing the firmware: the button and the
  // guard stay taken until it ends.
  auto held = std::make_shared<UniqueHandle>(std::move(process));
  auto* watch = new QTimer(this);
  // The lambda shares ownership of the process handle, which keeps it open for as long as the
  // connection exists.
  connect(watch, &QTimer::timeout, this, [this, watch, held] {
    // A zero time-out only asks whether the process has ended, so a tick never blocks the user
    // interface.
    if (WaitForSingleObject(held->get(), 0) != WAIT_OBJECT_0) return;
    DWORD code = 0;
    if (!GetExitCodeProcess(held->get(), &code)) code = WAIT_OBJECT_0;
    watch->deleteLater();
    FirmwareUpdateEnded(code);
  });
  // A module destroyed while the updater runs gives the guard back.
  connect(watch, &QObject::destroyed, [] { g_bFirmwareUpdateRunning = false; });
  watch->start(kUpdaterPollMs);
}

// Both ways out of the update end here. A result of 0 leaves the button disabled; GetScannerInfo
// enables it again if the firmware versions still differ. Any other result enables it at once for
// another try.
void ZHScannerQTModule::FirmwareUpdateEnded(DWORD result) {
  if (result != 0 && m_pDeviceForm) m_pDeviceForm->m_btnUpdateFirmware->setEnabled(true);
  g_bFirmwareUpdateRunning = false;
}
