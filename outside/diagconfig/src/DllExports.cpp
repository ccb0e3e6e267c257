// Entry points of the configuration stand-in: the class object for InprocServer32 activation (or for a
// test that puts it into the class table itself), and two test controls.
#include <atomic>

#include "ConfigStore.h"
#include "ZelDiagConfig.h"

using namespace platform;

#define DIAGCONFIG_EXPORT extern "C" __attribute__((visibility("default")))

namespace diagconfig {
namespace {

std::atomic<LONG> g_serverLocks{0};

class CClassFactory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
      *object = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // The factory is static: it lives as long as the library.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    auto* config = new CZelDiagConfig;
    HRESULT hr = config->QueryInterface(iid, object);
    config->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    if (lock) ++g_serverLocks;
    else --g_serverLocks;
    return S_OK;
  }
};

CClassFactory g_factory;

}  // namespace
}  // namespace diagconfig

DIAGCONFIG_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (clsid != CLSID_ZelDiagnosticConfig) return CLASS_E_CLASSNOTAVAILABLE;
  return diagconfig::g_factory.QueryInterface(iid, object);
}

DIAGCONFIG_EXPORT HRESULT DllCanUnloadNow() {
  return diagconfig::ConfigStore::Instance().LiveObjects() == 0 && diagconfig::g_serverLocks == 0
             ? S_OK
             : S_FALSE;
}

// Test control: fire the configuration-changed event now (on the watcher thread), as a change of the
// file would.
DIAGCONFIG_EXPORT void ZelDiagConfigFireChanged() { diagconfig::ConfigStore::Instance().RequestFire(); }

// Test control: the number of configuration objects alive in this process.
DIAGCONFIG_EXPORT LONG ZelDiagConfigLiveObjects() {
  return diagconfig::ConfigStore::Instance().LiveObjects();
}
