// The global interface table: one per process. Objects of this runtime are in-process and
// free-threaded, so every COM thread gets the registered pointer itself; an object registered from a
// single-threaded apartment is handed to other threads through the local-server runtime's
// cross-apartment seam when one is installed.
#include <map>
#include <mutex>

#include "com_runtime.h"
#include "platform/thread.h"

namespace platform {
namespace {

struct GitEntry {
  IUnknown* object;  // held, as answered for iid
  IID iid;
  detail::ApartmentKind apartment;
  DWORD threadId;
};

class GlobalInterfaceTable final : public IGlobalInterfaceTable {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid != IID_IUnknown && iid != IID_IGlobalInterfaceTable) return E_NOINTERFACE;
    *object = static_cast<IGlobalInterfaceTable*>(this);
    return S_OK;
  }
  // The table lives as long as the process.
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  HRESULT STDMETHODCALLTYPE RegisterInterfaceInGlobal(IUnknown* object, REFIID iid,
                                                      DWORD* cookie) override {
    detail::EnterPlatformCall();
    if (!cookie) return E_INVALIDARG;
    *cookie = 0;
    if (!object) return E_INVALIDARG;
    if (!detail::ApartmentEntered()) return CO_E_NOTINITIALIZED;
    void* answered = nullptr;
    HRESULT hr = object->QueryInterface(iid, &answered);
    if (FAILED(hr)) return hr;
    if (!answered) return E_NOINTERFACE;
    std::lock_guard<std::mutex> guard(lock_);
    DWORD c = next_++;
    if (next_ == 0) next_ = 1;
    entries_[c] = {static_cast<IUnknown*>(answered), iid, detail::CurrentApartment(), GetCurrentThreadId()};
    *cookie = c;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE RevokeInterfaceFromGlobal(DWORD cookie) override {
    detail::EnterPlatformCall();
    if (!detail::ApartmentEntered()) return CO_E_NOTINITIALIZED;
    IUnknown* object = nullptr;
    {
      std::lock_guard<std::mutex> guard(lock_);
      auto it = entries_.find(cookie);
      if (it == entries_.end()) return E_INVALIDARG;
      object = it->second.object;
      entries_.erase(it);
    }
    object->Release();  // outside the lock: the object may go away now
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetInterfaceFromGlobal(DWORD cookie, REFIID iid, void** object) override {
    detail::EnterPlatformCall();
    if (!object) return E_INVALIDARG;
    *object = nullptr;
    if (!detail::ApartmentEntered()) return CO_E_NOTINITIALIZED;
    GitEntry entry;
    {
      std::lock_guard<std::mutex> guard(lock_);
      auto it = entries_.find(cookie);
      if (it == entries_.end()) return E_INVALIDARG;
      entry = it->second;
      entry.object->AddRef();
    }
    HRESULT hr;
    detail::LocalServerSeams seams = detail::CurrentSeams();
    if (entry.apartment == detail::ApartmentKind::kSingleThreaded &&
        entry.threadId != GetCurrentThreadId() && seams.crossApartment) {
      hr = seams.crossApartment(entry.object, iid, entry.threadId, object);
    } else {
      hr = entry.object->QueryInterface(iid, object);
    }
    entry.object->Release();
    return hr;
  }

  void Reset() {
    std::map<DWORD, GitEntry> old;
    {
      std::lock_guard<std::mutex> guard(lock_);
      old.swap(entries_);
    }
    for (auto& e : old) e.second.object->Release();
  }

 private:
  std::mutex lock_;
  std::map<DWORD, GitEntry> entries_;
  DWORD next_ = 1;
};

GlobalInterfaceTable& Table() {
  static GlobalInterfaceTable* table = new GlobalInterfaceTable;  // never destroyed
  return *table;
}

}  // namespace

namespace detail {

IGlobalInterfaceTable* GlobalInterfaceTableObject() { return &Table(); }

void ResetGlobalInterfaceTable() { Table().Reset(); }

}  // namespace detail
}  // namespace platform
