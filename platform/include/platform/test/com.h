// Test hooks for the COM runtime: the in-process class table, classes made unregistered, and
// HRESULTs injected into activation and apartment initialisation.
#pragma once

#include <vector>

#include "platform/base.h"
#include "platform/com.h"

namespace platform::test {

// Puts a class factory into the process's class table, as CoRegisterClassObject(clsid, factory,
// CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE) would, without needing COM on the calling thread.
// Answers the cookie (0 for a null factory).
PLATFORM_API DWORD RegisterInprocClass(REFCLSID clsid, IClassFactory* factory);
// Removes an entry made by RegisterInprocClass or CoRegisterClassObject; false for an unknown cookie.
PLATFORM_API bool UnregisterInprocClass(DWORD cookie);

// While set, the class is found neither in the class table nor under InprocServer32:
// activation answers REGDB_E_CLASSNOTREG ("component not installed").
PLATFORM_API void SetClassUnregistered(REFCLSID clsid, bool unregistered = true);

// One entry of the class table.
struct ClassTableEntry {
  CLSID clsid;
  DWORD context;   // CLSCTX_INPROC_SERVER
  DWORD flags;     // REGCLS_*
  DWORD cookie;
  DWORD threadId;  // the registering thread
};
PLATFORM_API std::vector<ClassTableEntry> ListClassTable();

// The next `count` CoCreateInstance calls for clsid (GUID_NULL: any class) answer hr without
// creating anything. Rules go through the generic fault table (operation "CoCreateInstance", the
// class in its braced text form), so ClearFaults() removes them.
PLATFORM_API void InjectCoCreateInstanceResult(HRESULT hr, REFCLSID clsid = GUID_NULL, int count = 1);
// The next `count` CoInitializeEx calls (model COINIT_APARTMENTTHREADED "STA", COINIT_MULTITHREADED
// "MTA", or both for an empty model text) answer hr and leave the thread as it was; the way to reach
// RPC_E_CHANGED_MODE on a first call. Operation "CoInitializeEx".
PLATFORM_API void InjectCoInitializeResult(HRESULT hr, const char16_t* model = u"", int count = 1);

// Clears the class table, the unregistered marks, the global interface table and the loaded
// InprocServer32 libraries (the libraries stay loaded; only the cache forgets them), so tests start
// from nothing. References held by the tables are released.
PLATFORM_API void ResetComRuntime();

}  // namespace platform::test
