// The library's entry points: DllMain and the five COM server exports.
#include "CQSNHALTT35InProcModule.h"
#include "common/DiagSink.h"
#include "common/ModuleInstance.h"
#include "common/PathPrefix.h"
#include "platform/loader.h"

using namespace platform;

namespace {

// Only process attach does any work, and loading is never refused.
BOOL LibraryEntry(HMODULE module, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    SetModuleInstance(module);
    AddCommonFilesFolderToPath(u"Zendrel2010");
    // Called for its side effect: it builds the module object now, before an export can ask for
    // it.
    InProcModule();
  }
  return TRUE;
}

}  // namespace

PLATFORM_DLLMAIN(LibraryEntry)

#define TT35IP_EXPORT extern "C" __attribute__((visibility("default")))

TT35IP_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  // Runs ahead of each class object request, so the sink is started before the first object
  // exists.
  StartDiagSink(u"Zendrel", u"TT35IPHAL");
  return InProcModule().GetClassObject(clsid, iid, object);
}

TT35IP_EXPORT HRESULT DllCanUnloadNow() {
  HRESULT hr = CQSNHALTT35InProcModule::CanUnloadNow();
  // Stops only when unloading is allowed; S_FALSE means the library is still in use. A later
  // DllGetClassObject starts the sink again.
  if (hr == S_OK) StopDiagSink();
  return hr;
}

TT35IP_EXPORT HRESULT DllRegisterServer() { return InProcModule().RegisterServer(); }

TT35IP_EXPORT HRESULT DllUnregisterServer() { return InProcModule().UnregisterServer(); }

TT35IP_EXPORT HRESULT DllInstall(BOOL bInstall, LPCWSTR pszCmdLine) { return InProcModule().Install(bInstall, pszCmdLine); }
