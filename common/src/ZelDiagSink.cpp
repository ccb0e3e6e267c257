/*
 * Passes log messages to an emitter function in a loaded library and follows changes of a COM
 * configuration object. The constructor creates that object, registers it in the global interface
 * table and subscribes to its events. A change arrives at Invoke and goes through OnConfigChanged
 * to Reconfigure, which rebinds the emitter if its path changed and stores the feature flags.
 * Write uses the binding under a shared lock and BindEmitter swaps it under an exclusive one,
 * while m_csSink serialises refreshes. Shutdown ends the subscription and withdraws the table
 * entry.
 */
#include "common/ZelDiagSink.h"

#include <mutex>

#include "DiagSinkState.h"
#include "platform/oleauto.h"

using namespace platform;

_ZelDiagSink::_ZelDiagSink(LPCWSTR maker, LPCWSTR application)
    : m_strMaker(maker != nullptr ? maker : u""),
      m_strApplication(application != nullptr ? application : u"") {
  InitializeCriticalSection(&m_csSink);

  ComPtr<IZelDiagnosticConfig> config;
  if (FAILED(CoCreateInstance(CLSID_ZelDiagnosticConfig, nullptr, CLSCTX_ALL, IID_IZelDiagnosticConfig,
                              config.PpvArg())) ||
      !config)
    return;  // component not installed: the sink stays without configuration
  m_pConfig = config;

  // Each step needs the one before; a failure ends the set-up with what was reached.
  BStr bstrMaker(m_strMaker);
  if (FAILED(m_pConfig->SelectMaker(bstrMaker))) return;
  if (FAILED(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IGlobalInterfaceTable, m_pGit.PpvArg())))
    return;
  DWORD cookie = 0;
  if (FAILED(m_pGit->RegisterInterfaceInGlobal(m_pConfig.Get(), IID_IZelDiagnosticConfig, &cookie)))
    return;
  m_dwGitCookie = cookie;
  Connect();
  // Without a subscription the constructor stops here and binds no emitter; GetFeatureFlag can
  // still read values through the table cookie.
  if (m_dwEventCookie == 0) return;
  Reconfigure(m_pConfig.Get());
}

_ZelDiagSink::~_ZelDiagSink() { DeleteCriticalSection(&m_csSink); }

void _ZelDiagSink::Connect() {
  ComPtr<IConnectionPointContainer> container;
  if (FAILED(m_pConfig.As(&container))) return;
  ComPtr<IConnectionPoint> point;
  if (FAILED(container->FindConnectionPoint(DIID__IZelDiagConfigEvents, point.ReleaseAndGetAddressOf())) ||
      !point)
    return;
  DWORD cookie = 0;
  if (SUCCEEDED(point->Advise(static_cast<IDispatch*>(this), &cookie))) m_dwEventCookie = cookie;
}

void _ZelDiagSink::Shutdown() {
  m_bClosed = true;
  if (m_dwEventCookie != 0 && m_pConfig) {
    ComPtr<IConnectionPointContainer> container;
    ComPtr<IConnectionPoint> point;
    if (SUCCEEDED(m_pConfig.As(&container)) &&
        SUCCEEDED(container->FindConnectionPoint(DIID__IZelDiagConfigEvents,
                                                 point.ReleaseAndGetAddressOf())) &&
        point)
      point->Unadvise(m_dwEventCookie);
  }
  m_dwEventCookie = 0;
  // The exchange hands the cookie to one caller only, so the table entry is revoked once even if
  // Shutdown runs twice.
  DWORD cookie = m_dwGitCookie.exchange(0);
  if (cookie != 0 && m_pGit) m_pGit->RevokeInterfaceFromGlobal(cookie);
  m_pConfig.Reset();
}

void _ZelDiagSink::Reconfigure(IZelDiagnosticConfig* config) {
  if (config == nullptr) return;
  CriticalSectionLock lock(m_csSink);
  BStr bstrApplication(m_strApplication);

  ComPtr<IDispatch> object;
  if (FAILED(config->GetApplication(bstrApplication, object.ReleaseAndGetAddressOf())) || !object)
    return;
  ComPtr<IZelDiagApplication> application;
  if (FAILED(object.As(&application))) return;

  BStr path;
  if (FAILED(config->get_EmitterPath(path.Out()))) return;
  // The emitter is bound before the features are read, so a failure further down keeps the new
  // binding and the flags stored up to then.
  if (path.View() != m_strEmitterPath) BindEmitter(path.Str());

  LONG count = 0;
  if (FAILED(application->get_FeatureCount(&count))) return;
  // Feature numbers run from 1 to count. The application is selected again for each feature, so
  // each value is read directly after its selection.
  for (LONG i = 1; i <= count; ++i) {
    BStr name;
    if (FAILED(application->get_FeatureName(i, name.Out()))) return;
    if (FAILED(config->SelectApplication(bstrApplication))) return;
    ULONG value = 0;
    if (FAILED(config->GetFeatureValue(name, &value))) return;
    // Configured features are registered whether or not an object of the process uses them.
    StoreFlagWord(CLogInterface::GetFeatureFlag(name.Str()), value);
  }
}

void _ZelDiagSink::BindEmitter(const std::u16string& path) {
  // Loading happens before the exclusive lock is taken, so writers wait only while the two members
  // are exchanged. An empty path, a failed load and a library without Emit all leave the sink
  // without an emitter.
  HMODULE library = path.empty() ? nullptr : LoadLibraryW(path.c_str());
  PFN_ZelEmit emit = nullptr;
  if (library != nullptr) {
    emit = reinterpret_cast<PFN_ZelEmit>(reinterpret_cast<void*>(GetProcAddress(library, "Emit")));
    if (emit == nullptr) {
      FreeLibrary(library);
      library = nullptr;
    }
  }
  HMODULE old;
  {
    std::unique_lock<std::shared_mutex> swap(m_bindingLock);
    old = m_hEmitter;
    m_hEmitter = library;
    m_pfnEmit = emit;
  }
  // Every Write that could still be in the old library ended before the swap.
  if (old != nullptr) FreeLibrary(old);
  // The path of what is bound now: a path that failed is tried again by the next refresh, and a
  // return to the earlier path binds it again.
  m_strEmitterPath = emit != nullptr ? path : std::u16string();
}

void _ZelDiagSink::Write(DWORD level, DWORD processId, DWORD threadId, LPCWSTR timeText,
                         LPCWSTR featureName, LPCWSTR text) {
  // Built ahead of the lock to keep the locked part short. Application App and feature Net give
  // App.Net; a null feature leaves the name ending in the dot.
  std::u16string applicationFeature = m_strApplication;
  applicationFeature += u'.';
  if (featureName != nullptr) applicationFeature += featureName;
  // The shared lock is held across the call, which keeps BindEmitter from unloading the library
  // while its code runs. Concurrent writers do not exclude each other.
  std::shared_lock<std::shared_mutex> binding(m_bindingLock);
  if (m_pfnEmit == nullptr) return;
  m_pfnEmit(m_strMaker.c_str(), level, processId, threadId, timeText != nullptr ? timeText : u"",
            applicationFeature.c_str(), text != nullptr ? text : u"");
}

DWORD* _ZelDiagSink::GetFeatureFlag(std::u16string featureName) {
  ULONG value = 0;
  DWORD cookie = m_dwGitCookie;
  if (cookie != 0 && m_pGit) {
    // The calling thread's own reference; a thread without COM cannot have one and reads 0.
    ComPtr<IZelDiagnosticConfig> config;
    if (SUCCEEDED(m_pGit->GetInterfaceFromGlobal(cookie, IID_IZelDiagnosticConfig, config.PpvArg())) &&
        config) {
      BStr application(m_strApplication);
      BStr feature(featureName);
      if (FAILED(config->SelectApplication(application)) ||
          FAILED(config->get_FeatureFlag(feature, &value)))
        value = 0;
    }
  }
  // The caller gets a flag word even when no value could be read; 0 is stored in it then.
  DWORD* word = CLogInterface::GetFeatureFlag(std::move(featureName));
  StoreFlagWord(word, value);
  return word;
}

HRESULT _ZelDiagSink::OnConfigChanged() {
  try {
    if (!diagsink::SinkThreadRunning()) return S_OK;
    // The global lock is taken before Reconfigure takes m_csSink, and this order has to be kept.
    // The closed mark and the cookie are read after the wait, so a shutdown in the meantime is
    // noticed.
    std::lock_guard<std::recursive_mutex> global(diagsink::GlobalSinkLock());
    DWORD cookie = m_dwGitCookie;
    if (m_bClosed || cookie == 0 || !m_pGit) return S_OK;
    ComPtr<IZelDiagnosticConfig> config;
    if (SUCCEEDED(m_pGit->GetInterfaceFromGlobal(cookie, IID_IZelDiagnosticConfig, config.PpvArg())))
      Reconfigure(config.Get());
  } catch (...) {
    // The event source always hears success.
  }
  return S_OK;
}

HRESULT _ZelDiagSink::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  // The event interface is a dispatch interface, so the one IDispatch pointer serves all three
  // identifiers.
  if (iid == IID_IUnknown || iid == IID_IDispatch || iid == DIID__IZelDiagConfigEvents) {
    *object = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG _ZelDiagSink::AddRef() { return ++m_cRef; }

ULONG _ZelDiagSink::Release() {
  // The count is copied first, because the object may be gone by the time the value is returned.
  ULONG left = --m_cRef;
  if (left == 0) delete this;
  return left;
}

HRESULT _ZelDiagSink::GetTypeInfoCount(UINT* count) {
  if (count == nullptr) return E_POINTER;
  *count = 0;
  return S_OK;
}

HRESULT _ZelDiagSink::GetTypeInfo(UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }

HRESULT _ZelDiagSink::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }

HRESULT _ZelDiagSink::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                             UINT*) {
  if (id == DISPID_ZelDiagConfigChanged) return OnConfigChanged();
  return S_OK;
}
