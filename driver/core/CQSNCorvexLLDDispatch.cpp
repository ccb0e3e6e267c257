// The engine family's dispatch of command words to its operations. A word without a row here goes
// to the base dispatch, which answers the words it knows and 0x800A for every other.
#include <cstring>

#include "CQSNCorvexLLD.h"
#include "common/FuncTraceHolder.h"
#include "tt35ld/LLD_CC.h"

using namespace platform;

namespace {

// Turns a control code into one engine call by searching a table. DoControlCode packs its
// arguments into a Call, scans kRows for the first row with the same word, runs that row's
// function and returns its result; without a match the unchanged arguments go to the base class.
// The helpers ahead of the table unpack byte buffers for rows whose engine method takes plain
// values. A closed device is reopened before the search, and the wakeup event is set only after
// the row has run.
struct Call {
  LPCWSTR inText;
  BSTR* textResult;
  void* inBuffer;
  ULONGLONG inSize;
  void* outBuffer;
  ULONGLONG* outSize;
  // The value of *outSize at entry, or 0 for a null outSize. A row that has checked outCapacity
  // for 4 bytes may therefore write *outSize without a null test.
  ULONGLONG outCapacity;
};

// A null or too short buffer reads as 0, so a row that must tell a missing value from a real 0
// checks the size itself. The copy is bytewise because the caller's buffer need not be aligned for
// a DWORD.
DWORD FirstWord(const void* buffer, ULONGLONG size) {
  DWORD value = 0;
  if (buffer != nullptr && size >= 4) std::memcpy(&value, buffer, sizeof value);
  return value;
}

// The state word of a button or sensor poll: 4 bytes out, the output size 4 on success and 0 on failure.
LLDError PolledState(CQSNCorvexLLD& lld, const Call& c, bool sensor) {
  // Refused before the poll, so a call that could not receive the state does not poll at all.
  if (c.outCapacity < 4) return LLDERR_INVALID_PARAMETER;
  DWORD state = 0;
  const LLDError result = sensor ? lld.PollSensor(&state, c.inText) : lld.PollButton(&state, c.inText);
  // Copied after a failed poll too; the output size of 0 then tells the caller that the bytes are
  // no result.
  std::memcpy(c.outBuffer, &state, sizeof state);
  *c.outSize = result == LLDERR_OK ? 4 : 0;
  return result;
}

// The tray height travels as a VARIANT whose 16-bit value lies at bytes 8-9; bytes the caller did
// not pass count as 0.
WORD TrayHeight(const void* buffer, ULONGLONG size) {
  // With 9 bytes only the low half arrives: 0x2C at byte 8 gives 0x002C. With 10 or more and 0x01
  // at byte 9 the result is 0x012C, which is 300.
  BYTE value[2] = {};
  if (buffer != nullptr && size > 8)
    std::memcpy(value, static_cast<const BYTE*>(buffer) + 8, size >= 10 ? 2 : 1);
  return static_cast<WORD>(value[0] | (value[1] << 8));
}

// A display string: bytes 0-1 the string id, bytes 8-15 the text pointer (a VARIANT's data field).
LLDError DisplayString(CQSNCorvexLLD& lld, const Call& c) {
  // The size must reach the end of the pointer field, 8 + 8 bytes, before anything is read from
  // it.
  if (c.inBuffer == nullptr || c.inSize < 16) return LLDERR_INVALID_PARAMETER;
  WORD id = 0;
  LPCWSTR text = nullptr;
  std::memcpy(&id, c.inBuffer, sizeof id);
  // Only the pointer is copied, so the text must stay valid until SendLCDString returns. A null
  // pointer passes, because that method sends it as an empty text.
  std::memcpy(&text, static_cast<const BYTE*>(c.inBuffer) + 8, sizeof text);
  return lld.SendLCDString(id, text);
}

// The rows' lambdas convert to a plain function pointer only because they capture nothing;
// whatever a row needs must come through the three parameters.
struct Row {
  DWORD word;
  LLDError (*run)(CQSNCorvexLLD& lld, const Call& call, DWORD* pageNumber);
  // True sets m_hWakeupEvent once run has returned, whatever its result.
  bool wakeup;
};

// Searched from the top and the first match wins, so a second row for the same word would never
// run.
const Row kRows[] = {
    {LLD_CC_UNLOCK_SCANNER, [](CQSNCorvexLLD& lld, const Call&, DWORD*) { return lld.UnlockScanner(); }, false},
    {LLD_CC_RESET_HARDWARE, [](CQSNCorvexLLD& lld, const Call&, DWORD*) { return lld.ResetHardware(); }, true},
    {LLD_CC_CANCEL_OPERATION, [](CQSNCorvexLLD& lld, const Call&, DWORD*) { return lld.CancelOperation(); }, true},
    {LLD_CC_RESERVED_27,
     [](CQSNCorvexLLD& lld, const Call& c, DWORD*) { return lld.Reserved27(c.inText, FirstWord(c.inBuffer, c.inSize)); },
     false},
    {LLD_CC_STATUS,
     [](CQSNCorvexLLD& lld, const Call& c, DWORD*) -> LLDError {
       // A null outSize counts as capacity 0 and is refused here as well.
       if (c.outCapacity < 4) return LLDERR_INVALID_PARAMETER;
       const DWORD status = lld.GetStatus();
       std::memcpy(c.outBuffer, &status, sizeof status);
       *c.outSize = 4;
       return LLDERR_OK;
     },
     false},
    {LLD_CC_LOCK_SCANNER, [](CQSNCorvexLLD& lld, const Call& c, DWORD*) { return lld.LockScanner(c.inBuffer, c.inSize); },
     false},
    {LLD_CC_SET_PAGE_NUMBER,
     [](CQSNCorvexLLD&, const Call& c, DWORD* pageNumber) -> LLDError {
       // FirstWord would turn a short buffer into page 0; this check refuses it and leaves the
       // stored page number as it was.
       if (c.inSize < 4) return LLDERR_INVALID_PARAMETER;
       *pageNumber = FirstWord(c.inBuffer, c.inSize);
       return LLDERR_OK;
     },
     false},
    {LLD_CC_SESSION_STATE_CHANGED,
     [](CQSNCorvexLLD& lld, const Call& c, DWORD*) { return lld.SessionStateChanged(c.inBuffer, c.inSize); }, false},
    {LLD_CC_RESET_SETTINGS,
     [](CQSNCorvexLLD& lld, const Call& c, DWORD*) { return lld.ResetCurrentSettings(c.textResult); }, false},
    {LLD_CC_RESERVED_25,
     [](CQSNCorvexLLD& lld, const Call& c, DWORD*) { return lld.Reserved25(c.inBuffer, c.inText); }, false},
    {LLD_CC_START_CALIBRATION,
     [](CQSNCorvexLLD& lld, const Call& c, DWORD*) { return lld.StartCalibration(c.textResult); }, false},
    {LLD_CC_GET_CALIBRATION_STATUS,
     [](CQSNCorvexLLD& lld, const Call& c, DWORD*) {
       const LLDError r = lld.GetCalibrationStatus(c.inBuffer, c.outBuffer, c.outCapacity, c.textResult);
       // This row hands the capacity on without checking it, so outSize can still be null here.
       if (c.outSize != nullptr) *c.outSize = r == LLDERR_OK ? 4 : 0;
       return r;
     },
     false},
    {LLD_CC_WRITE_FIRMWARE,
     [](CQSNCorvexLLD& lld, const Call& c, DWORD*) { return lld.WriteFirmware(c.inBuffer, c.inSize, c.inText); },
     true},
    {LLD_CC_WRITE_DEFAULT_FIRMWARE, [](CQSNCorvexLLD& lld, const Call&, DWORD*) { return lld.WriteDefaultFirmware(); },
     true},
    {LLD_CC_INFO, [](CQSNCorvexLLD& lld, const Call& c, DWORD*) { return lld.GetScannerInfoString(c.textResult); },
     true},
    {LLD_CC_GET_SUPPORTED,
     [](CQSNCorvexLLD& lld, const Call& c, DWORD*) { return lld.GetScannerSupportedString(c.textResult); }, false},
    {LLD_CC_GET_CURRENT,
     [](CQSNCorvexLLD& lld, const Call& c, DWORD*) { return lld.GetScannerCurrentString(c.textResult); }, false},
    {LLD_CC_SET_CURRENT, [](CQSNCorvexLLD& lld, const Call& c, DWORD*) { return lld.SetScannerCurrentString(c.inText); },
     false},
    {LLD_CC_RESET_SCANNER_COUNTER,
     [](CQSNCorvexLLD& lld, const Call& c, DWORD*) { return lld.ResetScannerCounter(c.inBuffer, c.inSize, c.inText); },
     true},
    {LLD_CC_POLL_BUTTONS, [](CQSNCorvexLLD& lld, const Call& c, DWORD*) { return lld.PollButtons(c.textResult); },
     false},
    {LLD_CC_POLL_BUTTON, [](CQSNCorvexLLD& lld, const Call& c, DWORD*) { return PolledState(lld, c, false); }, false},
    {LLD_CC_POLL_SENSOR, [](CQSNCorvexLLD& lld, const Call& c, DWORD*) { return PolledState(lld, c, true); }, true},
    {LLD_CC_GET_INDICATOR,
     [](CQSNCorvexLLD& lld, const Call& c, DWORD*) { return lld.GetIndicator(c.outBuffer, c.outSize, c.inText); },
     true},
    {LLD_CC_SET_INDICATOR,
     [](CQSNCorvexLLD& lld, const Call& c, DWORD*) { return lld.SetIndicator(c.inBuffer, c.inSize, c.inText); }, true},
    {LLD_CC_EXEC_CONTROL,
     [](CQSNCorvexLLD& lld, const Call& c, DWORD*) { return lld.ExecControl(c.inBuffer, c.inSize, c.inText); }, true},
    {LLD_CC_WRITE_TO_LCD,
     [](CQSNCorvexLLD& lld, const Call& c, DWORD*) { return lld.WriteToLCD(c.inBuffer, c.inSize, c.inText); }, false},
    {LLD_CC_SET_TRAY_HEIGHT,
     [](CQSNCorvexLLD& lld, const Call& c, DWORD*) { return lld.SetTrayHeight(TrayHeight(c.inBuffer, c.inSize)); },
     false},
    {LLD_CC_SEND_LCD_STRING, [](CQSNCorvexLLD& lld, const Call& c, DWORD*) { return DisplayString(lld, c); }, false},
};

}  // namespace

LLDError CQSNCorvexLLD::DoControlCode(DWORD controlCode, LPCWSTR inText, BSTR* textResult, void* inBuffer,
                                      ULONGLONG inSize, void* outBuffer, ULONGLONG* outSize) {
  // The trace is given the address of result, so each return path stores its value there before
  // leaving.
  LLDError result = LLDERR_OK;
  CFuncTraceHolder trace(Trace(u"DoControlCode"));
  if (trace) trace->SetReturnDword(&result, u"dwControlCode = %d", controlCode);

  // The capacity is read once, before a row can overwrite *outSize with the size it produced.
  const Call call{inText, textResult, inBuffer, inSize, outBuffer, outSize, outSize != nullptr ? *outSize : 0};

  // A device event may have closed the USB device; a later command reopens it. The session event
  // itself runs beside other calls and never does.
  if ((controlCode & LLD_CC_FLAG_DEVICE) && controlCode != LLD_CC_SESSION_STATE_CHANGED &&
      m_ulStatus != LldState::Closed && !m_ScannerDevice.IsOpen())
    m_ScannerDevice.OpenAndFlush(TRUE);

  for (const Row& row : kRows) {
    if (row.word != controlCode) continue;
    // Only the page number row writes through the last argument; the others ignore it.
    result = row.run(*this, call, &m_dwPageNumber);
    // A failed command sets the event too. It comes after run, so a thread that wakes finds the
    // command already finished.
    if (row.wakeup && m_hWakeupEvent != nullptr) SetEvent(m_hWakeupEvent);
    return result;
  }
  // No row has touched *outSize on this path, so the base still finds the caller's capacity in it.
  return result = CQSNBaseLLD::DoControlCode(controlCode, inText, textResult, inBuffer, inSize, outBuffer, outSize);
}
