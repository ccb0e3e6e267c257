/*
 * Sets up and tears down the engine-family driver object and holds its small engine wrappers. The
 * constructor makes the settings object and two events; the destructor first ends the calibration
 * thread, then closes the scanner and frees the rest. The power-time senders choose between two
 * command sets by m_bNewCommandSet, and the range getters hand out copies of the process-wide
 * time-outs.
 */
#include "CQSNCorvexLLD.h"

#include "NamedObjectSecurity.h"
#include "ProcessRecords.h"
#include "ScannerErrors.h"
#include "common/MessageLoopWait.h"
#include "common/SharedObjectOwner.h"
#include "platform/named.h"
#include "platform/thread.h"

using namespace platform;

CQSNCorvexLLD::CQSNCorvexLLD(std::u16string devicePath) : CQSNBaseLLD(std::move(devicePath)) {
  SetFeatureLiteral(u"QSN Corvex LLD");
  m_dwReadTimeout = m_dwCommandTimeout;
  m_pSettings = new CScannerSettings_CX();

  m_hCalibrationEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);

  const std::u16string name = u"Global\\" + PathLettersAndDigits() + u"_ButtonThreadEvent";
  CNamedObjectSecurity security;
  // Auto-reset and created signalled, so the first wait passes at once and takes it. If the name
  // already exists, its present state is kept.
  m_hButtonThreadEvent = CreateEventW(security.Attributes(), FALSE, TRUE, name.c_str());
  // Whoever takes the event must be able to set it again, so the fallback asks for both rights.
  if (m_hButtonThreadEvent == nullptr && platform::GetLastError() == ERROR_ACCESS_DENIED)
    m_hButtonThreadEvent = OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, name.c_str());
  m_hButtonThreadEvent = common::TakeSharedObject(m_hButtonThreadEvent, u"button-thread event", name, kDriverEventSource);
}

CQSNCorvexLLD::~CQSNCorvexLLD() {
  if (m_hCalibrationThread != nullptr) {
    // With the default of 2000 ms this allows 60000 ms, one minute.
    const DWORD limit = 30 * m_dwWorkerTimeout;
    if (WaitWithMessageLoop(m_hCalibrationThread, limit) == WAIT_TIMEOUT) {
      DWORD exitCode = 0;
      // The thread may have ended just after the wait gave up, so it is terminated only if still
      // running.
      if (GetExitCodeThread(m_hCalibrationThread, &exitCode) && exitCode == STILL_ACTIVE)
        TerminateThread(m_hCalibrationThread, 0);
    }
    CloseHandle(m_hCalibrationThread);
    m_hCalibrationThread = nullptr;
  }
  if (m_hCalibrationEvent != nullptr) CloseHandle(m_hCalibrationEvent);
  // During destruction this runs this class's version, not a further derived override; m_pSettings
  // is still valid here.
  CloseScanner();
  if (m_hButtonThreadEvent != nullptr) CloseHandle(m_hButtonThreadEvent);
  delete m_pSettings;
  m_pSettings = nullptr;
}

// Drops separators such as the backslash, which a kernel object name may not hold after its
// prefix: "usb#vid_12&pid_34" becomes "usbvid12pid34".
std::u16string CQSNCorvexLLD::PathLettersAndDigits() const {
  std::u16string out;
  for (char16_t c : m_strDevicePath)
    if ((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z')) out.push_back(c);
  return out;
}

std::u16string CQSNCorvexLLD::GetLastErrorString(LLDError code) {
  // Called for its trace only; the text it returns is dropped.
  CQSNBaseLLD::GetLastErrorString(code);
  return GetScannerErrorText(code);
}

void CQSNCorvexLLD::ResetJobState() { m_dwLastBoundary = LLD_BOUNDARY_JOB_ENDED; }

LLDError CQSNCorvexLLD::Reserved27(LPCWSTR, DWORD) { return LLDERR_NOT_IMPLEMENTED; }
LLDError CQSNCorvexLLD::Reserved25(const void*, LPCWSTR) { return LLDERR_NOT_IMPLEMENTED; }

bool CQSNCorvexLLD::SendPowerSavingTime(WORD minutes) {
  // The command object is shared by all operations, so the time-out is set before the command
  // instead of relying on an earlier value.
  m_CorvexScanner.SetTimeout(m_dwCommandTimeout);
  return (m_bNewCommandSet ? m_CorvexScanner.SendPowerSavingTimeNew(minutes)
                           : m_CorvexScanner.SendPowerSavingTime(minutes)) != FALSE;
}

bool CQSNCorvexLLD::SendPowerOffTime(WORD minutes) {
  m_CorvexScanner.SetTimeout(m_dwCommandTimeout);
  return (m_bNewCommandSet ? m_CorvexScanner.SendPowerOffTimeNew(minutes)
                           : m_CorvexScanner.SendPowerOffTime(minutes)) != FALSE;
}

bool CQSNCorvexLLD::SendERPTime(WORD minutes) {
  // There is no older form of this command, so without the new set nothing is sent.
  if (!m_bNewCommandSet) return false;
  m_CorvexScanner.SetTimeout(m_dwCommandTimeout);
  return m_CorvexScanner.SendERPTimeNew(minutes) != FALSE;
}

// Both bits must be set: 5 and 7 pass, 1 and 4 do not.
bool CQSNCorvexLLD::PowerOffTimeSupported(const CorvexInq& inquiry) { return (inquiry.Ext149 & 5) == 5; }
bool CQSNCorvexLLD::ERPTimeSupported(const CorvexInq& inquiry) { return (inquiry.Ext164 & 8) != 0; }
bool CQSNCorvexLLD::SupportsPowerOffTime() { return PowerOffTimeSupported(g_CorvexInq); }
bool CQSNCorvexLLD::SupportsERPTime() { return ERPTimeSupported(g_CorvexInq); }
bool CQSNCorvexLLD::SupportsTrayHeight() { return m_CorvexScanner.m_bTrayHeightMark != 0; }
bool CQSNCorvexLLD::CanUpdateFirmware() { return false; }

bool CQSNCorvexLLD::GetXMLfromResources(platform::BStr& xml, WORD resourceId) {
  return CQSNBaseLLD::GetXMLfromResources(xml.Out(), resourceId);
}
HardwareTimeoutRange CQSNCorvexLLD::GetSleepTimeRange() { return ProcessHardwareTimeouts().sleep; }
HardwareTimeoutRange CQSNCorvexLLD::GetPowerOffTimeRange() { return ProcessHardwareTimeouts().powerOff; }
HardwareTimeoutRange CQSNCorvexLLD::GetERPTimeRange() { return ProcessHardwareTimeouts().erp; }

// A missing imprinter is no error: the result is LLDERR_OK either way and only present tells.
DWORD CQSNCorvexLLD::FindImprinter(BYTE& present) {
  present = m_CorvexScanner.m_bImprinterMark != 0 ? 1 : 0;
  return LLDERR_OK;
}

void CQSNCorvexLLD::EmptySlot(MSXML6StoreBSTR&) {}
