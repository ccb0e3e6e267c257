// The configuration class of the stand-in: IZelDiagnosticConfig with its connection point for
// _IZelDiagConfigEvents. Free-threaded: any thread may call it. Every method can be made to fail
// through the platform's fault injection (operation "ZelDiagConfig.<method>", argument the method's
// text argument where it has one).
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/ZelDiagnosticConfigLib.h"
#include "platform/com.h"

namespace diagconfig {

// One object plays three roles: the configuration interface, the connection point container and
// its single connection point. All three share one reference count, so a pointer to any of them
// keeps the object alive.
class CZelDiagConfig final : public IZelDiagnosticConfig,
                             public platform::IConnectionPointContainer,
                             public platform::IConnectionPoint {
 public:
  // Registers the object with the store and leaves one reference with the creator.
  CZelDiagConfig();

  // IUnknown
  platform::HRESULT STDMETHODCALLTYPE QueryInterface(platform::REFIID iid, void** object) override;
  platform::ULONG STDMETHODCALLTYPE AddRef() override;
  // Deletes the object at zero, which also deregisters it from the store.
  platform::ULONG STDMETHODCALLTYPE Release() override;

  // IDispatch (no late binding)
  platform::HRESULT STDMETHODCALLTYPE GetTypeInfoCount(platform::UINT* count) override;
  platform::HRESULT STDMETHODCALLTYPE GetTypeInfo(platform::UINT index, platform::LCID lcid,
                                                  platform::ITypeInfo** info) override;
  platform::HRESULT STDMETHODCALLTYPE GetIDsOfNames(platform::REFIID iid, platform::LPOLESTR* names,
                                                    platform::UINT count, platform::LCID lcid,
                                                    platform::DISPID* ids) override;
  platform::HRESULT STDMETHODCALLTYPE Invoke(platform::DISPID id, platform::REFIID iid,
                                             platform::LCID lcid, platform::WORD flags,
                                             platform::DISPPARAMS* params, platform::VARIANT* result,
                                             platform::EXCEPINFO* excep,
                                             platform::UINT* argError) override;

  // IZelDiagnosticConfig
  platform::HRESULT STDMETHODCALLTYPE get_FeatureFlag(platform::BSTR feature,
                                                      platform::ULONG* value) override;
  // Gives the same answer as get_FeatureFlag; only the operation name for fault injection differs.
  platform::HRESULT STDMETHODCALLTYPE GetFeatureValue(platform::BSTR feature,
                                                      platform::ULONG* value) override;
  platform::HRESULT STDMETHODCALLTYPE Reserved9() override;
  platform::HRESULT STDMETHODCALLTYPE Reserved10() override;
  // The selection belongs to this object, so threads that share one object also share what is
  // selected.
  platform::HRESULT STDMETHODCALLTYPE SelectMaker(platform::BSTR maker) override;
  platform::HRESULT STDMETHODCALLTYPE Reserved12() override;
  // Takes effect for later feature and emitter queries; the name need not be configured.
  platform::HRESULT STDMETHODCALLTYPE SelectApplication(platform::BSTR application) override;
  platform::HRESULT STDMETHODCALLTYPE Reserved14() override;
  // Besides returning the names object, this changes the selected application. The caller owns the
  // returned reference.
  platform::HRESULT STDMETHODCALLTYPE GetApplication(platform::BSTR application,
                                                     platform::IDispatch** object) override;
  // Uses the current selection, so a maker and an application must have been chosen before.
  platform::HRESULT STDMETHODCALLTYPE get_EmitterPath(platform::BSTR* path) override;

  // IConnectionPointContainer
  platform::HRESULT STDMETHODCALLTYPE EnumConnectionPoints(
      platform::IEnumConnectionPoints** points) override;
  // Succeeds for the one event interface only; the returned pointer carries a reference.
  platform::HRESULT STDMETHODCALLTYPE FindConnectionPoint(platform::REFIID iid,
                                                          platform::IConnectionPoint** point) override;

  // IConnectionPoint
  platform::HRESULT STDMETHODCALLTYPE GetConnectionInterface(platform::IID* iid) override;
  platform::HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(
      platform::IConnectionPointContainer** container) override;
  // Holds a reference to the sink until Unadvise or the end of this object. The cookie is 0 when
  // the call fails.
  platform::HRESULT STDMETHODCALLTYPE Advise(platform::IUnknown* sink,
                                             platform::DWORD* cookie) override;
  // A cookie that is unknown or already used up gives CONNECT_E_NOCONNECTION.
  platform::HRESULT STDMETHODCALLTYPE Unadvise(platform::DWORD cookie) override;
  platform::HRESULT STDMETHODCALLTYPE EnumConnections(
      platform::IEnumConnections** connections) override;

  // The advised sinks, with a reference each (for firing).
  void CollectSinks(std::vector<platform::ComPtr<platform::IDispatch>>* sinks);

 private:
  // Private, so the object cannot be put on the stack or deleted directly, past its reference
  // count.
  ~CZelDiagConfig();
  platform::HRESULT FeatureValue(const char* operation, platform::BSTR feature,
                                 platform::ULONG* value);

  std::atomic<platform::ULONG> m_cRef{1};
  // Guards the selection, the next cookie and the sink list. It is not held during calls into the
  // store or while a new sink is queried, so those calls cannot deadlock on it.
  std::mutex m_lock;
  // Empty until selected; together with m_strApplication it forms the lookup key.
  std::u16string m_strMaker;
  std::u16string m_strApplication;
  // Starts at 1, so the first cookie differs from the 0 that a failed Advise leaves.
  platform::DWORD m_dwNextCookie = 1;
  // Cookie and sink pairs in the order they were advised.
  std::vector<std::pair<platform::DWORD, platform::ComPtr<platform::IDispatch>>> m_sinks;
};

}  // namespace diagconfig
