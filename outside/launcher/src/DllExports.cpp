// Entry points of the launcher stand-in: the class object for InprocServer32 activation and the
// class table registration for programs that link the library.
#include <mutex>

#include "ProgramLauncher.h"
#include "launcher/LauncherClass.h"
#include "platform/test/com.h"

using namespace platform;

#define LAUNCHER_EXPORT extern "C" __attribute__((visibility("default")))

namespace launcher {
namespace {

std::mutex g_lock;
DWORD g_cookie = 0;

}  // namespace

void RegisterClassInProcess() {
  std::lock_guard<std::mutex> guard(g_lock);
  if (g_cookie != 0) return;
  ComPtr<IClassFactory> factory;
  if (FAILED(atl::ClassFactory<ProgramLauncher>::CreateObject(nullptr, IID_IClassFactory, factory.PpvArg()))) return;
  g_cookie = test::RegisterInprocClass(outside::CLSID_ProgramLauncher, factory.Get());
}

void UnregisterClassInProcess() {
  std::lock_guard<std::mutex> guard(g_lock);
  if (g_cookie != 0) test::UnregisterInprocClass(g_cookie);
  g_cookie = 0;
}

}  // namespace launcher

LAUNCHER_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (clsid != outside::CLSID_ProgramLauncher) return CLASS_E_CLASSNOTAVAILABLE;
  return atl::ClassFactory<launcher::ProgramLauncher>::CreateObject(nullptr, iid, object);
}

LAUNCHER_EXPORT HRESULT DllCanUnloadNow() { return atl::ModuleLock::Count() == 0 ? S_OK : S_FALSE; }
