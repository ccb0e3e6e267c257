// What a client asks about the scanner and its settings: the QSNScanner document, the supported and
// current settings, a settings change that writes changed time-outs into the scanner, and the reset
// of one usage counter in the scanner's non-volatile record.
#include <cstddef>
#include <cstring>
#include <string>

#include "CQSNCorvexLLD.h"
#include "ProcessRecords.h"
#include "common/FormatC.h"
#include "common/FuncTraceHolder.h"
#include "common/MSXML6StoreBSTR.h"

using namespace platform;

namespace {

// The copy goes through memcpy because several counters start at offsets that are not multiples of
// four, such as 73, 77 and 163, where a DWORD pointer would be misaligned. The offset is not
// checked, so offset plus 4 has to stay within the record.
DWORD Read32(const CorvexNVMData& record, std::size_t offset) {
  DWORD value = 0;
  std::memcpy(&value, reinterpret_cast<const BYTE*>(&record) + offset, sizeof value);
  return value;
}

void Write32(CorvexNVMData& record, std::size_t offset, DWORD value) {
  std::memcpy(reinterpret_cast<BYTE*>(&record) + offset, &value, sizeof value);
}

// The counters a reset may name, in the order they are compared, with their record offsets.
struct CounterField {
  const char16_t* name;
  std::size_t offset;
};
// PadScanCount and SeparationRollerScanCount share offset 0, so a reset by either name changes the
// same four bytes. An offset here has to agree with the one GetScannerInfoString reads for that
// counter, or a reset would change a different field from the one shown.
constexpr CounterField kCounters[] = {
    {u"PadScanCount", 0},          {u"SeparationRollerScanCount", 0}, {u"RollerScanCount", 73},
    {u"ADFSimplexCount", 4},       {u"ADFDuplexCount", 8},            {u"ADFMultifeedCount", 77},
    {u"ADFJamCount", 81},          {u"FlatbedScanCount", 12},         {u"ReverseRollerCount", 128},
    {u"PickupRollerCount", 132},   {u"FrictionRollerCount", 154},     {u"CleanCounter", 163},
};

// One line of the QSNScanner document: TAB, element, CR LF.
class ScannerDocument {
 public:
  ScannerDocument() : m_text(u"<QSNScanner>\r\n") {}
  // CDATA lets names and versions hold characters such as & or < without escaping.
  void Text(const char16_t* name, const std::u16string& value) {
    m_text += u"\t<" + std::u16string(name) + u"><![CDATA[" + value + u"]]></" + name + u">\r\n";
  }
  void Number(const char16_t* name, int value) { Plain(name, FormatStringC(u"%d", value)); }
  // The value goes in unescaped, so it has to be text without markup characters, such as a number.
  // With tab false the leading TAB is dropped while the line end stays.
  void Plain(const char16_t* name, const std::u16string& value, bool tab = true) {
    m_text += (tab ? u"\t<" : u"<") + std::u16string(name) + u">" + value + u"</" + name + u">\r\n";
  }
  std::u16string Finish() { return m_text + u"</QSNScanner>\r\n"; }

 private:
  std::u16string m_text;
};

// Years are padded to four digits, months and days to two: 2021, 3, 7 gives "2021 03 07", and a
// record of zeros gives "0000 00 00".
std::u16string DateText(WORD year, WORD month, WORD day) {
  return FormatStringC(u"%4.4d %2.2d %2.2d", static_cast<int>(year), static_cast<int>(month), static_cast<int>(day));
}

// "%d" of a 32-bit record value, as the engine's counters are printed.
int Signed(DWORD value) { return static_cast<int>(value); }

}  // namespace

LLDError CQSNCorvexLLD::GetScannerInfoString(BSTR* textResult) {
  LLDError result = LLDERR_OK;
  CFuncTraceHolder trace(Trace(u"GetScannerInfoString"));
  if (trace) {
    // The trace gets the address of result, not its value, which is why the returns below assign
    // result as they leave.
    trace->SetReturnDword(&result, u"pstrOut = 0x%X", Low32(textResult));
    trace->AddOutParams(u"*pstrOut = \r\n%s", textResult, FTP_LPCWSTR, nullptr);
  }

  *textResult = nullptr;
  if (m_ulStatus == LldState::Closed) {
    return result = RefuseState(u"GetScannerInfoString failed because m_ulStatus is %d");
  }
  bool temporaryLock = false;
  // With a wait of 0 a scanner in use elsewhere does not hold up the call; the document is then
  // built from the record that was read last.
  if (m_ulStatus == LldState::Open) {
    const DWORD noWait = 0;
    temporaryLock = LockScanner(&noWait, sizeof noWait) == LLDERR_OK;
  }
  // The state is tested again after the lock attempt, so one read path serves both a lock the
  // client already held and the temporary one.
  if (m_ulStatus == LldState::Locked) {
    m_CorvexScanner.SetTimeout(m_dwCommandTimeout);
    CorvexNVMData record{};
    const BOOL read = m_bNewCommandSet ? m_CorvexScanner.ReadNVRAMNew(record) : m_CorvexScanner.ReadNVRAM(record);
    // The record starts zeroed, so a BornDay still 0 after a failed read means that no manufacture
    // date arrived, and the call gives up. A failed read that did bring a BornDay is accepted.
    if (!read && record.BornDay == 0) {
      Error(u"GetScannerCfg failed because CorvexNVMData.BornDay=%d", record.BornDay);
      // The error is copied before UnlockScanner runs, so nothing done while unlocking can replace
      // it.
      result = m_CorvexScanner.m_dwLastError;
      if (temporaryLock) UnlockScanner();
      return result;
    }
    g_CorvexNVMData = record;
  }
  if (temporaryLock) UnlockScanner();

  const CorvexNVMData& nv = g_CorvexNVMData;
  ScannerDocument doc;
  doc.Text(u"ProductName", m_pSettings->GetProductName());
  doc.Text(u"VendorName", m_pSettings->GetVendorName());
  doc.Text(u"ModelID", FormatStringC(u"%.4X", static_cast<unsigned>(m_pSettings->GetProductID())));
  doc.Text(u"VendorID", FormatStringC(u"%.4X", static_cast<unsigned>(m_pSettings->GetVendorID())));
  doc.Text(u"ScannerModel", m_pSettings->GetModelName());
  doc.Text(u"SerialNumber", m_strSerialNumber);
  doc.Text(u"FirmwareVersion", m_strFirmwareVersion);
  doc.Text(u"DriverVersion", m_strDriverVersion);
  doc.Text(u"TWAINDSVersion", m_strDSVersion);
  doc.Text(u"DateOfManufacture", DateText(nv.BornYear, nv.BornMonth, nv.BornDay));
  doc.Text(u"DateOfFirstScan", DateText(nv.FirstScanYear, nv.FirstScanMonth, nv.FirstScanDay));
  doc.Number(u"PowerSaveTimeout", nv.PowerSavingTime);
  if (SupportsPowerOffTime()) doc.Number(u"PowerOffTimeout", nv.PowerOffTime);
  if (SupportsERPTime()) doc.Number(u"ERPTimeout", nv.ERPTime);
  if (SupportsTrayHeight()) {
    // The height is the last two of the 28 bytes. The buffer is zeroed first, so with the old
    // command set, where nothing is read, TrayHeight is reported as 0.
    BYTE tray[28] = {};
    if (m_bNewCommandSet) m_CorvexScanner.ReadInputTrayAbility(tray);
    WORD height = 0;
    std::memcpy(&height, tray + 26, sizeof height);
    doc.Number(u"TrayHeight", height);
  }
  const DWORD simplex = Read32(nv, 4);
  const DWORD duplex = Read32(nv, 8);
  doc.Number(u"PadScanCount", Signed(Read32(nv, 0)));
  doc.Number(u"RollerScanCount", Signed(Read32(nv, 73)));
  // The sum is made in unsigned arithmetic, where an overflow wraps instead of being undefined,
  // and is turned into an int just for printing: 120 simplex and 30 duplex scans give 150.
  doc.Number(u"ADFCount", Signed(simplex + duplex));
  doc.Number(u"ADFSimplexCount", Signed(simplex));
  doc.Number(u"ADFDuplexCount", Signed(duplex));
  doc.Number(u"ADFMultifeedCount", Signed(Read32(nv, 77)));
  doc.Number(u"ADFJamCount", Signed(Read32(nv, 81)));
  doc.Number(u"CleanCounter", Signed(Read32(nv, 163)));
  doc.Number(u"FlatbedScanCount", Signed(Read32(nv, 12)));
  doc.Number(u"ReverseRollerCount", Signed(Read32(nv, 128)));
  doc.Number(u"PickupRollerCount", Signed(Read32(nv, 132)));
  doc.Number(u"FrictionRollerCount", Signed(Read32(nv, 154)));
  doc.Number(u"CanUpdateFirmware", m_pSettings->GetCanUpdateFirmware() ? 1 : 0);
  doc.Plain(u"DefaultFirmwareVersion", m_pSettings->GetDefaultFirmwareVersion());
  if (m_CorvexScanner.m_bImprinterMark) {
    doc.Plain(u"FrontPostImprinter", u"1");
    // The ink is asked for just with the new command set, and a failed read leaves the element out
    // instead of failing the call. Bytes 5 and 12 would print as "5.12".
    if (m_bNewCommandSet && m_CorvexScanner.ReadImprInkRemainingNew(m_abInkRemaining))
      doc.Plain(u"ImprInkRemaining",
                FormatStringC(u"%d.%d", static_cast<int>(m_abInkRemaining[0]), static_cast<int>(m_abInkRemaining[1])),
                false);
  }
  *textResult = SysAllocString(doc.Finish().c_str());
  // On success the string belongs to the caller, who frees it with SysFreeString.
  if (*textResult == nullptr) return result = LLDERR_NO_MEMORY;
  return result;
}

LLDError CQSNCorvexLLD::GetScannerSupportedString(BSTR* textResult) {
  LLDError result = LLDERR_OK;
  CFuncTraceHolder trace(Trace(u"GetScannerSupportedString"));
  if (trace) trace->SetReturnDword(&result, u"pstrOut = 0x%X", Low32(textResult));

  *textResult = m_pSettings->GetSupported();
  if (*textResult == nullptr) {
    Error(u"GetScannerSupportedString failed because m_pSettings->GetSupported failed");
    return result = LLDERR_UNEXPECTED;
  }
  return result;
}

LLDError CQSNCorvexLLD::GetScannerCurrentString(BSTR* textResult) {
  LLDError result = LLDERR_OK;
  CFuncTraceHolder trace(Trace(u"GetScannerCurrentString"));
  if (trace) trace->SetReturnDword(&result, u"pstrOut = 0x%X", Low32(textResult));

  *textResult = m_pSettings->GetCurrent();
  if (*textResult == nullptr) {
    Error(u"GetScannerCurrentString failed because m_pSettings->GetCurrent failed");
    return result = LLDERR_UNEXPECTED;
  }
  return result;
}

LLDError CQSNCorvexLLD::SetScannerCurrentString(LPCWSTR settings) {
  LLDError result = LLDERR_OK;
  CFuncTraceHolder trace(Trace(u"SetScannerCurrentString"));
  if (trace) trace->SetReturnDword(&result);

  if (m_ulStatus != LldState::Open && m_ulStatus != LldState::Locked) {
    return result = RefuseState(u"SetScannerCurrentString failed because m_ulStatus is %d");
  }
  // A string_view must not be built from a null pointer, so null settings are searched as empty
  // text.
  const std::u16string_view text = settings != nullptr ? std::u16string_view(settings) : std::u16string_view();
  // This is a plain substring search that tells whether the text mentions a time-out at all.
  // Whether a value really changed is decided further down by comparing the records.
  const bool namesTimeout = text.find(u"SleepTimeout") != text.npos || text.find(u"OffTimeout") != text.npos ||
                            text.find(u"ERPTimeout") != text.npos;

  // Both copies have to be taken before SetCurrent, because the comparison below relies on
  // SetCurrent putting the new time-outs into g_CorvexNVMData. They are also what restore goes
  // back to.
  const CorvexNVMData savedRecord = g_CorvexNVMData;
  const BStr savedSettings = BStr::Attach(m_pSettings->GetCurrent());

  // Adjusted values (0x800C) are accepted settings: their time-outs still have to reach the scanner.
  const LLDError accepted = m_pSettings->SetCurrent(settings);
  if (accepted != LLDERR_OK && accepted != LLDERR_VALUE_ADJUSTED) {
    Error(u"SetScannerCurrentString failed because m_pSettings->SetCurrent failed with %d", accepted);
    return result = accepted;
  }
  result = accepted;
  // Settings that name no time-out end here, without a scanner command and without setting the
  // wake-up event.
  if (!namesTimeout) return result;

  // This is a reference to the shared record, not a copy, so it shows the old values again once
  // restore has run.
  const CorvexNVMData& now = g_CorvexNVMData;
  const bool sleepDiffers = now.PowerSavingTime != savedRecord.PowerSavingTime;
  const bool offDiffers = SupportsPowerOffTime() && now.PowerOffTime != savedRecord.PowerOffTime;
  const bool erpDiffers = m_bNewCommandSet && now.ERPTime != savedRecord.ERPTime;

  // A failed device update leaves the settings and the record as they were before the call.
  auto restore = [&](LLDError error, LPCWSTR message) {
    // The error comes in by value, so the SetCurrent call that puts the old settings back cannot
    // change the code that is returned and logged.
    result = error;
    g_CorvexNVMData = savedRecord;
    m_pSettings->SetCurrent(savedSettings.Get());
    Error(message, error);
  };

  bool temporaryLock = false;
  if (sleepDiffers || offDiffers || erpDiffers) {
    bool failed = false;
    // A client that already holds the lock keeps it: temporaryLock stays false and the unlock at
    // the end is skipped. An open scanner is waited for, up to the 1500 handed to LockScanner.
    if (m_ulStatus == LldState::Open) {
      const DWORD wait = 1500;
      const LLDError locked = LockScanner(&wait, sizeof wait);
      temporaryLock = locked == LLDERR_OK;
      if (!temporaryLock) {
        failed = true;
        // Nothing was sent, so none of the new values may stay.
        if (sleepDiffers)
          restore(locked, u"SetScannerCurrentString failed because SendPowerSavingTime failed with %d");
        else if (offDiffers)
          restore(locked, u"SetScannerCurrentString failed because SendPowerOffTime failed with %d");
        else
          restore(locked, u"SetScannerCurrentString failed because SendERPTime failed with %d");
      }
    }
    const WORD sleep = now.PowerSavingTime, off = now.PowerOffTime, erp = now.ERPTime;
    // The tests of failed make the first error final: later time-outs are not sent, restore runs
    // at most once, and result keeps the first code. If the sends succeed, result still holds what
    // SetCurrent answered, so LLDERR_VALUE_ADJUSTED reaches the client.
    if (!failed && sleepDiffers && !SendPowerSavingTime(sleep)) {
      failed = true;
      restore(m_CorvexScanner.m_dwLastError,
              u"SetScannerCurrentString failed because SendPowerSavingTime failed with %d");
    }
    if (!failed && offDiffers && !SendPowerOffTime(off)) {
      failed = true;
      restore(m_CorvexScanner.m_dwLastError, u"SetScannerCurrentString failed because SendPowerOffTime failed with %d");
    }
    if (!failed && erpDiffers && !SendERPTime(erp))
      restore(m_CorvexScanner.m_dwLastError, u"SetScannerCurrentString failed because SendERPTime failed with %d");
  }

  if (temporaryLock) UnlockScanner();
  // The event is set after a failed and restored update too, and also when no time-out differed.
  if (m_hWakeupEvent != nullptr) SetEvent(m_hWakeupEvent);
  return result;
}

LLDError CQSNCorvexLLD::ResetScannerCounter(const void* inBuffer, ULONGLONG inSize, LPCWSTR counterPath) {
  LLDError result = LLDERR_OK;
  CFuncTraceHolder trace(Trace(u"ResetScannerCounter"));
  if (trace)
    trace->SetReturnDword(&result, u"pIn = 0x%X, stSizeIn = 0x%X, strCounter = %s", Low32(inBuffer),
                          static_cast<unsigned>(inSize), counterPath != nullptr ? counterPath : u"");

  // The caller's lock is required because the whole record is read, changed in one field and
  // written back.
  if (m_ulStatus != LldState::Locked) {
    return result = RefuseState(u"ResetScannerCounter failed because m_ulStatus is %d");
  }
  // The new counter value is the first four bytes of the buffer; further bytes are ignored. It
  // need not be 0, so a counter can be set to another number as well.
  if (inBuffer == nullptr || inSize < 4) {
    Error(u"ResetScannerCounter failed because stSizeIn = %d", static_cast<int>(inSize));
    return result = LLDERR_INVALID_PARAMETER;
  }
  DWORD value = 0;
  std::memcpy(&value, inBuffer, sizeof value);

  // This call does two jobs: it supplies the document in which the path is looked up, and it
  // refreshes g_CorvexNVMData, from which the record to write is copied.
  BStr info;
  const LLDError infoResult = GetScannerInfoString(info.Out());
  if (infoResult != LLDERR_OK) {
    Error(u"ResetScannerCounter failed because GetScannerInfoString failed");
    return result = infoResult;
  }
  MSXML6StoreBSTR store;
  if (!store.Initialize() || !store.ParseXML(info.Get())) {
    Error(u"ResetScannerCounter failed because ParseXML failed");
    return result = LLDERR_UNEXPECTED;
  }
  const LPCWSTR path = counterPath != nullptr ? counterPath : u"";
  if (!store.SetContext(path)) {
    Error(u"ResetScannerCounter failed because SetContext failed - %s", path);
    return result = LLDERR_INVALID_XML_VALUE;
  }
  BStr name;
  if (!store.GetCurrentNodeName(name)) {
    Error(u"ResetScannerCounter failed because GetCurrentNodeName failed - %s", name.IsNull() ? u"" : name.Get());
    return result = LLDERR_INVALID_XML_VALUE;
  }

  // The change is made in a copy, so a failed write leaves the shared record showing what was last
  // read.
  CorvexNVMData record = g_CorvexNVMData;
  const std::u16string_view nodeName = name.IsNull() ? std::u16string_view() : std::u16string_view(name.Get());
  const CounterField* field = nullptr;
  for (const CounterField& counter : kCounters) {
    if (nodeName == counter.name) {
      field = &counter;
      break;
    }
  }
  // A node can exist in the document and still be refused: ADFCount is a sum worked out for
  // display and has no field in the record.
  if (field == nullptr) {
    Error(u"ResetScannerCounter failed because of unsupported counter - %s", name.IsNull() ? u"" : name.Get());
    return result = LLDERR_INVALID_XML_VALUE;
  }
  // For RollerScanCount and a value of 0 this clears bytes 73 to 76; the other bytes are written
  // back as they were read.
  Write32(record, field->offset, value);

  m_CorvexScanner.SetTimeout(m_dwCommandTimeout);
  if (!m_CorvexScanner.WriteNVMData(record)) {
    Error(u"ResetScannerCounter failed because SendNVRAM failed");
    return result = m_CorvexScanner.m_dwLastError;
  }
  g_CorvexNVMData = record;
  return result;
}
