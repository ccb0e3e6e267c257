/*
 * Answers feature and emitter queries for the maker and application selected earlier on the same
 * object, and keeps the list of event sinks. A query copies the selection under the object's lock,
 * releases it, takes the current data from the process-wide store and looks the pair up there.
 * Callers therefore select first and ask afterwards; a pair that is not configured gives a zero or
 * empty result with S_OK, not an error. Each object registers with the store for its whole life,
 * so that its sinks can be collected when an event is fired.
 */
#include "ZelDiagConfig.h"

#include "ConfigStore.h"
#include "InjectedFailure.h"
#include "ZelDiagApplication.h"

using namespace platform;

namespace diagconfig {

// Registration runs in the body, when the lock and the sink list are already built, so the store
// never gets a half-made object.
CZelDiagConfig::CZelDiagConfig() { ConfigStore::Instance().ObjectCreated(this); }

// Deregistration comes before the members are destroyed, so the lock and the sinks still exist
// while the store lets go of the pointer.
CZelDiagConfig::~CZelDiagConfig() { ConfigStore::Instance().ObjectDestroyed(this); }

HRESULT CZelDiagConfig::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  // IUnknown must give the same pointer on every request, since COM compares it for identity. The
  // class inherits IUnknown through three bases, so one of them is fixed here.
  if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IZelDiagnosticConfig) {
    *object = static_cast<IZelDiagnosticConfig*>(this);
  } else if (iid == IID_IConnectionPointContainer) {
    *object = static_cast<IConnectionPointContainer*>(this);
  } else {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG CZelDiagConfig::AddRef() { return ++m_cRef; }

ULONG CZelDiagConfig::Release() {
  ULONG left = --m_cRef;
  if (left == 0) delete this;
  return left;
}

HRESULT CZelDiagConfig::GetTypeInfoCount(UINT* count) {
  if (count == nullptr) return E_POINTER;
  *count = 0;
  return S_OK;
}
HRESULT CZelDiagConfig::GetTypeInfo(UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }
HRESULT CZelDiagConfig::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }
HRESULT CZelDiagConfig::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
  return E_NOTIMPL;
}

// Shared body of the two feature getters; operation is the name under which a test rule can make
// the call fail. A null feature reads as an empty name, which the parser never stores, so it gives
// 0.
HRESULT CZelDiagConfig::FeatureValue(const char* operation, BSTR feature, ULONG* value) {
  if (value == nullptr) return E_POINTER;
  *value = 0;
  if (HRESULT hr = InjectedFailure(operation, BstrView(feature)); FAILED(hr)) return hr;
  std::u16string maker, application;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    maker = m_strMaker;
    application = m_strApplication;
  }
  // Asked without m_lock, as the store may have to read the file first. The shared pointer keeps
  // this snapshot alive while app points into it, even if the file is read again meanwhile.
  auto data = ConfigStore::Instance().Current();
  if (const ApplicationData* app = data->Find(maker, application)) *value = app->FlagOf(BstrView(feature));
  return S_OK;
}

HRESULT CZelDiagConfig::get_FeatureFlag(BSTR feature, ULONG* value) {
  return FeatureValue("ZelDiagConfig.get_FeatureFlag", feature, value);
}

HRESULT CZelDiagConfig::GetFeatureValue(BSTR feature, ULONG* value) {
  return FeatureValue("ZelDiagConfig.GetFeatureValue", feature, value);
}

// Slots the system never calls.
HRESULT CZelDiagConfig::Reserved9() { return E_NOTIMPL; }
HRESULT CZelDiagConfig::Reserved10() { return E_NOTIMPL; }
HRESULT CZelDiagConfig::Reserved12() { return E_NOTIMPL; }
HRESULT CZelDiagConfig::Reserved14() { return E_NOTIMPL; }

// The text is copied and not checked against the configuration. The selected application stays as
// it was, so changing the maker alone forms a new pair with it.
HRESULT CZelDiagConfig::SelectMaker(BSTR maker) {
  if (HRESULT hr = InjectedFailure("ZelDiagConfig.SelectMaker", BstrView(maker)); FAILED(hr)) return hr;
  std::lock_guard<std::mutex> guard(m_lock);
  m_strMaker = BstrView(maker);
  return S_OK;
}

HRESULT CZelDiagConfig::SelectApplication(BSTR application) {
  if (HRESULT hr = InjectedFailure("ZelDiagConfig.SelectApplication", BstrView(application));
      FAILED(hr))
    return hr;
  std::lock_guard<std::mutex> guard(m_lock);
  m_strApplication = BstrView(application);
  return S_OK;
}

HRESULT CZelDiagConfig::GetApplication(BSTR application, IDispatch** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (HRESULT hr = InjectedFailure("ZelDiagConfig.GetApplication", BstrView(application));
      FAILED(hr))
    return hr;
  // Asking for an application's object also selects that application, so the emitter path asked
  // next is the application's.
  std::u16string maker;
  {
    // Reading the maker and storing the application under one lock keeps another thread's
    // selection from falling between them.
    std::lock_guard<std::mutex> guard(m_lock);
    maker = m_strMaker;
    m_strApplication = BstrView(application);
  }
  std::vector<std::u16string> names;
  auto data = ConfigStore::Instance().Current();
  // Looks up the argument rather than m_strApplication, which another thread may have changed by
  // now. An unknown application still gets an object, with a feature count of 0.
  if (const ApplicationData* app = data->Find(maker, BstrView(application)))
    for (const auto& feature : app->features) names.push_back(feature.first);
  *object = new CZelDiagApplication(std::move(names));
  return S_OK;
}

// Without a configured path the caller gets an empty string to free, not null; null is left for a
// failed allocation.
HRESULT CZelDiagConfig::get_EmitterPath(BSTR* path) {
  if (path == nullptr) return E_POINTER;
  *path = nullptr;
  if (HRESULT hr = InjectedFailure("ZelDiagConfig.get_EmitterPath"); FAILED(hr)) return hr;
  std::u16string maker, application;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    maker = m_strMaker;
    application = m_strApplication;
  }
  std::u16string emitter;
  auto data = ConfigStore::Instance().Current();
  if (const ApplicationData* app = data->Find(maker, application)) emitter = app->emitterPath;
  *path = SysAllocStringLen(emitter.data(), static_cast<UINT>(emitter.size()));
  return *path != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT CZelDiagConfig::EnumConnectionPoints(IEnumConnectionPoints**) { return E_NOTIMPL; }

HRESULT CZelDiagConfig::FindConnectionPoint(REFIID iid, IConnectionPoint** point) {
  if (point == nullptr) return E_POINTER;
  *point = nullptr;
  if (iid != DIID__IZelDiagConfigEvents) return CONNECT_E_NOCONNECTION;
  *point = static_cast<IConnectionPoint*>(this);
  // The connection point is this same object, so holding it keeps the whole configuration object
  // alive.
  AddRef();
  return S_OK;
}

HRESULT CZelDiagConfig::GetConnectionInterface(IID* iid) {
  if (iid == nullptr) return E_POINTER;
  *iid = DIID__IZelDiagConfigEvents;
  return S_OK;
}

HRESULT CZelDiagConfig::GetConnectionPointContainer(IConnectionPointContainer** container) {
  if (container == nullptr) return E_POINTER;
  *container = static_cast<IConnectionPointContainer*>(this);
  AddRef();
  return S_OK;
}

HRESULT CZelDiagConfig::Advise(IUnknown* sink, DWORD* cookie) {
  if (cookie == nullptr) return E_POINTER;
  *cookie = 0;
  if (sink == nullptr) return E_POINTER;
  if (HRESULT hr = InjectedFailure("ZelDiagConfig.Advise"); FAILED(hr)) return hr;
  ComPtr<IDispatch> events;
  // The sink is queried before the lock is taken, because this runs foreign code that might call
  // back into this object. A sink that knows only plain IDispatch is accepted too.
  if (FAILED(sink->QueryInterface(DIID__IZelDiagConfigEvents, events.PpvArg())) &&
      FAILED(sink->QueryInterface(IID_IDispatch, events.PpvArg())))
    return CONNECT_E_CANNOTCONNECT;
  std::lock_guard<std::mutex> guard(m_lock);
  *cookie = m_dwNextCookie++;
  // Advising one sink twice makes two entries with different cookies, and each needs its own
  // Unadvise.
  m_sinks.emplace_back(*cookie, std::move(events));
  return S_OK;
}

HRESULT CZelDiagConfig::Unadvise(DWORD cookie) {
  // Declared before the guard because locals are destroyed in reverse order. The last Release of a
  // sink may call back into this object, and m_lock is not recursive.
  ComPtr<IDispatch> released;  // let go after the lock
  std::lock_guard<std::mutex> guard(m_lock);
  for (auto it = m_sinks.begin(); it != m_sinks.end(); ++it) {
    if (it->first == cookie) {
      released = std::move(it->second);
      m_sinks.erase(it);
      return S_OK;
    }
  }
  return CONNECT_E_NOCONNECTION;
}

HRESULT CZelDiagConfig::EnumConnections(IEnumConnections**) { return E_NOTIMPL; }

// Appends without clearing, so one vector can gather the sinks of several objects. A sink
// unadvised after this copy stays referenced by the vector and may still be called from it.
void CZelDiagConfig::CollectSinks(std::vector<ComPtr<IDispatch>>* sinks) {
  std::lock_guard<std::mutex> guard(m_lock);
  for (const auto& entry : m_sinks) sinks->push_back(entry.second);
}

}  // namespace diagconfig
