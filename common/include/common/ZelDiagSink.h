// The diagnostics sink: the log object of the service, the driver library and the in-process server.
// It takes its flag words from the outside diagnostics configuration component and hands every record
// to the export "Emit" of the emitter library that the configuration names.
//
// The sink is reference-counted (it is also the configuration's event sink): the sink thread holds
// the published reference, and an event delivery in flight keeps the object alive past withdrawal.
#pragma once

#include <atomic>
#include <shared_mutex>
#include <string>

#include "common/LogInterface.h"
#include "common/ZelDiagnosticConfigLib.h"
#include "platform/com.h"
#include "platform/loader.h"
#include "platform/sync.h"

class _ZelDiagSink final : public CLogInterface, public platform::IDispatch {
 public:
  _ZelDiagSink(platform::LPCWSTR maker, platform::LPCWSTR application);

  // CLogInterface
  void Write(platform::DWORD level, platform::DWORD processId, platform::DWORD threadId,
             platform::LPCWSTR timeText, platform::LPCWSTR featureName,
             platform::LPCWSTR text) override;
  platform::DWORD* GetFeatureFlag(std::u16string featureName) override;

  // IUnknown, IDispatch: the events of the configuration (_IZelDiagConfigEvents).
  platform::HRESULT STDMETHODCALLTYPE QueryInterface(platform::REFIID iid, void** object) override;
  platform::ULONG STDMETHODCALLTYPE AddRef() override;
  platform::ULONG STDMETHODCALLTYPE Release() override;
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

  // The handler of event dispatch id 1: rebinds the emitter and refreshes the flag words.
  platform::HRESULT OnConfigChanged();

  // Binds the emitter the configuration names and refreshes the flag words of every configured
  // feature of the application.
  void Reconfigure(IZelDiagnosticConfig* config);

  // True when the configuration component could be created.
  bool HasConfiguration() const { return m_pConfig != nullptr; }

  // Withdrawal by the sink thread (under the global sink lock): disconnects the events, revokes the
  // configuration from the global interface table and releases it. The emitter stays loaded.
  void Shutdown();

 private:
  ~_ZelDiagSink() override;
  void Connect();
  void BindEmitter(const std::u16string& path);

  platform::DWORD m_dwEventCookie = 0;  // 0: not connected
  platform::ComPtr<IZelDiagnosticConfig> m_pConfig;
  std::atomic<platform::DWORD> m_dwGitCookie{0};  // 0: not registered
  platform::ComPtr<platform::IGlobalInterfaceTable> m_pGit;
  platform::CRITICAL_SECTION m_csSink;  // emitter binding and refresh
  const std::u16string m_strMaker;
  const std::u16string m_strApplication;
  std::u16string m_strEmitterPath;  // the path of the bound emitter; empty while none is bound
  // Shared by Write around Emit, exclusive only while the binding is swapped, so no record runs into
  // a library that is being released.
  std::shared_mutex m_bindingLock;
  platform::HMODULE m_hEmitter = nullptr;
  PFN_ZelEmit m_pfnEmit = nullptr;
  std::atomic<platform::ULONG> m_cRef{1};
  bool m_bClosed = false;  // withdrawn; under the global sink lock
};
