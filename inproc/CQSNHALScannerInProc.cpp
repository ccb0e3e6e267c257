// The adapter's forwarding rules: the scanner list, the open code that creates the service object,
// lock, unlock, read and the panel library's path.
#include "CQSNHALScannerInProc.h"

#include <cstdint>
#include <memory>
#include <new>

#include "common/FormatC.h"
#include "common/FuncTraceHolder.h"
#include "common/LogInterfacePtr.h"
#include "common/MSXML6StoreSTL.h"
#include "platform/guid.h"
#include "platform/loader.h"
#include "platform/thread.h"
#include "tt35sdk/QSNHALCodes.h"

using namespace platform;

namespace {

// Counts UTF-16 units including the terminator. GetModuleFileNameW returns the full buffer size
// when it has to cut a path, so raw_DLLPath accepts at most 1023 units.
constexpr DWORD kMaxModulePath = 1024;

// For log lines only: the formats print pointers with a 32-bit 0x%08X, so a 64-bit address is cut
// to its lower half and must not be turned back into a pointer.
DWORD Low32(const void* p) { return static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(p)); }

std::u16string Quoted(const std::u16string& text) { return u"\"" + text + u"\""; }

}  // namespace

CQSNHALScannerInProc::CQSNHALScannerInProc() : CLogClient(u"CQSNHALScannerInProc Interface") {
  SetLogObject2(GetProcessLogObjectPtr());
  CFuncTraceHolder trace(NewFuncTrace(u"ctor<ScannerIP>"));
  InitializeCriticalSection(&m_csInProc);
}

CQSNHALScannerInProc::~CQSNHALScannerInProc() {
  Info(u"~ctor(ScannerIP)");
  // Gives back the reference CoCreateInstance handed to OpenHALService; the pointer is still null
  // if no open got that far.
  if (m_pHALService) m_pHALService->Release();
  m_pHALService = nullptr;
  DeleteCriticalSection(&m_csInProc);
  if (m_pMetaBuffer) m_pMetaBuffer->Release();
  m_pMetaBuffer = nullptr;
  if (m_pProgress) m_pProgress->Release();
  m_pProgress = nullptr;
}

outside::IQSNMemMgr* CQSNHALScannerInProc::GetMemMgr() { return nullptr; }

// Writes one entry per slot, numbered 0 to 9, whether or not the slot holds a class id. The braces
// are added here, so m_strHALCLSID holds the bare id text.
std::u16string CQSNHALScannerInProc::BuildHALIDList() const {
  const std::u16string blanks(31, u' ');
  std::u16string list = u"<HALIDList ScannerModel=\"" + m_strModel + u"\">";
  for (int n = 0; n < kHALCLSIDCount; ++n) {
    list += blanks;
    list += u"<HALGUID ID=\"" + FormatStringC(u"%d", n) + u"\">{" + m_strHALCLSID[n] + u"}</HALGUID>";
  }
  list += blanks;
  list += u"</HALIDList>";
  return list;
}

// Routes by control word: the scanner list is answered here, the open code goes to OpenHALService,
// and what remains goes to the service object. Each return also assigns hr, because the trace was
// given its address; hr is declared before the trace so that it outlives it.
HRESULT CQSNHALScannerInProc::raw_Control(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn,
                                          VARIANT* pvBufOut) {
  HRESULT hr = E_FAIL;
  CFuncTraceHolder trace(NewFuncTrace(u"raw_Control"));
  if (trace)
    trace->SetReturnHR(&hr, u"lCC = 0x%08X, strXMLIn = \"%s\", strXMLOut = 0x%08X, pvBufIn = 0x%08X, pvBufOut = 0x%08X",
                       static_cast<DWORD>(lCC), strXMLIn ? strXMLIn : u"", Low32(strXMLOut), Low32(pvBufIn),
                       Low32(pvBufOut));

  // All three are required even for codes that use none of them, which is why SendHALControl
  // passes empty variants. strXMLIn may be null.
  if (pvBufIn == nullptr || pvBufOut == nullptr || strXMLOut == nullptr) {
    Error(u"NULL argument error");
    return hr = E_FAIL;
  }
  const DWORD word = static_cast<DWORD>(lCC);
  if ((word & QSNHAL_CW_NOT_STANDARD) == 0) {
    const BYTE code = static_cast<BYTE>(word & QSNHAL_CW_CODE_MASK);
    // Flags are the top 8 bits and Value the 16 bits below them: 0x00123400 logs Flags 0x00 and
    // Value 0x1234. The split is only for the log; Forward gets the whole word.
    Info(u"STANDARD CONTROL CODE: CC = 0x%02X, Flags = 0x%02X, Value = 0x%04X", static_cast<DWORD>(code),
            (word >> 24) & 0xFF, (word >> 8) & 0xFFFF);
    if (code == QSNHAL_CC_GET_SCANNERS) {
      // Needs no service object, so a client can fetch the list before it opens a scanner. The
      // caller owns the returned string.
      BSTR list = SysAllocString(BuildHALIDList().c_str());
      if (list == nullptr) return hr = E_OUTOFMEMORY;
      *strXMLOut = list;
      return hr = S_OK;
    }
    if (code == QSNHAL_CC_OPEN_SCANNER) return hr = OpenHALService(strXMLIn, strXMLOut, pvBufIn, pvBufOut);
    if (m_pHALService == nullptr) return hr = E_NOTIMPL;
    return hr = Forward(lCC, strXMLIn, strXMLOut, pvBufIn, pvBufOut);
  }
  // Tested before the service pointer, so a reserved word gets E_NOTIMPL whether or not a scanner
  // is open.
  if (word & QSNHAL_CW_RESERVED) return hr = E_NOTIMPL;
  if (m_pHALService == nullptr) {
    Error(u"No HAL Service opened");
    return hr = E_FAIL;
  }
  return hr = Forward(lCC, strXMLIn, strXMLOut, pvBufIn, pvBufOut);
}

// Requires m_pHALService to be set; the callers check or create it first. A failure is logged and
// its code returned unchanged.
HRESULT CQSNHALScannerInProc::Forward(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn,
                                      VARIANT* pvBufOut) {
  HRESULT hr = m_pHALService->Control(lCC, strXMLIn, strXMLOut, pvBufIn, pvBufOut);
  if (FAILED(hr))
    Error(u"CQSNHALScannerInProc::raw_Control HAL Service threw exception 0x%08X on Control",
             static_cast<DWORD>(hr));
  return hr;
}

// Takes the class id from the text of the XML root, creates the service object if there is none
// yet, registers this process with it, and then passes the open request on. A failure at one step
// returns before the next.
HRESULT CQSNHALScannerInProc::OpenHALService(BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn,
                                             VARIANT* pvBufOut) {
  std::unique_ptr<MSXML6StoreSTL> store(new (std::nothrow) MSXML6StoreSTL());
  if (!store) {
    Error(u"Couldn't create an IXMLObj");
    return E_FAIL;
  }
  std::u16string classText;
  if (strXMLIn == nullptr || !store->ParseXML(strXMLIn) || !store->SetContext(u"/*") ||
      !store->GetString(u"/*", classText)) {
    Error(u"Couldn't seek to XML root");
    return E_FAIL;
  }
  CLSID parsed{};
  if (FAILED(CLSIDFromString(classText.c_str(), &parsed))) {
    Error(u"Couldn't parse a CLSID from XML");
    return E_FAIL;
  }
  m_clsidHAL = parsed;

  if (m_pHALService == nullptr) {
    IQSNHAL* service = nullptr;
    // The object lives in another process, so the service has to be told this process's id;
    // RegisterProcess does that below.
    HRESULT hr = CoCreateInstance(m_clsidHAL, nullptr, CLSCTX_LOCAL_SERVER, IID_IQSNHAL,
                                  reinterpret_cast<void**>(&service));
    if (FAILED(hr) || service == nullptr) {
      Error(u"Couldn't CoCreate a %s", Quoted(classText).c_str());
      // A success code with a null pointer becomes E_UNEXPECTED, so the caller never takes it for
      // an open service.
      return FAILED(hr) ? hr : E_UNEXPECTED;
    }
    // Stored before registration: if that is refused, the next open code keeps this object and
    // only repeats the registration.
    m_pHALService = service;
  }
  // Sent again after a refused registration: the service only records the id and the session, and
  // without them every lock of this process is refused.
  if (!m_bRegistered) {
    HRESULT hr = RegisterProcess();
    // Stricter than FAILED: another success code such as S_FALSE also counts as refused and leaves
    // m_bRegistered false.
    if (hr != S_OK) {
      Error(u"Couldn't CoCreate a %s", Quoted(classText).c_str());
      return hr;
    }
    m_bRegistered = true;
  }
  Info(u"HAL Service Opened - %s", Quoted(classText).c_str());
  // Sends the plain open code, not the caller's control word, so flags and value bits set there do
  // not reach the service.
  return Forward(QSNHAL_CC_OPEN_SCANNER, strXMLIn, strXMLOut, pvBufIn, pvBufOut);
}

HRESULT CQSNHALScannerInProc::RegisterProcess() {
  Variant processId = Variant::FromUI4(GetCurrentProcessId());
  Variant none;
  BSTR text = nullptr;
  HRESULT hr = m_pHALService->Control(QSNHAL_CC_SET_PROCESS_ID, nullptr, &text, &processId, &none);
  // Freed whatever the result; SysFreeString accepts null.
  SysFreeString(text);
  return hr;
}

HRESULT CQSNHALScannerInProc::raw_LockScanner(LONG lPID, LONG* lpStatus, DWORD dwTimeout) {
  HRESULT hr = S_OK;
  Info(u"LockScanner Entered");
  Info(u"LockScanner Params: PID = 0x%08X, DWORD dwTimeout = %d", static_cast<DWORD>(lPID),
          static_cast<int>(dwTimeout));
  if (lPID == 0 || lpStatus == nullptr) {
    hr = E_INVALIDARG;
  } else if (m_pHALService == nullptr) {
    hr = E_NOTIMPL;
  } else {
    // Held across the service call, so lock and unlock calls from several threads reach the
    // service one at a time.
    CriticalSectionLock lock(m_csInProc);
    *lpStatus = 0;
    m_bLocked = 1;
    hr = m_pHALService->LockScanner(lPID, lpStatus, dwTimeout);
    if (FAILED(hr))
      Error(u"CQSNHALScannerInProc::raw_LockScanner HAL Service threw exception 0x%08X on LockScanner",
               static_cast<DWORD>(hr));
  }
  // The invalid-argument path also ends here, so lpStatus may be null.
  Info(u"LockScanner Exit. [0x%08X]", static_cast<DWORD>(lpStatus ? *lpStatus : 0));
  return hr;
}

HRESULT CQSNHALScannerInProc::raw_UnlockScanner(LONG* lpStatus) {
  HRESULT hr = S_OK;
  Info(u"UnlockScanner Entered");
  if (lpStatus == nullptr) {
    hr = E_INVALIDARG;
  } else if (!m_bLocked) {
    hr = E_FAIL;
  } else if (m_pHALService == nullptr) {
    hr = E_NOTIMPL;
  } else {
    CriticalSectionLock lock(m_csInProc);
    *lpStatus = 0;
    // m_bLocked is cleared only on success; after a failure the scanner still counts as locked and
    // the unlock can be tried again.
    hr = m_pHALService->UnlockScanner(lpStatus);
    if (FAILED(hr))
      Error(u"CQSNHALScannerInProc::raw_UnlockScanner HAL Service threw exception 0x%08X on UnlockScanner",
               static_cast<DWORD>(hr));
    else
      m_bLocked = 0;
  }
  Info(u"UnlockScanner Exit. [0x%08X]", static_cast<DWORD>(lpStatus ? *lpStatus : 0));
  return hr;
}

HRESULT CQSNHALScannerInProc::raw_Read(BSTR strMMRasterName, BSTR strMMMetaData, LONG lSessionBoundary) {
  HRESULT hr = S_OK;
  CFuncTraceHolder trace(NewFuncTrace(u"raw_Read"));
  if (trace)
    trace->SetReturnHR(&hr, u"strMMRasterName = %s, strMMMetaData = %s, lSessionBoundary = 0x%08X",
                       strMMRasterName ? strMMRasterName : u"NULL", strMMMetaData ? strMMMetaData : u"NULL",
                       static_cast<DWORD>(lSessionBoundary));
  // Checked first, so a read without a lock gets this code even when the session level is wrong
  // too.
  if (!m_bLocked) return hr = QSNHAL_E_NOT_LOCKED;
  if (lSessionBoundary < QSNHAL_SESSION_IMAGE || lSessionBoundary > QSNHAL_SESSION_JOB)
    return hr = QSNHAL_E_BAD_SESSION_LEVEL;
  if (m_pHALService == nullptr) return hr = E_UNEXPECTED;
  hr = m_pHALService->Read(strMMRasterName, strMMMetaData, lSessionBoundary);
  if (FAILED(hr))
    Error(u"CQSNHALScannerInProc::raw_Read HAL Service threw exception 0x%08X on Read", static_cast<DWORD>(hr));
  return hr;
}

HRESULT CQSNHALScannerInProc::SendHALControl(LONG lControlCode, LPCWSTR strXMLIn) {
  HRESULT hr = S_OK;
  BSTR out = nullptr;
  Variant bufIn;
  Variant bufOut;
  CFuncTraceHolder trace(NewFuncTrace(u"SendHALControl"));
  if (trace)
    trace->SetReturnHR(&hr,
                       u"lControlCode = [0x%08X], strXMLIn=%s, pstrXMLOut=[0x%08X], pvBufIn=[0x%08X], pvBufOut=[0x%08X]",
                       static_cast<DWORD>(lControlCode), strXMLIn ? strXMLIn : u"NULL", Low32(&out), Low32(&bufIn),
                       Low32(&bufOut));
  BStr text;
  if (strXMLIn != nullptr) {
    text = BStr(strXMLIn);
    // A null input skips this block and stays null; a null copy of real text means the allocation
    // failed.
    if (text.IsNull()) return hr = E_OUTOFMEMORY;
  }
  try {
    hr = raw_Control(lControlCode, text, &out, &bufIn, &bufOut);
  } catch (const ComError& error) {
    hr = error.Error();
    Error(u"SendHALControl Exception caught. Error = 0x%08X, Description: %s", static_cast<DWORD>(hr),
             error.Description().c_str());
  }
  if (trace) trace->LogParams(u"*pstrXMLOut=[0x%08X]", Low32(out));
  // This method has no way to return text, so output from raw_Control is logged and freed here.
  if (out != nullptr) {
    Warn(u"SendHALControl losing orphaned XML output: %s", out);
    SysFreeString(out);
  }
  return hr;
}

HRESULT CQSNHALScannerInProc::raw_DLLPath(BSTR* strDLLPath) {
  HRESULT hr = S_OK;
  CFuncTraceHolder trace(NewFuncTrace(u"raw_DLLPath"));
  if (trace) trace->SetReturnHR(&hr, u"strDLLPath = 0x%08X", Low32(strDLLPath));
  if (strDLLPath == nullptr) return hr = E_FAIL;
  // GetModuleHandleW adds no reference, so there is nothing to free.
  HMODULE module = GetModuleHandleW(m_strModuleName.c_str());
  char16_t path[kMaxModulePath] = {};
  DWORD length = module ? GetModuleFileNameW(module, path, kMaxModulePath) : 0;
  if (length == 0 || length >= kMaxModulePath) return hr;
  std::u16string folder(path, length);
  std::size_t slash = folder.rfind(u'\\');
  // Keeps the folder with its backslash: for C:\App\mod.dll the last one is at 6, and erasing from
  // 7 leaves C:\App\. Without a backslash everything goes and the answer is the bare panel name.
  folder.erase(slash == std::u16string::npos ? 0 : slash + 1);
  BSTR answer = SysAllocString((folder + m_strPanelName).c_str());
  if (answer == nullptr) return hr = E_OUTOFMEMORY;
  *strDLLPath = answer;
  return hr;
}
