// Construction, destruction, the driver binding and the driver lock of the scanner object.
#include "CQSNHALScannerBase.h"

#include "CallerProcess.h"
#include "ScannerProcessState.h"
#include "common/FuncTraceHolder.h"
#include "common/MakerFolders.h"
#include "common/ScopedCriticalSection.h"
#include "platform/files.h"
#include "platform/system.h"
#include "tt35ld/DriverErrorCodes.h"
#include "tt35ld/LLD_CC.h"

using namespace platform;

namespace {

constexpr char16_t kFeatureName[] = u"CQSNHALScannerBase Interface";

// A pointer as the 32-bit value the trace texts print.
DWORD Low32(const void* p) { return static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(p)); }

}  // namespace

// Construction completes even when the driver cannot be loaded. The failure is only logged, and
// the null Control pointer then makes later driver calls fail, so users of the object test that
// pointer or IsLLDLoaded.
CQSNHALScannerBase::CQSNHALScannerBase(IHALScannerParent* parent, const std::u16string& symbolicName,
                                       const std::u16string& lldName, const std::u16string& fwUpdater,
                                       bool keepOpen)
    : CLogClient(kFeatureName),
      m_pParent(parent),
      m_strSymbolicName(symbolicName),
      m_strLLDName(lldName),
      m_strFWUpdater(fwUpdater) {
  CFuncTraceHolder trace(Trace(u"CQSNHALScannerBase"));
  InitializeCriticalSection(&m_csScanner);

  Info(u"Attempting to load LLD named %s", m_strLLDName.c_str());
  m_hLLD = LoadLibraryW(m_strLLDName.c_str());
  if (m_hLLD != nullptr) {
    m_pfnControl = reinterpret_cast<LLD_CONTROL_PROC>(GetProcAddress(m_hLLD, "Control"));
    if (m_pfnControl == nullptr)
      Error(u"Failed to import Control function, GetLastError=0x%08X", platform::GetLastError());
    m_pfnRead = reinterpret_cast<LLD_READ_PROC>(GetProcAddress(m_hLLD, "Read"));
    if (m_pfnRead == nullptr)
      Error(u"Failed to import Read function, GetLastError=0x%08X", platform::GetLastError());
    // The binding is all or nothing: with one export missing the library is released and both
    // pointers are cleared, so a non-null Control implies that Read was found too.
    if (m_pfnControl == nullptr || m_pfnRead == nullptr) ReleaseLLD();
  } else {
    Error(u"Failed to Load LLD Name: %s, GetLastError=0x%08X", m_strLLDName.c_str(), platform::GetLastError());
  }

  m_bKeepOpen = keepOpen ? 1 : 0;
  m_pOperationXml = std::make_unique<MSXML6StoreSTL>();
  m_pResultXml = std::make_unique<MSXML6StoreSTL>();

  std::u16string folder;
  if (GetProgramFilesX86Folder(GetModelShortName(), folder)) {
    const std::u16string ini = folder + u"HWProps.ini";
    // A missing file or key yields the default 0, and without the folder the flag keeps its
    // initial 0, so counters go to the registry only when the file asks for it.
    m_bUpdateCountersInRegistry = GetPrivateProfileIntW(u"HAL", u"UpdateCountersInRegistry", 0, ini.c_str()) != 0;
  }
}

// The order matters: the driver lock is given back before the device handle is closed, and the
// library goes last because both steps call into it. Driver failures here are logged and the
// teardown carries on.
CQSNHALScannerBase::~CQSNHALScannerBase() {
  CFuncTraceHolder trace(Trace(u"CQSNHALScannerBase::~CQSNHALScannerBase"));
  // Handles still in the map were not closed by the client, so the object closes them here.
  for (auto& [name, handle] : m_mapMMFiles) {
    Info(u"Closing orphaned MMFile: %s", name.c_str());
    if (handle != nullptr) CloseHandle(handle);
  }
  m_mapMMFiles.clear();

  if (m_pRasterBlocks != nullptr) {
    m_pRasterBlocks->Release();
    m_pRasterBlocks = nullptr;
  }
  m_pOperationXml.reset();
  m_pResultXml.reset();

  if (m_bLocked) {
    m_bLocked = 0;
    EndReadSessionOf(m_dwClientPID);
    Info(u"Attempting to close the scanner: %s", m_strSymbolicName.c_str());
    if (CallLLD(m_pvDevHandle, LLD_CC_UNLOCK_SCANNER, nullptr, nullptr, nullptr, 0, nullptr, nullptr) != 1)
      Error(u"Failed to unlock scanner");
  }
  if (m_bScannerOpened) {
    m_bScannerOpened = 0;
    Info(u"Attempting to close the scanner: %s", m_strSymbolicName.c_str());
    if (CallLLD(m_pvDevHandle, LLD_CC_CLOSE, nullptr, nullptr, nullptr, 0, nullptr, nullptr) != 1)
      Error(u"Failed to disconnect scanner");
    m_pvDevHandle = nullptr;
  }
  ReleaseLLD();
  DeleteCriticalSection(&m_csScanner);
}

// Strips folder, extension and a trailing LD in either case: C:\x\ABCLD.dll becomes ABCLD.dll,
// then ABCLD, then ABC. A name that is just LD stays whole, because the suffix is cut only from
// names longer than two characters.
std::u16string CQSNHALScannerBase::GetModelShortName() const {
  std::u16string name = m_strLLDName;
  const size_t slash = name.find_last_of(u"\\/");
  if (slash != std::u16string::npos) name.erase(0, slash + 1);
  const size_t dot = name.rfind(u'.');
  if (dot != std::u16string::npos) name.erase(dot);
  if (name.size() > 2) {
    const char16_t a = name[name.size() - 2], b = name[name.size() - 1];
    if ((a == u'L' || a == u'l') && (b == u'D' || b == u'd')) name.erase(name.size() - 2);
  }
  return name;
}

void CQSNHALScannerBase::ReleaseLLD() {
  // Both pointers lead into the library's code, so they are cleared before it may be unloaded.
  m_pfnControl = nullptr;
  m_pfnRead = nullptr;
  if (m_hLLD != nullptr) FreeLibrary(m_hLLD);
  m_hLLD = nullptr;
}

CQSNHALScannerBase::BOOL CQSNHALScannerBase::CallLLD(void* devHandle, DWORD word, LPCWSTR textIn, BSTR* textOut,
                                                     void* bufIn, ULONGLONG bufInSize, void* bufOut,
                                                     ULONGLONG* bufOutSize, std::u16string* errorText) {
  if (errorText) errorText->clear();
  // Without a driver the answer is FALSE with an empty error text, which ErrorCodeOf turns into
  // code 1.
  if (m_pfnControl == nullptr) return FALSE;
  BSTR error = nullptr;
  const BOOL result = m_pfnControl(devHandle, word, textIn, textOut, bufIn, bufInSize, bufOut, bufOutSize, &error);
  if (error != nullptr) {
    // The driver's error string is copied by its stored length and then freed here, whether or not
    // the caller asked for the text.
    if (errorText) errorText->assign(error, SysStringLen(error));
    SysFreeString(error);
  }
  return result;
}

platform::LONG CQSNHALScannerBase::ErrorCodeOf(const std::u16string& errorText) {
  if (errorText.empty() || !m_pResultXml) return 1;
  // The member store is reused, so parsing an error text replaces whatever result document it held
  // before.
  m_pResultXml->Initialize();
  if (!m_pResultXml->ParseXML(errorText.c_str()) || !m_pResultXml->SeekRootNode()) return 1;
  return m_pResultXml->GetInt(u"/Result/ErrorCode", 1);
}

bool CQSNHALScannerBase::OpenDriverHandle(void** handle) {
  *handle = nullptr;
  // No handle exists yet, so the call passes a null device and names the scanner by its symbolic
  // name. The driver writes the new handle into the output buffer, whose size is that of one
  // pointer.
  ULONGLONG size = sizeof(*handle);
  return CallLLD(nullptr, LLD_CC_OPEN, m_strSymbolicName.c_str(), nullptr, nullptr, 0, handle, &size) == 1;
}

// Takes the driver lock for a client, or just records a new client when this object already holds
// it. The tests run in order: driver present, already locked, client session at the console, and
// only then the driver itself.
HRESULT CQSNHALScannerBase::raw_LockScanner(LONG lPID, LONG* lpStatus, DWORD dwTimeout) {
  // Declared before the trace, which receives its address, so that it outlives the trace object.
  HRESULT hr = E_FAIL;
  CFuncTraceHolder trace(Trace(u"CQSNHALScannerBase::raw_LockScanner"));
  if (trace) {
    trace->SetReturnHR(&hr, u"LONG lPID = 0x%08X, LONG* lpStatus = 0x%08X, DWORD dwTimeout = %d",
                       static_cast<DWORD>(lPID), Low32(lpStatus), dwTimeout);
    trace->AddOutParams(u"*lpStatus = 0x%08X", lpStatus, FTP_LONG, nullptr);
  }
  if (lPID == 0 || lpStatus == nullptr) {
    hr = E_INVALIDARG;
    return hr;
  }

  EnterCriticalSection(&m_csScanner);
  {
    ScopedCriticalSection hold(&m_csScanner);
    *lpStatus = 0;
    // The process id found for the caller is the one recorded; a differing lPID only produces a
    // warning.
    const DWORD caller = CallerProcessId(static_cast<DWORD>(lPID));
    if (caller != static_cast<DWORD>(lPID))
      Warn(u"LockScanner lPID = %u is not the caller's process id %u", static_cast<DWORD>(lPID), caller);
    if (m_pfnControl == nullptr) {
      hr = E_FAIL;
    } else if (m_bLocked) {
      // Locks are not counted: a second lock succeeds without a driver call and moves ownership to
      // the latest caller, and a single unlock then releases the driver.
      m_dwClientPID = caller;
      hr = S_OK;
    } else if (WTSGetActiveConsoleSessionId() != m_dwClientSession) {
      // While the client session still has its initial 0xFFFFFFFF, any attached console session
      // differs from it and the lock is answered as busy.
      hr = QSNHAL_SCANNER_BUSY;
    } else {
      std::u16string error;
      // A local copy gives the driver a writable buffer for the timeout.
      DWORD timeout = dwTimeout;
      if (CallLLD(m_pvDevHandle, LLD_CC_LOCK_SCANNER, nullptr, nullptr, &timeout, sizeof timeout, nullptr, nullptr,
                  &error) == 1) {
        m_bLocked = 1;
        m_dwClientPID = caller;
        hr = S_OK;
      } else {
        // Only the in-use code becomes busy, which tells the client that another holder has the
        // device; other driver errors become E_FAIL.
        hr = ErrorCodeOf(error) == LLDERR_IN_USE ? QSNHAL_SCANNER_BUSY : E_FAIL;
      }
    }
  }
  Info(u"LockScanner Exit. lpStatus = [0x%08X]", static_cast<DWORD>(*lpStatus));
  return hr;
}

HRESULT CQSNHALScannerBase::raw_UnlockScanner(LONG* lpStatus) {
  HRESULT hr = E_FAIL;
  CFuncTraceHolder trace(Trace(u"CQSNHALScannerBase::raw_UnlockScanner"));
  if (trace) {
    trace->SetReturnHR(&hr, u"LONG* lpStatus = 0x%08X", Low32(lpStatus));
    trace->AddOutParams(u"hr = 0x%08X", &hr, FTP_LONG, nullptr);
  }
  if (lpStatus == nullptr) {
    hr = E_INVALIDARG;
    return hr;
  }
  EnterCriticalSection(&m_csScanner);
  ScopedCriticalSection hold(&m_csScanner);
  *lpStatus = 0;
  if (m_pfnControl == nullptr) {
    hr = E_FAIL;
  } else if (!m_bLocked) {
    // Unlocking a scanner that is not locked counts as success, so a repeated unlock does no harm.
    hr = S_OK;
  } else {
    // The client's read session ends before the driver lock is given up, and it stays ended even
    // if the unlock below fails.
    EndReadSessionOf(m_dwClientPID);
    if (CallLLD(m_pvDevHandle, LLD_CC_UNLOCK_SCANNER, nullptr, nullptr, nullptr, 0, nullptr, nullptr) == 1) {
      // Cleared only after the driver agreed. After a failure the object still counts as locked,
      // so the client can try again and the destructor makes a last attempt.
      m_bLocked = 0;
      hr = S_OK;
    } else {
      hr = E_FAIL;
    }
  }
  return hr;
}
