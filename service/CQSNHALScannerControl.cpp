// IQSNHAL::Control of the scanner object: the QSNHAL control word's code either becomes one driver
// command on the object's driver handle, or acts inside the service (open and close, raster blocks,
// a client's named buffers, client registration, the process id, help extraction).
#include <cstring>

#include "CQSNHALScannerBase.h"
#include "CallerProcess.h"
#include "ScannerProcessState.h"
#include "common/FormatC.h"
#include "common/FuncTraceHolder.h"
#include "common/MakerFolders.h"
#include "common/ScopedCriticalSection.h"
#include "outside/HelpExtractor.h"
#include "platform/caller_identity.h"
#include "platform/impersonation.h"
#include "platform/mapping.h"
#include "platform/system.h"
#include "platform/text.h"
#include "tt35ld/LLD_CC.h"
#include "tt35sdk/IQSNHAL.h"
#include "tt35sdk/LLDError.h"

using namespace platform;

namespace {

// The largest reply the local-server transport carries to a client.
constexpr DWORD kMaxPassThroughOutput = 64u << 20;

// What `pvBufIn` carries to the driver.
enum class BufIn {
  // The driver gets a null input pointer and size 0, whatever type pvBufIn has.
  kNone,
  kValue,          // VT_UI4 required: its 32-bit value
  kValueIfUI4,     // the 32-bit value only when VT_UI4, else no input buffer
  kInt64,          // VT_I8 required: its 8 data bytes
  kByteArray,      // a one-dimensional byte array: its data and element count
  kWholeVariant,   // the whole 24-byte VARIANT
};

// What the success record shows after the code's name.
enum class SuccessLog { kXmlOut, kValueOut, kDriverResult, kNameOnly, kControlXml };

}  // namespace

// One driver-backed control code.
struct QSNHALDriverCode {
  // The table key. FindDriverCode compares it with the code byte of the control word, and the
  // first matching row wins, so each code needs one row at most.
  BYTE code;
  LPCWSTR name;
  DWORD word;
  bool handleZero;  // the word takes no driver handle
  bool textIn;      // strXMLIn is the driver's input text
  bool xmlOut;      // the driver writes its text result into strXMLOut
  BufIn bufIn;
  bool valueOut;          // 4 bytes into the data field of pvBufOut
  bool outVariantTyped;   // pvBufOut must be VT_I4 or VT_UI4 (else E_INVALIDARG)
  SuccessLog successLog;
  bool logsFailure;
  bool busyAnswers170;    // a driver error result with LLDERR_IN_USE answers 170
  bool errorToXmlOut;     // on failure strXMLOut receives the driver's error result
};

namespace {

// clang-format off
constexpr QSNHALDriverCode kDriverCodes[] = {
  // code                            name                                 word                           h0     txt    xml    bufIn                 vOut   vTyp   log                        fail   170    err
  {QSNHAL_CC_GET_SCANNERS,           u"QSNHAL_CC_GET_SCANNERS",           LLD_CC_GET_SCANNERS,           true,  false, true,  BufIn::kNone,         false, false, SuccessLog::kXmlOut,       true,  false, false},
  {QSNHAL_CC_STATUS,                 u"QSNHAL_CC_STATUS",                 LLD_CC_STATUS,                 false, false, false, BufIn::kNone,         true,  false, SuccessLog::kValueOut,     true,  false, false},
  {QSNHAL_CC_INFO,                   u"QSNHAL_CC_INFO",                   LLD_CC_INFO,                   false, false, true,  BufIn::kNone,         false, false, SuccessLog::kXmlOut,       true,  false, false},
  {QSNHAL_CC_POLL_SENSOR,            u"QSNHAL_CC_POLL_SENSOR",            LLD_CC_POLL_SENSOR,            false, true,  false, BufIn::kNone,         true,  true,  SuccessLog::kValueOut,     true,  false, true},
  {QSNHAL_CC_GET_SUPPORTED,          u"QSNHAL_CC_GET_SUPPORTED",          LLD_CC_GET_SUPPORTED,          false, false, true,  BufIn::kNone,         false, false, SuccessLog::kXmlOut,       true,  false, false},
  {QSNHAL_CC_GET_CURRENT,            u"QSNHAL_CC_GET_CURRENT",            LLD_CC_GET_CURRENT,            false, false, true,  BufIn::kNone,         false, false, SuccessLog::kXmlOut,       true,  false, false},
  {QSNHAL_CC_SET_CURRENT,            u"QSNHAL_CC_SET_CURRENT",            LLD_CC_SET_CURRENT,            false, true,  true,  BufIn::kNone,         false, false, SuccessLog::kXmlOut,       true,  true,  false},
  {QSNHAL_CC_RESET_SETTINGS,         u"QSNHAL_CC_RESET_SETTINGS",         LLD_CC_RESET_SETTINGS,         false, false, true,  BufIn::kNone,         false, false, SuccessLog::kXmlOut,       true,  false, false},
  {QSNHAL_CC_RESET_HARDWARE,         u"QSNHAL_CC_RESET_SETTINGS",         LLD_CC_RESET_HARDWARE,         false, false, false, BufIn::kNone,         false, false, SuccessLog::kNameOnly,     true,  false, false},
  {QSNHAL_CC_CANCEL_OPERATION,       u"QSNHAL_CC_CANCEL_OPERATION",       LLD_CC_CANCEL_OPERATION,       false, false, false, BufIn::kNone,         false, false, SuccessLog::kNameOnly,     true,  false, false},
  {QSNHAL_CC_GET_FIRMWARE_VERSION,   u"QSNHAL_CC_GET_FIRMWARE_VERSION",   LLD_CC_GET_FIRMWARE_VERSION,   false, false, true,  BufIn::kNone,         false, false, SuccessLog::kXmlOut,       true,  false, false},
  {QSNHAL_CC_WRITE_FIRMWARE,         u"QSNHAL_CC_WRITE_FIRMWARE",         LLD_CC_WRITE_FIRMWARE,         false, true,  true,  BufIn::kByteArray,    false, false, SuccessLog::kXmlOut,       true,  false, false},
  {QSNHAL_CC_CONTROL,                u"QSNHAL_CC_CONTROL",                LLD_CC_EXEC_CONTROL,           false, true,  true,  BufIn::kValue,        false, false, SuccessLog::kControlXml,   false, false, false},
  {QSNHAL_CC_RESET_SCANNER_COUNTER,  u"QSNHAL_CC_RESET_SCANNER_COUNTER",  LLD_CC_RESET_SCANNER_COUNTER,  false, true,  true,  BufIn::kValue,        false, false, SuccessLog::kXmlOut,       true,  false, false},
  {QSNHAL_CC_WRITE_DEFAULT_FIRMWARE, u"QSNHAL_CC_WRITE_FIRMWARE",         LLD_CC_WRITE_DEFAULT_FIRMWARE, false, false, false, BufIn::kNone,         false, false, SuccessLog::kDriverResult, true,  false, false},
  {QSNHAL_CC_START_CALIBRATION,      u"QSNHAL_CC_START_CALIBRATION",      LLD_CC_START_CALIBRATION,      false, false, true,  BufIn::kNone,         false, false, SuccessLog::kXmlOut,       true,  false, false},
  {QSNHAL_CC_GET_CALIBRATION_STATUS, u"QSNHAL_CC_GET_CALIBRATION_STATUS", LLD_CC_GET_CALIBRATION_STATUS, false, false, true,  BufIn::kValue,        true,  false, SuccessLog::kXmlOut,       true,  false, false},
  {QSNHAL_CC_START_CLEANING,         u"QSNHAL_CC_START_CLEANING",         LLD_CC_START_CLEANING,         false, false, true,  BufIn::kNone,         false, false, SuccessLog::kXmlOut,       true,  false, false},
  {QSNHAL_CC_GET_CLEANING_STATUS,    u"QSNHAL_CC_GET_CLEANING_STATUS",    LLD_CC_GET_CLEANING_STATUS,    false, false, true,  BufIn::kValue,        true,  false, SuccessLog::kXmlOut,       true,  false, false},
  {QSNHAL_CC_LCD_SPLASH,             u"QSNHAL_CC_LCD_SPLASH",             LLD_CC_LCD_SPLASH,             false, false, false, BufIn::kNone,         false, false, SuccessLog::kDriverResult, true,  false, false},
  {QSNHAL_CC_SET_LCD_COLORS,         u"QSNHAL_CC_SET_LCD_COLORS",         LLD_CC_SET_LCD_COLORS,         false, false, false, BufIn::kInt64,        false, false, SuccessLog::kDriverResult, true,  false, false},
  {QSNHAL_CC_WRITE_TO_LCD,           u"QSNHAL_CC_WRITE_TO_LCD",           LLD_CC_WRITE_TO_LCD,           false, true,  false, BufIn::kByteArray,    false, false, SuccessLog::kDriverResult, true,  false, false},
  {QSNHAL_CC_POLL_BUTTON,            u"QSNHAL_CC_POLL_BUTTON",            LLD_CC_POLL_BUTTON,            false, true,  false, BufIn::kNone,         true,  true,  SuccessLog::kValueOut,     true,  false, false},
  {QSNHAL_CC_POLL_BUTTONS,           u"QSNHAL_CC_POLL_BUTTONS",           LLD_CC_POLL_BUTTONS,           false, false, true,  BufIn::kValueIfUI4,   false, false, SuccessLog::kXmlOut,       true,  false, false},
  {QSNHAL_CC_SET_PAGE_NUMBER,        u"QSNHAL_CC_SET_PAGE_NUMBER",        LLD_CC_SET_PAGE_NUMBER,        false, false, false, BufIn::kValue,        false, false, SuccessLog::kControlXml,   false, false, false},
  {QSNHAL_CC_RESERVED_38,            u"QSNHAL_CC_RESERVED_38",            LLD_CC_RESERVED_27,            false, true,  false, BufIn::kNone,         false, false, SuccessLog::kControlXml,   false, false, false},
  {QSNHAL_CC_GET_DFD_INFO,           u"QSNHAL_CC_GET_DFD_INFO",           LLD_CC_GET_DFD_INFO,           false, false, true,  BufIn::kValueIfUI4,   false, false, SuccessLog::kXmlOut,       true,  false, false},
  {QSNHAL_CC_SET_TRAY_HEIGHT,        u"QSNHAL_CC_SET_TRAY_HEIGHT",        LLD_CC_SET_TRAY_HEIGHT,        false, true,  true,  BufIn::kWholeVariant, false, false, SuccessLog::kXmlOut,       true,  true,  false},
};
// clang-format on

const QSNHALDriverCode* FindDriverCode(BYTE code) {
  for (const QSNHALDriverCode& entry : kDriverCodes)
    if (entry.code == code) return &entry;
  // No row: raw_Control then goes on to its own switch.
  return nullptr;
}

// Both are Win32 errors wrapped as HRESULTs: 0x80070050 carries error 80 (0x50, file exists) and
// 0x80070002 carries error 2 (file not found).
constexpr HRESULT kAlreadyExists = static_cast<HRESULT>(0x80070050u);
constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070002u);

// A one-dimensional byte array with element size 1 and lower bound 0.
bool IsByteArray(const VARIANT* v) {
  // The type must match exactly, so an array passed by reference (VT_BYREF) is refused. The null
  // test has to come before parray is followed.
  if (v->vt != (VT_ARRAY | VT_UI1) || v->parray == nullptr) return false;
  const SAFEARRAY* a = v->parray;
  // With one dimension and one-byte elements, cElements is also the byte count, which is what lets
  // callers hand pvData and cElements to the driver as a plain buffer.
  return a->cDims == 1 && a->cbElements == 1 && a->rgsabound[0].lLbound == 0;
}

// The text for a log record: the text in double quotes, or NULL.
std::u16string Quoted(LPCWSTR text) { return text ? u"\"" + std::u16string(text) + u"\"" : std::u16string(u"NULL"); }

// Parses a client document; true when it has a root element, which becomes the context.
bool ParseClientDocument(MSXML6StoreSTL& store, LPCWSTR text) {
  // Callers pass strXMLIn straight in, so a null text is turned away before the parser sees it.
  // The context can be set only on a document that has been parsed.
  return text != nullptr && store.ParseXML(text) && store.SetContext(u"/*");
}

// For trace output only: the upper half of a 64-bit pointer is dropped, so 0x00007FF612345678 is
// logged as 0x12345678 and cannot be turned back into a pointer.
DWORD Low32(const void* p) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

HRESULT CQSNHALScannerBase::raw_Control(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn,
                                        VARIANT* pvBufOut) {
  // The trace holder below is given the address of hr. That is why hr is declared first, so that
  // it outlives the holder, and why the exits assign hr instead of returning a bare code.
  HRESULT hr = E_FAIL;
  CFuncTraceHolder trace(Trace(u"CQSNHALScannerBase::raw_Control"));
  if (trace)
    trace->SetReturnHR(&hr,
                       u"lCC = 0x%08X, strXMLIn = \"%s\", strXMLOut = 0x%08X, pvBufIn = 0x%08X, pvBufOut = 0x%08X",
                       static_cast<DWORD>(lCC), strXMLIn ? strXMLIn : u"", Low32(strXMLOut), Low32(pvBufIn),
                       Low32(pvBufOut));

  // All three pointers are required even for codes that use none of them, so the handlers below
  // follow them without testing again. Only strXMLIn may be null.
  if (strXMLOut == nullptr || pvBufIn == nullptr || pvBufOut == nullptr) return hr = E_FAIL;
  const DWORD word = static_cast<DWORD>(lCC);
  if (word & QSNHAL_CW_NOT_STANDARD) return hr = E_NOTIMPL;
  const BYTE code = static_cast<BYTE>(word & QSNHAL_CW_CODE_MASK);
  // The word holds flags in its top byte, a 16-bit value in the middle and the code in the low
  // byte: 0x00000205 is logged as flags 0x00, value 0x0002, code 0x05. Flags and value are only
  // logged here.
  Info(u"STANDARD CONTROL CODE: CC: 0x%02X, Flags: 0x%02X, Value: 0x%04X", static_cast<DWORD>(code),
          (word >> 24) & 0xFF, (word >> 8) & 0xFFFF);
  hr = S_OK;
  // Driver commands and the pass-through get this text, which is not null. The handlers that parse
  // a document get strXMLIn itself, so the buffer handlers can log a missing one as NULL.
  LPCWSTR xmlIn = strXMLIn ? strXMLIn : u"";

  // The table is asked before the switch, so a code that has a row never reaches a case below.
  if (const QSNHALDriverCode* entry = FindDriverCode(code)) {
    hr = RunDriverCode(*entry, xmlIn, strXMLOut, pvBufIn, pvBufOut);
    return hr;
  }

  switch (code) {
    case QSNHAL_CC_OPEN_SCANNER:
      hr = OpenForClient();
      break;
    case QSNHAL_CC_CLOSE_SCANNER:
      hr = CloseForClient();
      break;
    case QSNHAL_CC_ALLOCATE_RBLOCKS:
      hr = AllocateRasterBlocks(strXMLIn, strXMLOut);
      break;
    case QSNHAL_CC_RELEASE_RBLOCKS:
      // Releasing when nothing is allocated succeeds. The pointer must be cleared, because
      // AllocateRasterBlocks releases whatever it still finds there.
      if (m_pRasterBlocks) {
        m_pRasterBlocks->Release();
        m_pRasterBlocks = nullptr;
      }
      hr = S_OK;
      break;
    case QSNHAL_CC_ALLOCATEVBUFF:
      hr = OpenClientBuffer(strXMLIn);
      break;
    case QSNHAL_CC_RELEASEVBUFF:
      hr = CloseClientBuffer(strXMLIn);
      break;
    case QSNHAL_CC_PASS_THROUGH:
      // PassThrough does not test m_hLLD itself, unlike RunDriverCode and OpenForClient, so the
      // test is made here.
      hr = m_hLLD ? PassThrough(xmlIn, strXMLOut, pvBufIn, pvBufOut) : E_FAIL;
      break;
    case QSNHAL_CC_DISABLE_BUTTON_THREAD:
      // ulVal is one member of a union and means a process id only when vt says VT_UI4, so the
      // type is tested before the value is read.
      if (pvBufIn->vt != VT_UI4) {
        Error(u"QSNHAL_CC_DISABLE_BUTTON_THREAD Failed: incorrect type for Process Id");
        hr = E_FAIL;
        break;
      }
      {
        // What gets recorded is the result of CallerProcessId, not simply the number the client
        // gave. The two can differ, so the log shows both.
        const DWORD pid = CallerProcessId(pvBufIn->ulVal);
        Info(u"QSNHAL_CC_DISABLE_BUTTON_THREAD: Process Id %u given, %u recorded", pvBufIn->ulVal, pid);
        if (m_pParent) m_pParent->RegisterClient(this, pid);
      }
      hr = S_OK;
      break;
    case QSNHAL_CC_ENABLE_BUTTON_THREAD:
      // The registration is found by this object alone, so the client gives no process id and
      // pvBufIn is not looked at.
      if (m_pParent) m_pParent->UnregisterClient(this);
      hr = S_OK;
      break;
    case QSNHAL_CC_SET_PROCESS_ID:
      if (pvBufIn->vt != VT_UI4) {
        Error(u"QSNHAL_CC_SET_PROCESS_ID Failed: incorrect type for Process Id");
        hr = E_FAIL;
        break;
      }
      // raw_Read begins its read session under this id, and CloseForClient ends the session under
      // it.
      m_dwClientPID = CallerProcessId(pvBufIn->ulVal);
      // This is the session attached to the physical console at this moment; it is not looked up
      // from the process id just recorded.
      m_dwClientSession = WTSGetActiveConsoleSessionId();
      Info(u"QSNHAL_CC_SET_PROCESS_ID: Process Id %u given, %u recorded", pvBufIn->ulVal, m_dwClientPID);
      hr = S_OK;
      break;
    case QSNHAL_CC_EXTRACT_HELP:
      // ExtractHelp returns nothing, so the client gets S_OK even when the paths are missing, the
      // helper library is not there or the client's rights could not be taken on.
      ExtractHelp(strXMLIn);
      hr = S_OK;
      break;
    default:
      // Codes 1, 2 and 41 to 255 do nothing.
      hr = S_OK;
      break;
  }
  return hr;
}

// Turns one table row into one CallLLD: the row decides which buffers are passed and which types
// are demanded, and how the result is logged and answered. Type errors return before the driver is
// called, so a refused request has no effect on the device.
HRESULT CQSNHALScannerBase::RunDriverCode(const QSNHALDriverCode& entry, LPCWSTR xmlIn, BSTR* strXMLOut,
                                          VARIANT* pvBufIn, VARIANT* pvBufOut) {
  if (m_hLLD == nullptr) return E_FAIL;

  void* bufIn = nullptr;
  ULONGLONG bufInSize = 0;
  // Except for kNone, the pointers lead into the client's own VARIANT or array. Nothing is copied,
  // so the driver works on the client's data for the length of the call.
  switch (entry.bufIn) {
    case BufIn::kNone:
      break;
    case BufIn::kValue:
      if (pvBufIn->vt != VT_UI4) return E_FAIL;
      bufIn = &pvBufIn->ulVal;
      bufInSize = 4;
      break;
    case BufIn::kValueIfUI4:
      if (pvBufIn->vt == VT_UI4) {
        bufIn = &pvBufIn->ulVal;
        bufInSize = 4;
      }
      break;
    case BufIn::kInt64:
      if (pvBufIn->vt != VT_I8) return E_FAIL;
      bufIn = &pvBufIn->llVal;
      bufInSize = 8;
      break;
    case BufIn::kByteArray:
      if (!IsByteArray(pvBufIn)) return E_FAIL;
      // An empty array passes IsByteArray as well; the driver then gets size 0.
      bufIn = pvBufIn->parray->pvData;
      bufInSize = pvBufIn->parray->rgsabound[0].cElements;
      break;
    case BufIn::kWholeVariant:
      // No type is tested here, and the driver sees the VARIANT as it lies in memory, including
      // any pointer it holds.
      bufIn = pvBufIn;
      bufInSize = sizeof(VARIANT);
      break;
  }
  // Tested before the call, so that no command runs whose answer the client could not take. VT_I4
  // and VT_UI4 share the same four bytes of the union, so writing through ulVal serves both.
  if (entry.outVariantTyped && pvBufOut->vt != VT_I4 && pvBufOut->vt != VT_UI4) return E_INVALIDARG;

  // Status of an object that never opened the device: nothing to ask.
  if (entry.code == QSNHAL_CC_STATUS && !m_bScannerOpened) {
    // The value is zeroed as well, so a client that ignores the failure does not read an old
    // status.
    pvBufOut->ulVal = 0;
    Error(u"QSNHAL_CC_STATUS: Scanner is not opened");
    return E_FAIL;
  }

  void* bufOut = nullptr;
  ULONGLONG bufOutSize = 0;
  ULONGLONG* bufOutSizePtr = nullptr;
  // Only the data field is offered to the driver; vt stays as the client set it. Rows without a
  // value pass null for both the buffer and its size.
  if (entry.valueOut) {
    bufOut = &pvBufOut->ulVal;
    bufOutSize = 4;
    bufOutSizePtr = &bufOutSize;
  }

  // Receives the driver's result text on success too: rows with kDriverResult log it after a call
  // that worked.
  std::u16string error;
  const BOOL ok = CallLLD(entry.handleZero ? nullptr : m_pvDevHandle, entry.word, entry.textIn ? xmlIn : nullptr,
                          entry.xmlOut ? strXMLOut : nullptr, bufIn, bufInSize, bufOut, bufOutSizePtr, &error);
  // Only exactly 1 counts as success; any other value, even another nonzero one, takes the failure
  // path below.
  if (ok == 1) {
    switch (entry.successLog) {
      case SuccessLog::kXmlOut:
        Info(u"%s: \"%s\"", entry.name, *strXMLOut ? *strXMLOut : u"");
        break;
      case SuccessLog::kValueOut:
        Info(u"%s: \"%u\"", entry.name, pvBufOut->ulVal);
        break;
      case SuccessLog::kDriverResult:
        Info(u"%s: \"%s\"", entry.name, error.c_str());
        break;
      case SuccessLog::kNameOnly:
        Info(u"%s", entry.name);
        break;
      case SuccessLog::kControlXml:
        Info(u"QSNHAL_CC_CONTROL: \"%s\"", *strXMLOut ? *strXMLOut : u"");
        break;
    }
    // The reset has just changed the scanner's counters, so the service's usage counters are
    // brought up to date at once, as ReadFromLLD does after a job.
    if (entry.code == QSNHAL_CC_RESET_SCANNER_COUNTER) UpdateUsageCounters(m_pvDevHandle);
    return S_OK;
  }

  if (entry.logsFailure) Error(u"%s Failed: %s", entry.name, Quoted(error.empty() ? nullptr : error.c_str()).c_str());
  if (entry.errorToXmlOut && !error.empty()) {
    // The pointer is about to be overwritten, so the old string is freed first. SysFreeString
    // accepts null, but the client must not pass an uninitialized pointer.
    SysFreeString(*strXMLOut);
    *strXMLOut = SysAllocString(error.c_str());
  }
  // Only rows with busyAnswers170 set tell the client that the scanner is in use. For other rows
  // the same driver error is answered with the general failure code.
  if (entry.busyAnswers170 && !error.empty() && ErrorCodeOf(error) == LLDERR_IN_USE) return QSNHAL_SCANNER_BUSY;
  return QSNHAL_DRIVER_FAILED;
}

HRESULT CQSNHALScannerBase::OpenForClient() {
  if (m_hLLD == nullptr) return E_FAIL;
  // This comes before the test for an open handle, so even an object that already has the device
  // open is told busy while a read session is active.
  if (IsReadSessionActive()) return QSNHAL_SCANNER_BUSY;
  // The handle the object holds stays its one handle: a second open would leave the first unclosed.
  if (m_bScannerOpened && m_pvDevHandle != nullptr) return S_OK;

  Info(u"Attempting to connect to scanner: %s", m_strSymbolicName.c_str());
  ScannerProcessState& process = TheScannerProcessState();
  // The lock belongs to the shared process state and not to this object, so opens by different
  // scanner objects go to the driver one at a time. It is held just for the open command.
  EnterCriticalSection(&process.connectLock);
  ScopedCriticalSection connect(&process.connectLock);
  // There is no device handle yet, so the command goes out with a null one and the symbolic name
  // as its text. The new handle comes back through the output buffer, whose size is that of one
  // pointer.
  void* handle = nullptr;
  ULONGLONG size = sizeof(handle);
  std::u16string error;
  const BOOL ok = CallLLD(nullptr, LLD_CC_OPEN, m_strSymbolicName.c_str(), nullptr, nullptr, 0, &handle, &size, &error);
  connect.Leave();
  // Handle and flag are set together, and a failed open clears both whatever the driver wrote. The
  // early exit above relies on the two agreeing.
  m_pvDevHandle = ok == 1 ? handle : nullptr;
  m_bScannerOpened = ok == 1 ? 1 : 0;
  if (ok == 1) return S_OK;
  Error(u"Failed connecting to scanner: %s", m_strSymbolicName.c_str());
  return (!error.empty() && ErrorCodeOf(error) == LLDERR_IN_USE) ? QSNHAL_SCANNER_BUSY : E_FAIL;
}

// Unlocks first and closes second, because the unlock command still needs the handle that closing
// gives up. With nothing locked or open it returns S_OK. A failed unlock is only logged; a failed
// close makes the result E_FAIL.
HRESULT CQSNHALScannerBase::CloseForClient() {
  HRESULT hr = S_OK;
  if (m_bLocked) {
    // Cleared before the driver is asked, so the object counts as unlocked even if the command
    // fails, and raw_Read refuses to run from here on.
    m_bLocked = 0;
    EndReadSessionOf(m_dwClientPID);
    Info(u"Attempting to close the scanner: %s", m_strSymbolicName.c_str());
    if (CallLLD(m_pvDevHandle, LLD_CC_UNLOCK_SCANNER, nullptr, nullptr, nullptr, 0, nullptr, nullptr) != 1)
      Error(u"Failed to unlock scanner");
  }
  if (m_bScannerOpened) {
    m_bScannerOpened = 0;
    Info(u"Attempting to close the scanner: %s", m_strSymbolicName.c_str());
    // Held over both the close command and the clearing of the handle, so code that takes the same
    // section finds the handle either still there or gone, not in between.
    EnterCriticalSection(&m_csScanner);
    ScopedCriticalSection hold(&m_csScanner);
    if (CallLLD(m_pvDevHandle, LLD_CC_CLOSE, nullptr, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
      hr = E_FAIL;
      Error(u"Failed to disconnect scanner");
    }
    // Given up even when the close failed, so a later open asks the driver for a new handle
    // instead of reusing this one.
    m_pvDevHandle = nullptr;
  }
  return hr;
}

// Replaces any earlier raster blocks, allocates new ones by the client's sizes and answers with
// the name of their buffer. The object is created before the request is parsed, so after a bad
// document m_pRasterBlocks still holds a new object, released by the release code or the next
// allocation.
HRESULT CQSNHALScannerBase::AllocateRasterBlocks(LPCWSTR xmlIn, BSTR* strXMLOut) {
  if (m_pRasterBlocks) {
    m_pRasterBlocks->Release();
    m_pRasterBlocks = nullptr;
  }
  HRESULT hr = CoCreateInstance(outside::CLSID_RasterBlocks, nullptr, CLSCTX_ALL, outside::IID_IRasterBlocks,
                                reinterpret_cast<void**>(&m_pRasterBlocks));
  if (FAILED(hr)) {
    m_pRasterBlocks = nullptr;
    return hr;
  }
  MSXML6StoreSTL request;
  if (!ParseClientDocument(request, xmlIn)) {
    Error(u"QSNHAL_CC_ALLOCATE_RBLOCKS problem with strXMLIn");
    return E_INVALIDARG;
  }
  const LONG memSize = request.GetInt(u"/Allocate/MemSize", -1);
  const LONG blockSize = request.GetInt(u"/Allocate/BlockSize", -1);
  // -1 marks a missing size, and a block size of 0 would divide by zero below. Such a request
  // returns S_OK with nothing allocated and strXMLOut left as it was.
  if (memSize == -1 || blockSize == -1 || blockSize == 0) return S_OK;

  // The division rounds down: a MemSize of 1000000 with a BlockSize of 65536 asks for 15 blocks,
  // 983040 bytes in all. A MemSize below one block asks for 0 blocks.
  hr = m_pRasterBlocks->Allocate(blockSize, memSize / blockSize);
  if (FAILED(hr)) return hr;
  ComPtr<IUnknown> buffer;
  HRESULT bufferHr = m_pRasterBlocks->GetBuffer(buffer.ReleaseAndGetAddressOf());
  if (FAILED(bufferHr)) return bufferHr;
  ComPtr<outside::IBufferName> named;
  if (!buffer || FAILED(buffer.As(&named)) || !named) {
    const DWORD error = GetLastError();
    Error(u"QSNHAL_CC_ALLOCATE_RBLOCKS failed to extract VBuffer name");
    // Without an error code E_FAIL is needed, since HRESULT_FROM_WIN32(0) is S_OK and would report
    // success.
    return error != 0 ? HRESULT_FROM_WIN32(error) : E_FAIL;
  }
  BStr name;
  HRESULT nameHr = named->GetName(name.Out());
  if (FAILED(nameHr)) return nameHr;
  const std::u16string answer = u"<Buffer><Name>" + name.Str() + u"</Name></Buffer>";
  SysFreeString(*strXMLOut);
  *strXMLOut = SysAllocString(answer.c_str());
  return hr;
}

// Opens a mapping the client has already made and keeps its handle under its name. ReqSize must be
// present in the document, but its value is not used, because an existing mapping has its own
// size.
HRESULT CQSNHALScannerBase::OpenClientBuffer(BSTR strXMLIn) {
  HRESULT hr = E_INVALIDARG;
  MSXML6StoreSTL request;
  std::u16string name;
  if (ParseClientDocument(request, strXMLIn) && request.GetString(u"/Parameters/MMFName", name) &&
      request.GetInt(u"/Parameters/ReqSize", -1) != -1) {
    // One handle is kept per name; storing a second one under the same name would overwrite the
    // first and leave it unclosed.
    if (m_mapMMFiles.count(name)) {
      hr = kAlreadyExists;
      Error(u"QSNHAL_CC_ALLOCATEVBUFF VBuffer already exists: %s", Quoted(name.c_str()).c_str());
    } else {
      // Opened with the client's rights: the service must not write into a buffer its caller may
      // not open (a direct call in this process acts as itself).
      HANDLE mapping = nullptr;
      // Stays in force when the client's rights cannot be taken on and nothing is opened; the
      // client then gets 0x80070005.
      DWORD error = ERROR_ACCESS_DENIED;
      {
        ClientImpersonation asClient;
        // RPC_E_CALL_COMPLETE means that no COM call is being served on this thread, which is the
        // direct call within the process.
        if (SUCCEEDED(asClient.Result()) || asClient.Result() == RPC_E_CALL_COMPLETE) {
          mapping = OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, name.c_str());
          // Read inside the block, because ending the impersonation makes system calls of its own
          // that could replace the error code.
          error = GetLastError();
        }
      }
      if (mapping != nullptr) {
        // The map owns the handle from here on; CloseClientBuffer takes it out and closes it.
        m_mapMMFiles[name] = mapping;
        hr = S_OK;
      } else {
        hr = error != 0 ? HRESULT_FROM_WIN32(error) : E_OUTOFMEMORY;
        Error(u"QSNHAL_CC_ALLOCATEVBUFF Failed to create VBuffer: %s, Result=0x%08X", Quoted(name.c_str()).c_str(),
                 static_cast<DWORD>(hr));
      }
    }
  }
  if (hr == E_INVALIDARG) Error(u"QSNHAL_CC_ALLOCATEVBUFF Unable to parse XMLIn: %s", Quoted(strXMLIn).c_str());
  return hr;
}

// The counterpart of OpenClientBuffer. It needs only MMFName, spelled as it was when opened, and
// finds only buffers opened through this same object.
HRESULT CQSNHALScannerBase::CloseClientBuffer(BSTR strXMLIn) {
  MSXML6StoreSTL request;
  std::u16string name;
  if (!ParseClientDocument(request, strXMLIn) || !request.GetString(u"/Parameters/MMFName", name)) {
    Error(u"QSNHAL_CC_RELEASEVBUFF Unable to parse XMLIn: %s", Quoted(strXMLIn).c_str());
    return E_INVALIDARG;
  }
  auto it = m_mapMMFiles.find(name);
  if (it == m_mapMMFiles.end()) {
    Error(u"QSNHAL_CC_RELEASEVBUFF VBuffer not found: %s", Quoted(name.c_str()).c_str());
    return kNotFound;
  }
  // Copied out first, because erasing the entry makes the iterator invalid.
  HANDLE mapping = it->second;
  m_mapMMFiles.erase(it);
  if (mapping == nullptr)
    Warn(u"QSNHAL_CC_RELEASEVBUFF NULL VBuffer found: %s", Quoted(name.c_str()).c_str());
  else
    CloseHandle(mapping);
  return S_OK;
}

// Sends the client's bytes to the driver as they are. The text must start with three hex numbers,
// of which the first and third are used: "0x00000001 0x00000000 0x00000200 " asks for an output
// array of 512 bytes. The whole text is also passed on to the driver.
HRESULT CQSNHALScannerBase::PassThrough(LPCWSTR xmlIn, BSTR* strXMLOut, VARIANT* pvBufIn, VARIANT* pvBufOut) {
  if (!IsByteArray(pvBufIn)) return E_FAIL;
  DWORD flag = 0, unused = 0, outSize = 0;
  if (swscanf(xmlIn, u"0x%08X 0x%08X 0x%08X ", &flag, &unused, &outSize) < 3) return QSNHAL_DRIVER_FAILED;

  // Stays null unless the flag is 1; the driver then gets no output buffer and size 0, and
  // pvBufOut is not touched.
  SAFEARRAY* out = nullptr;
  if (flag == 1) {
    // The size comes from the client: an array larger than a reply can carry back is refused as
    // an allocation that failed, before any memory is committed for it.
    if (outSize > kMaxPassThroughOutput) return E_OUTOFMEMORY;
    // Descriptor and data are allocated separately, so that element size and count can be filled
    // in before SafeArrayAllocData works out how much memory to take.
    if (FAILED(SafeArrayAllocDescriptor(1, &out))) return E_OUTOFMEMORY;
    out->cbElements = 1;
    out->fFeatures = FADF_FIXEDSIZE;
    out->rgsabound[0].cElements = outSize;
    out->rgsabound[0].lLbound = 0;
    if (FAILED(SafeArrayAllocData(out))) {
      // The data was not allocated, so only the descriptor is there to be freed.
      SafeArrayDestroyDescriptor(out);
      return E_OUTOFMEMORY;
    }
    // Frees what the client had in the variant before it is overwritten. From here on pvBufOut
    // owns the array, which is why the failure exit below does not destroy it.
    VariantClear(pvBufOut);
    pvBufOut->vt = VT_ARRAY | VT_UI1;
    pvBufOut->parray = out;
  }
  ULONGLONG size = out ? outSize : 0;
  std::u16string error;
  const BOOL ok = CallLLD(m_pvDevHandle, LLD_CC_PASS_THROUGH, xmlIn, strXMLOut, pvBufIn->parray->pvData,
                          pvBufIn->parray->rgsabound[0].cElements, out ? out->pvData : nullptr, &size, &error);
  if (ok != 1) {
    Error(u"QSNHAL_CC_PASS_THROUGH Failed: %s", Quoted(error.empty() ? nullptr : error.c_str()).c_str());
    return QSNHAL_DRIVER_FAILED;
  }
  // The driver has put the delivered length into size, so the client sees that count: with room
  // for 512 bytes and 36 delivered, the array reports 36 elements.
  if (out) out->rgsabound[0].cElements = static_cast<ULONG>(size);
  Info(u"QSNHAL_CC_PASS_THROUGH: \"%s\"", error.c_str());
  return S_OK;
}

// Runs the helper library's export on the client's two paths. Each failure just ends the method,
// and only refused client rights leave a log record.
void CQSNHALScannerBase::ExtractHelp(LPCWSTR xmlIn) {
  MSXML6StoreSTL request;
  std::u16string source, destination;
  if (!ParseClientDocument(request, xmlIn) || !request.GetString(u"/Parameters/Src", source) ||
      !request.GetString(u"/Parameters/Dst", destination))
    return;
  std::u16string folder;
  if (!GetCommonFilesFolder(folder)) return;
  // Loaded before the client's rights are taken on, so the service's own rights and the common
  // files folder decide which library runs. It is declared before asClient and so outlives the
  // impersonation.
  Library helper((folder + outside::kHelpExtractorLibrary).c_str());
  if (!helper) return;
  auto extract = reinterpret_cast<outside::ExtractHelpProc>(GetProcAddress(helper.Get(), outside::kExtractHelpExport));
  if (!extract) return;
  // The paths come from the client: they are read and written with the client's rights, not the
  // service's (a direct call in this process acts as itself).
  ClientImpersonation asClient;
  if (FAILED(asClient.Result()) && asClient.Result() != RPC_E_CALL_COMPLETE) {
    // Looked up only to name the process in the log record.
    CallerIdentity caller;
    GetCallerIdentity(&caller);
    Warn(u"QSNHAL_CC_EXTRACT_HELP not run for process %u: the caller's rights cannot be taken on",
            caller.processId);
    return;
  }
  (void)extract(source.c_str(), destination.c_str());
}
