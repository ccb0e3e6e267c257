// Small class-library helpers for writing COM objects: a reference-counted object base with its
// QueryInterface table, a generic class factory, default IDispatch members, connection points and an
// event sink whose Invoke calls a handler.
//
// Header-only: every library that includes it gets its own module lock count (hidden visibility),
// which its DllCanUnloadNow reads.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <new>
#include <tuple>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/com.h"

namespace platform::atl {

// Living objects and LockServer locks of this module.
class ModuleLock {
 public:
  static void Lock() { count_.fetch_add(1, std::memory_order_relaxed); }
  static void Unlock() {
    if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      if (void (*handler)() = lastUnlock_.load(std::memory_order_acquire)) handler();
    }
  }
  static LONG Count() { return count_.load(std::memory_order_acquire); }
  // Called whenever the count drops to 0 (a local server's module ends its program then).
  static void SetLastUnlockHandler(void (*handler)()) { lastUnlock_.store(handler, std::memory_order_release); }

 private:
  static inline std::atomic<LONG> count_{0};
  static inline std::atomic<void (*)()> lastUnlock_{nullptr};
};

// IDispatch members for interfaces that are called through their method table only: no type
// information, no late binding.
template <class I>
class DispatchImpl : public I {
 public:
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info) *info = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                   UINT*) override {
    return E_NOTIMPL;
  }

 protected:
  ~DispatchImpl() = default;
};

class ConnectionPointContainerImpl;

}  // namespace platform::atl

namespace platform {
template <class I>
struct InterfaceId<atl::DispatchImpl<I>> : InterfaceId<I> {};
template <>
struct InterfaceId<atl::ConnectionPointContainerImpl> : InterfaceId<IConnectionPointContainer> {};
}  // namespace platform

namespace platform::atl {

// The object base. Derived lists the interfaces it implements (interface types, or the helper
// classes above); QueryInterface answers IUnknown, each listed interface and IDispatch for the first
// listed interface that derives from it. The reference count is atomic, so objects may be used from
// any thread.
//
// Derived may define:
//   static constexpr bool kAggregatable = true;   to accept an outer unknown (default: refused)
//   HRESULT FinalConstruct();                      run after construction; a failure destroys it
//   void FinalRelease();                           run before destruction
template <class Derived, class... Interfaces>
class ComObject : public Interfaces... {
  static_assert(sizeof...(Interfaces) > 0, "a COM object implements at least one interface");
  using First = std::tuple_element_t<0, std::tuple<Interfaces...>>;

 public:
  static constexpr bool kAggregatable = false;
  static constexpr bool kLocksModule = true;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (outer_) return outer_->QueryInterface(iid, object);
    return InternalQueryInterface(iid, object);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return outer_ ? outer_->AddRef() : InternalAddRef(); }
  ULONG STDMETHODCALLTYPE Release() override {
    return outer_ ? outer_->Release() : InternalRelease();
  }

  // Creates an object and asks it for iid. With an outer unknown, iid must be IID_IUnknown and the
  // answer is the object's own (non-delegating) unknown, held once by the outer object.
  template <class... Args>
  static HRESULT CreateObject(IUnknown* outer, REFIID iid, void** object, Args&&... args) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer && (!Derived::kAggregatable || iid != IID_IUnknown)) return CLASS_E_NOAGGREGATION;
    Derived* p = new (std::nothrow) Derived(std::forward<Args>(args)...);
    if (!p) return E_OUTOFMEMORY;
    ComObject* base = p;
    base->refs_.store(1, std::memory_order_relaxed);  // held across FinalConstruct
    HRESULT hr = S_OK;
    if constexpr (requires(Derived& d) { d.FinalConstruct(); }) hr = p->FinalConstruct();
    if (FAILED(hr)) {
      base->refs_.store(0, std::memory_order_relaxed);
      delete p;
      return hr;
    }
    if (outer) {
      base->outer_ = outer;
      *object = &base->inner_;
      return S_OK;
    }
    hr = base->InternalQueryInterface(iid, object);
    base->InternalRelease();
    return hr;
  }

  // The object's identity: the outer object's unknown when aggregated, else its own.
  IUnknown* ControllingUnknown() { return outer_ ? outer_ : static_cast<First*>(this); }

  // A new object not aggregated, with one reference; null when it could not be made.
  template <class... Args>
  static ComPtr<Derived> Make(Args&&... args) {
    void* object = nullptr;
    if (FAILED(CreateObject(nullptr, IID_IUnknown, &object, std::forward<Args>(args)...))) return {};
    auto* unk = static_cast<IUnknown*>(object);
    Derived* p = static_cast<Derived*>(static_cast<First*>(unk));
    return ComPtr<Derived>::Attach(p);
  }

 protected:
  ComObject() {
    if constexpr (Derived::kLocksModule) ModuleLock::Lock();
  }
  virtual ~ComObject() {
    if constexpr (Derived::kLocksModule) ModuleLock::Unlock();
  }
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  HRESULT InternalQueryInterface(REFIID iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    IUnknown* found = nullptr;
    if (iid == IID_IUnknown) {
      found = static_cast<First*>(this);
    } else {
      ((found = found ? found : Match<Interfaces>(iid)), ...);
      if (!found && iid == IID_IDispatch) ((found = found ? found : MatchDispatch<Interfaces>()), ...);
    }
    if (!found) return E_NOINTERFACE;
    found->AddRef();
    *object = found;
    return S_OK;
  }
  ULONG InternalAddRef() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG InternalRelease() {
    ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
      Derived* self = static_cast<Derived*>(this);
      if constexpr (requires(Derived& d) { d.FinalRelease(); }) self->FinalRelease();
      delete self;
    }
    return left;
  }

 private:
  // The own unknown of an aggregated object: never delegates.
  struct InnerUnknown final : IUnknown {
    explicit InnerUnknown(ComObject* o) : owner(o) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
      if (!object) return E_POINTER;
      if (iid == IID_IUnknown) {
        *object = this;
        AddRef();
        return S_OK;
      }
      return owner->InternalQueryInterface(iid, object);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return owner->InternalAddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return owner->InternalRelease(); }
    ComObject* owner;
  };

  template <class I>
  IUnknown* Match(REFIID iid) {
    if (iid == InterfaceId<I>::value) return static_cast<I*>(this);
    return nullptr;
  }
  template <class I>
  IUnknown* MatchDispatch() {
    if constexpr (std::is_base_of_v<IDispatch, I>) {
      return static_cast<IDispatch*>(static_cast<I*>(this));
    } else {
      return nullptr;
    }
  }

  std::atomic<ULONG> refs_{0};
  IUnknown* outer_ = nullptr;
  InnerUnknown inner_{this};
};

// The class object of T (a ComObject): CreateInstance passes the outer unknown on; LockServer
// counts in the module lock. The factory itself does not keep its module loaded.
template <class T>
class ClassFactory final : public ComObject<ClassFactory<T>, IClassFactory> {
 public:
  static constexpr bool kLocksModule = false;

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    return T::CreateObject(outer, iid, object);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    if (lock) {
      ModuleLock::Lock();
    } else {
      ModuleLock::Unlock();
    }
    return S_OK;
  }
};

class ConnectionPoint;

// IConnectionPointContainer over the ConnectionPoint members of the object.
class ConnectionPointContainerImpl : public IConnectionPointContainer {
 public:
  HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** points) override {
    if (points) *points = nullptr;
    return E_NOTIMPL;  // no caller enumerates; FindConnectionPoint serves
  }
  inline HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID iid, IConnectionPoint** point) override;

 protected:
  ~ConnectionPointContainerImpl() = default;

 private:
  friend class ConnectionPoint;
  std::vector<ConnectionPoint*> points_;  // members of the same object: set at construction
};

// One outgoing interface of an object: a member of the object, registered with its container when
// constructed, counted with the object. Sinks are held (AddRef) from Advise to Unadvise.
class ConnectionPoint final : public IConnectionPoint {
 public:
  ConnectionPoint(ConnectionPointContainerImpl* container, REFIID iid)
      : container_(container), iid_(iid) {
    container_->points_.push_back(this);
  }
  ~ConnectionPoint() {
    for (auto& s : sinks_) s.second->Release();
  }
  ConnectionPoint(const ConnectionPoint&) = delete;
  ConnectionPoint& operator=(const ConnectionPoint&) = delete;

  REFIID Iid() const { return iid_; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid != IID_IUnknown && iid != IID_IConnectionPoint) return E_NOINTERFACE;
    *object = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return container_->AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return container_->Release(); }

  HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) override {
    if (!iid) return E_POINTER;
    *iid = iid_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** cpc) override {
    if (!cpc) return E_POINTER;
    *cpc = container_;
    container_->AddRef();
    return S_OK;
  }
  // The sink must answer the outgoing interface; the cookie is never 0.
  HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) override {
    if (!cookie) return E_POINTER;
    *cookie = 0;
    if (!sink) return E_POINTER;
    void* answered = nullptr;
    if (FAILED(sink->QueryInterface(iid_, &answered)) || !answered) return CONNECT_E_CANNOTCONNECT;
    std::lock_guard<std::mutex> guard(lock_);
    DWORD c = nextCookie_++;
    if (nextCookie_ == 0) nextCookie_ = 1;
    sinks_.emplace_back(c, static_cast<IUnknown*>(answered));
    *cookie = c;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override {
    IUnknown* sink = nullptr;
    {
      std::lock_guard<std::mutex> guard(lock_);
      for (auto it = sinks_.begin(); it != sinks_.end(); ++it) {
        if (it->first == cookie) {
          sink = it->second;
          sinks_.erase(it);
          break;
        }
      }
    }
    if (!sink) return CONNECT_E_NOCONNECTION;
    sink->Release();  // outside the lock: the sink may call back
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** connections) override {
    if (connections) *connections = nullptr;
    return E_NOTIMPL;  // firing goes through Sinks()
  }

  // The advised sinks at this moment (each as answered for the outgoing interface), held.
  std::vector<ComPtr<IUnknown>> Sinks() const {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<ComPtr<IUnknown>> out;
    out.reserve(sinks_.size());
    for (const auto& s : sinks_) out.emplace_back(s.second);
    return out;
  }
  // For a dispatch interface: Invoke(id) as a method on every sink advised at this moment, with
  // `params` (none when null). Answers the number of sinks called; their results are not used.
  std::size_t FireDispatch(DISPID id, DISPPARAMS* params = nullptr) const {
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    auto sinks = Sinks();
    for (auto& s : sinks) {
      static_cast<IDispatch*>(s.Get())->Invoke(id, IID_NULL, 0, DISPATCH_METHOD,
                                               params ? params : &none, nullptr, nullptr, nullptr);
    }
    return sinks.size();
  }

 private:
  ConnectionPointContainerImpl* container_;
  IID iid_;
  mutable std::mutex lock_;
  std::vector<std::pair<DWORD, IUnknown*>> sinks_;
  DWORD nextCookie_ = 1;
};

inline HRESULT ConnectionPointContainerImpl::FindConnectionPoint(REFIID iid, IConnectionPoint** point) {
  if (!point) return E_POINTER;
  *point = nullptr;
  for (ConnectionPoint* cp : points_) {
    if (cp->Iid() == iid) {
      *point = cp;
      cp->AddRef();
      return S_OK;
    }
  }
  return CONNECT_E_NOCONNECTION;
}

// A sink for a dispatch event interface: Invoke calls the handler with the dispatch id and the
// arguments. The owner keeps it as a base or a member; what is advised is a small counted object
// inside it, so a source that still holds the sink after Unadvise (a firing that took its list of
// sinks just before) reaches nothing that is gone: once unadvised, the handler is not called again.
// Unadvise (and the destructor) wait for handler calls running on other threads, so the owner must
// not hold a lock the handler takes while it unadvises.
class DispEventSink {
 public:
  using Handler = std::function<HRESULT(DISPID id, DISPPARAMS* params)>;

  DispEventSink(REFIID events, Handler handler) : core_(Core::Make(events, std::move(handler))) {}
  virtual ~DispEventSink() { Unadvise(); }
  DispEventSink(const DispEventSink&) = delete;
  DispEventSink& operator=(const DispEventSink&) = delete;

  // Connects to the source's connection point for the event interface; one connection at a time.
  HRESULT Advise(IUnknown* source) {
    if (!source) return E_POINTER;
    if (!core_) return E_OUTOFMEMORY;
    std::lock_guard<std::mutex> guard(lock_);
    if (point_) return CONNECT_E_ADVISELIMIT;
    ComPtr<IConnectionPointContainer> cpc;
    HRESULT hr = source->QueryInterface(IID_IConnectionPointContainer, cpc.PpvArg());
    if (FAILED(hr)) return hr;
    ComPtr<IConnectionPoint> cp;
    hr = cpc->FindConnectionPoint(core_->Events(), cp.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    core_->Attach();
    DWORD cookie = 0;
    hr = cp->Advise(static_cast<IDispatch*>(core_.Get()), &cookie);
    if (FAILED(hr)) {
      core_->Detach();
      return hr;
    }
    point_ = std::move(cp);
    cookie_ = cookie;
    return S_OK;
  }
  // S_FALSE when not connected.
  HRESULT Unadvise() {
    ComPtr<IConnectionPoint> cp;
    DWORD cookie;
    {
      std::lock_guard<std::mutex> guard(lock_);
      cp = std::move(point_);
      cookie = std::exchange(cookie_, 0);
    }
    if (!cp) return S_FALSE;
    core_->Detach();
    return cp->Unadvise(cookie);
  }
  // 0 while not connected.
  DWORD Cookie() const {
    std::lock_guard<std::mutex> guard(lock_);
    return cookie_;
  }
  // What the source holds: answers IUnknown, IDispatch and the event interface.
  IDispatch* Dispatch() const { return core_.Get(); }

 private:
  class Core final : public IDispatch {
   public:
    static ComPtr<Core> Make(REFIID events, Handler handler) {
      Core* c = new (std::nothrow) Core(events, std::move(handler));
      return ComPtr<Core>::Attach(c);
    }
    REFIID Events() const { return events_; }
    void Attach() {
      std::lock_guard<std::mutex> guard(lock_);
      attached_ = true;
    }
    // No handler call starts after this; waits for those running on other threads.
    void Detach() {
      std::unique_lock<std::mutex> guard(lock_);
      attached_ = false;
      auto self = std::this_thread::get_id();
      idle_.wait(guard, [&] {
        for (auto id : running_)
          if (id != self) return false;
        return true;
      });
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
      if (!object) return E_POINTER;
      *object = nullptr;
      if (iid != IID_IUnknown && iid != IID_IDispatch && iid != events_) return E_NOINTERFACE;
      *object = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG STDMETHODCALLTYPE Release() override {
      ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
      if (left == 0) delete this;
      return left;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
      if (!count) return E_POINTER;
      *count = 0;
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
      if (info) *info = nullptr;
      return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
      return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID, WORD, DISPPARAMS* params, VARIANT*,
                                     EXCEPINFO*, UINT*) override {
      if (iid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
      auto self = std::this_thread::get_id();
      {
        std::lock_guard<std::mutex> guard(lock_);
        if (!attached_) return S_OK;  // unadvised: the event goes nowhere
        running_.push_back(self);
      }
      HRESULT hr = handler_ ? handler_(id, params) : DISP_E_MEMBERNOTFOUND;
      {
        std::lock_guard<std::mutex> guard(lock_);
        running_.erase(std::find(running_.begin(), running_.end(), self));
      }
      idle_.notify_all();
      return hr;
    }

   private:
    Core(REFIID events, Handler handler) : events_(events), handler_(std::move(handler)) {}
    ~Core() = default;

    IID events_;
    Handler handler_;
    std::atomic<ULONG> refs_{1};
    std::mutex lock_;
    std::condition_variable idle_;
    bool attached_ = false;
    std::vector<std::thread::id> running_;
  };

  ComPtr<Core> core_;
  mutable std::mutex lock_;
  ComPtr<IConnectionPoint> point_;
  DWORD cookie_ = 0;
};

}  // namespace platform::atl
