// Entry points of the framework stand-in: class objects for InprocServer32 activation, the class
// table registration for programs that link the library, and the progress object.
#include <mutex>
#include <vector>

#include "PipelineProgress.h"
#include "RasterBlockDescriptor.h"
#include "RasterBlocks.h"
#include "VBuffer.h"
#include "pipeline/PipelineClasses.h"
#include "platform/test/com.h"

using namespace platform;

// C linkage keeps the plain symbol name, and default visibility exports it even when the library
// is built with hidden symbols.
#define PIPELINE_EXPORT extern "C" __attribute__((visibility("default")))

namespace pipeline {
namespace {

// Shared by DllGetClassObject and RegisterClassesInProcess, so both routes offer the same three
// classes.
HRESULT ClassObject(REFCLSID clsid, REFIID iid, void** object) {
  if (clsid == outside::CLSID_VBuffer) return atl::ClassFactory<VBuffer>::CreateObject(nullptr, iid, object);
  if (clsid == outside::CLSID_RasterBlocks) {
    return atl::ClassFactory<RasterBlocks>::CreateObject(nullptr, iid, object);
  }
  if (clsid == outside::CLSID_RasterBlockDescriptor) {
    return atl::ClassFactory<RasterBlockDescriptor>::CreateObject(nullptr, iid, object);
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

std::mutex g_registrationLock;
std::vector<DWORD> g_cookies;

}  // namespace

void RegisterClassesInProcess() {
  std::lock_guard<std::mutex> guard(g_registrationLock);
  // Held cookies mean the classes are registered already; a repeated call does nothing until
  // UnregisterClassesInProcess empties the list.
  if (!g_cookies.empty()) return;
  for (const CLSID* clsid : {&outside::CLSID_VBuffer, &outside::CLSID_RasterBlocks, &outside::CLSID_RasterBlockDescriptor}) {
    ComPtr<IClassFactory> factory;
    // A class whose factory cannot be made is skipped and the others are still registered.
    if (FAILED(ClassObject(*clsid, IID_IClassFactory, factory.PpvArg()))) continue;
    g_cookies.push_back(test::RegisterInprocClass(*clsid, factory.Get()));
  }
}

void UnregisterClassesInProcess() {
  std::lock_guard<std::mutex> guard(g_registrationLock);
  for (DWORD cookie : g_cookies) test::UnregisterInprocClass(cookie);
  // Clearing the list lets a later RegisterClassesInProcess register again.
  g_cookies.clear();
}

HRESULT CreateProgress(outside::IPipelineProgress** progress) {
  if (progress == nullptr) return E_POINTER;
  return PipelineProgress::CreateObject(nullptr, outside::IID_IPipelineProgress, reinterpret_cast<void**>(progress));
}

HRESULT SetProgressCancelled(outside::IPipelineProgress* progress, bool cancelled) {
  if (progress == nullptr) return E_POINTER;
  ComPtr<IPipelineProgressInternal> internal;
  // A progress object that does not offer the internal interface has no cancel to set from here,
  // so it is refused as a bad argument.
  if (FAILED(progress->QueryInterface(IID_IPipelineProgressInternal, internal.PpvArg()))) return E_INVALIDARG;
  internal->SetCancelled(cancelled);
  return S_OK;
}

}  // namespace pipeline

PIPELINE_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  return pipeline::ClassObject(clsid, iid, object);
}

// S_OK permits unloading, and is given only while the module lock count is zero.
PIPELINE_EXPORT HRESULT DllCanUnloadNow() { return atl::ModuleLock::Count() == 0 ? S_OK : S_FALSE; }
