// The library's entry points: Control and Read, the open and close of driver objects, and the
// library's start-up.
#include <cstring>

#include "CDeviceRegistry.h"
#include "CLLDApiLog.h"
#include "ExportLayer.h"
#include "IScannerSettingsParent.h"
#include "NestedScannerCalls.h"
#include "common/DiagSink.h"
#include "common/FuncTraceHolder.h"
#include "common/LogInterfacePtr.h"
#include "common/ModuleInstance.h"
#include "common/PathPrefix.h"
#include "tt35ld/LLDExports.h"
#include "tt35ld/LLD_CC.h"

using namespace platform;

namespace {

// Constructed at load; its destruction at unload closes every listed object.
CDeviceRegistry g_lst_Devices;
CLLDApiLog& g_logApi = LLDApiLog();

// The trace format prints 32 bits, so a 64-bit pointer is logged by its lower half.
unsigned Low32(const void* p) { return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(p)); }

// The argument checks the flag bits demand, in the order 30, 29, 28, 27.
bool FlaggedArgumentsPresent(DWORD word, LPCWSTR strIn, BSTR* pstrOut, void* pvBufIn, ULONGLONG inSize,
                             void* pvBufOut, ULONGLONG* pOutSize) {
  // Each bit demands only its own arguments; a null argument whose bit is clear passes.
  if ((word & LLD_CC_FLAG_STRING_IN) && strIn == nullptr) return false;
  if ((word & LLD_CC_FLAG_STRING_OUT) && pstrOut == nullptr) return false;
  if ((word & LLD_CC_FLAG_BUFFER_IN) && (pvBufIn == nullptr || inSize == 0)) return false;
  if ((word & LLD_CC_FLAG_BUFFER_OUT) && (pvBufOut == nullptr || pOutSize == nullptr || *pOutSize == 0))
    return false;
  return true;
}

// The open steps; on success *held is the new, listed object.
LLDError OpenScannerClass(LPCWSTR path, ULONGLONG* outSize, IScannerLLD** held, void* outBuffer) {
  StartDiagSink(u"Zendrel", u"TT35");
  g_logApi.SetLogObject2(GetProcessLogObjectPtr());

  // The capacity is taken before the size is cleared, so every failure below reports 0 bytes
  // written.
  ULONGLONG capacity = *outSize;
  *outSize = 0;
  // The handle is a 64-bit pointer and needs 8 bytes.
  if (capacity < 8) return LLDERR_INVALID_PARAMETER;
  std::memset(outBuffer, 0, 8);
  if (!IsScannerOn(path)) return LLDERR_CANNOT_CONNECT;

  IScannerLLD* object = CreateScannerLLD(path);
  if (object == nullptr) return LLDERR_CANNOT_CONNECT;
  LLDError result;
  {
    // The inner scope takes the frame off the thread's call chain before the object can be deleted
    // below; otherwise the chain would point at a dead object.
    const CScannerCallFrame frame(object);
    result = object->OpenScanner();
  }
  if (result != LLDERR_OK) {
    // The object is not listed yet, so it is still owned here. *held stays null, and Control then
    // writes no error document.
    delete object;
    return result;
  }
  g_lst_Devices.Add(object);
  void* handle = object;
  // The handle is the object's own address, which callers pass back as pvDevHandle. Copying bytes
  // asks no alignment of the caller's buffer.
  std::memcpy(outBuffer, &handle, 8);
  *outSize = 8;
  *held = object;
  return LLDERR_OK;
}

// held goes in by address, so the registry can change what Control sees afterwards: Control writes
// the error document and unlocks only while it is not null.
LLDError CloseScannerClass(IScannerLLD** held) {
  LLDError result = g_lst_Devices.Close(held);
  // The log sink runs only while objects are listed; the next open starts it again.
  if (g_lst_Devices.Count() == 0) StopDiagSink();
  return result;
}

// Only process attach does any work, and the result is TRUE for every reason, so a failed step
// here does not stop the library from loading.
BOOL LibraryEntry(HMODULE module, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    SetLLDModule(module);
    SetModuleInstance(module);
    AddCommonFilesFolderToPath(u"Zendrel2010");
  }
  return TRUE;
}

}  // namespace

PLATFORM_DLLMAIN(LibraryEntry)

extern "C" __attribute__((visibility("default"))) BOOL Control(void* pvDevHandle, DWORD dwControlCode,
                                                                LPCWSTR strIn, BSTR* pstrOut, void* pvBufIn,
                                                                ULONGLONG stBufInSize, void* pvBufOut,
                                                                ULONGLONG* pstBufOutSize, BSTR* pstrError) {
  // Answered before anything else; callers read it as a boolean.
  if (dwControlCode == LLD_CC_RESET_HARDWARE) return static_cast<BOOL>(LLDERR_NOT_IMPLEMENTED);
  // Required for every command past this point, though *pstrError is written only when an object
  // is held at the end. Otherwise it keeps the caller's value, so callers should set it to null
  // first.
  if (pstrError == nullptr) return FALSE;

  LLDError result = LLDERR_OK;
  IScannerLLD* held = nullptr;
  bool lockFailed = false;
  if (dwControlCode & LLD_CC_FLAG_DEVICE) {
    result = g_lst_Devices.Lock(pvDevHandle, &held, (dwControlCode & LLD_CC_FLAG_FORCE) != 0);
    // Kept apart from result so that the argument check below cannot replace a lock error with
    // 0x8005.
    lockFailed = result != LLDERR_OK;
  }
  // Checked after the lock, so that the held object can describe an argument error in *pstrError.
  if (!lockFailed &&
      !FlaggedArgumentsPresent(dwControlCode, strIn, pstrOut, pvBufIn, stBufInSize, pvBufOut, pstBufOutSize))
    result = LLDERR_INVALID_PARAMETER;

  if (result == LLDERR_OK) {
    if (dwControlCode & LLD_CC_FLAG_DEVICE) {
      if (dwControlCode == LLD_CC_CLOSE)
        result = CloseScannerClass(&held);
      else {
        // Registers the call on this thread, so that a call nested in it can see whether this
        // object holds its scanner.
        const CScannerCallFrame frame(held);
        result = held->DoControlCode(dwControlCode, strIn, pstrOut, pvBufIn, stBufInSize, pvBufOut,
                                     pstBufOutSize);
      }
    } else {
      // Commands without the device flag need no handle and are answered by the layer itself.
      switch (dwControlCode) {
        case LLD_CC_GET_SCANNERS:
          *pstrOut = SysAllocString(BuildDeviceList().c_str());
          break;
        case LLD_CC_GET_NAMESPACES:
          *pstrOut = SysAllocString(BuildNamespaceList().c_str());
          break;
        case LLD_CC_OPEN:
          // On success held is the new object, so the common end below also writes its result
          // document and unlocks it.
          result = OpenScannerClass(strIn, pstBufOutSize, &held, pvBufOut);
          break;
        case LLD_CC_GET_SCHEMA:
          result = GetNamespaceSchema(strIn, pstrOut);
          break;
        default:
          result = LLDERR_NOT_IMPLEMENTED;
      }
    }
  }

  // The supported settings are answered even without a usable device: any failure, a bad handle
  // included, is replaced by the built-in document and becomes success. When the resource is
  // missing too, the first error stands.
  if (result != LLDERR_OK && dwControlCode == LLD_CC_GET_SUPPORTED && pstrOut != nullptr) {
    BSTR builtIn = LoadXmlResource(IDR_XML_SUPPORTED_SETTINGS);
    if (builtIn != nullptr) {
      *pstrOut = builtIn;
      result = LLDERR_OK;
    } else {
      g_logApi.Error(u"default GetSupportedSettings GetXMLfromResources(IDR_XML_SUPPORTED_SETTINGS) failed");
    }
  }

  // Written on success as well, with the document for code 0. The text is fetched before the
  // unlock, while the object is still held.
  if (held != nullptr) {
    *pstrError = SysAllocString(held->GetLastError(result).c_str());
    // The force flag must match the one given to Lock above.
    g_lst_Devices.Unlock(held, (dwControlCode & LLD_CC_FLAG_FORCE) != 0);
  }
  return result == LLDERR_OK ? TRUE : FALSE;
}

extern "C" __attribute__((visibility("default"))) BOOL Read(void* pvDevHandle, BYTE* pbyBufferOut,
                                                             ULONGLONG* pstActualSizeOut, BSTR* pstrMetaOut,
                                                             DWORD* pdwBoundary) {
  LLDError result = LLDERR_OK;
  // Declared after result, so it is destroyed first and the address it is given below stays valid.
  CFuncTraceHolder trace(g_logApi.Trace(u"Read"));
  if (trace) {
    // Takes the address of result, not its value, so the code set later on can still be reported.
    trace->SetReturnDword(&result,
                          u"pvDevHandle = 0x%X, pbyBufferOut = 0x%X, pstActualSizeOut = 0x%X, pstrMetaOut = 0x%X, "
                          u"pdwBoundary = 0x%X",
                          Low32(pvDevHandle), Low32(pbyBufferOut), Low32(pstActualSizeOut), Low32(pstrMetaOut),
                          Low32(pdwBoundary));
  }
  if (pvDevHandle == nullptr) {
    g_logApi.Error(u"Read failed because pvDevHandle = NULL");
    result = LLDERR_INVALID_HANDLE;
    return FALSE;
  }
  if (pbyBufferOut == nullptr) {
    g_logApi.Error(u"Read failed because pbyBufferOut = NULL");
    result = LLDERR_INVALID_PARAMETER;
    return FALSE;
  }
  if (pstActualSizeOut == nullptr) {
    g_logApi.Error(u"Read failed because pstActualSizeOut = NULL");
    result = LLDERR_INVALID_PARAMETER;
    return FALSE;
  }
  // On entry this is the capacity of the buffer; on return it is the size read.
  if (*pstActualSizeOut == 0) {
    g_logApi.Error(u"Read failed because bufSize = 0");
    result = LLDERR_INVALID_PARAMETER;
    return FALSE;
  }
  if (pstrMetaOut == nullptr) {
    g_logApi.Error(u"Read failed because pstrMetaOut = NULL");
    return FALSE;
  }
  if (pdwBoundary == nullptr) {
    g_logApi.Error(u"Read failed because pdwBoundary = NULL");
    result = LLDERR_INVALID_PARAMETER;
    return FALSE;
  }
  if (trace) {
    // Registered only after the null tests, because the trace is given the addresses to read the
    // values from.
    trace->AddOutParams(u"*pbyBufferOut = %d", pbyBufferOut, FTP_BYTE, u"*pstActualSizeOut = %d",
                        pstActualSizeOut, FTP_DWORD, u"*pstrMetaOut = \r\n%s\r\n", pstrMetaOut, FTP_LPCWSTR,
                        u"*pdwBoundary = %d", pdwBoundary, FTP_DWORD, nullptr);
  }

  IScannerLLD* held = nullptr;
  // A forced call (the device notice of an unplug) holds the object only for a moment: the read
  // waits for it and then runs, so that it reports what became of the job.
  result = g_lst_Devices.Lock(pvDevHandle, &held, false, true);
  // Without an object there is nothing to word the error, so *pstrMetaOut stays as it was and the
  // caller gets only FALSE.
  if (held == nullptr) {
    g_logApi.Error(u"Read failed because pLLD = NULL");
  } else {
    {
      const CScannerCallFrame frame(held);
      result = held->Read(pbyBufferOut, pstActualSizeOut, pstrMetaOut, pdwBoundary);
    }
    if (result != LLDERR_OK) {
      // The error document takes the place of the metadata, so whatever is there is freed first.
      // *pstrMetaOut must therefore be null or a valid BSTR when the driver's Read has not set it.
      SysFreeString(*pstrMetaOut);
      std::u16string doc = held->GetLastError(result);
      *pstrMetaOut = SysAllocString(doc.c_str());
      g_logApi.Error(u"Read failed with err = %d, error string = %s", result, doc.c_str());
    }
    // Comes last, since the error text above is still asked of the object.
    g_lst_Devices.Unlock(held);
  }
  return result == LLDERR_OK ? TRUE : FALSE;
}
