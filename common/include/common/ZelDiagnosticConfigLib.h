// The outside diagnostics configuration component as the sink uses it: its class, its interfaces in
// method-table order, its event interface, and the shape of the emitter library's export "Emit".
//
// Only the positions the sink calls carry meaning (configuration: 7, 8, 11, 13, 15, 16; per
// application: 8, 9); the other slots keep the table in shape and answer E_NOTIMPL.
#pragma once

#include "platform/com.h"
#include "platform/guid.h"
#include "platform/oleauto.h"

inline constexpr platform::CLSID CLSID_ZelDiagnosticConfig =
    platform::MakeGuid("{45B835A2-13B9-4254-BD73-7B7607B19E19}");
inline constexpr platform::IID IID_IZelDiagnosticConfig =
    platform::MakeGuid("{080AEA10-544D-4930-A730-E723C4C3EEED}");
inline constexpr platform::IID IID_IZelDiagApplication =
    platform::MakeGuid("{2A3E6AFB-6708-401F-975E-EDF23668F4BD}");
inline constexpr platform::IID DIID__IZelDiagConfigEvents =
    platform::MakeGuid("{4910CBCE-26EA-46C2-A5AB-E5C79E66DAA0}");

// Dispatch id of the configuration-changed event.
constexpr platform::DISPID DISPID_ZelDiagConfigChanged = 1;

// The configuration interface (dual).
struct IZelDiagnosticConfig : platform::IDispatch {
  // 7: the flag word of a feature of the selected application (0 when unknown).
  virtual platform::HRESULT STDMETHODCALLTYPE get_FeatureFlag(platform::BSTR feature,
                                                              platform::ULONG* value) = 0;
  // 8: the same value; the sink's refresh of all features asks this one.
  virtual platform::HRESULT STDMETHODCALLTYPE GetFeatureValue(platform::BSTR feature,
                                                              platform::ULONG* value) = 0;
  virtual platform::HRESULT STDMETHODCALLTYPE Reserved9() = 0;
  virtual platform::HRESULT STDMETHODCALLTYPE Reserved10() = 0;
  // 11: selects the maker.
  virtual platform::HRESULT STDMETHODCALLTYPE SelectMaker(platform::BSTR maker) = 0;
  virtual platform::HRESULT STDMETHODCALLTYPE Reserved12() = 0;
  // 13: selects the application whose values the feature queries answer.
  virtual platform::HRESULT STDMETHODCALLTYPE SelectApplication(platform::BSTR application) = 0;
  virtual platform::HRESULT STDMETHODCALLTYPE Reserved14() = 0;
  // 15: an object answering IZelDiagApplication for the application of the selected maker.
  virtual platform::HRESULT STDMETHODCALLTYPE GetApplication(platform::BSTR application,
                                                             platform::IDispatch** object) = 0;
  // 16: the full path of the emitter library of the selected maker and application (empty: none).
  virtual platform::HRESULT STDMETHODCALLTYPE get_EmitterPath(platform::BSTR* path) = 0;

 protected:
  ~IZelDiagnosticConfig() = default;
};

// The per-application interface.
struct IZelDiagApplication : platform::IDispatch {
  virtual platform::HRESULT STDMETHODCALLTYPE Reserved7() = 0;
  // 8: the name of the feature with a 1-based index.
  virtual platform::HRESULT STDMETHODCALLTYPE get_FeatureName(platform::LONG index,
                                                              platform::BSTR* name) = 0;
  // 9: the number of features configured for the application.
  virtual platform::HRESULT STDMETHODCALLTYPE get_FeatureCount(platform::LONG* count) = 0;

 protected:
  ~IZelDiagApplication() = default;
};

namespace platform {
template <>
struct InterfaceId<IZelDiagnosticConfig> {
  static constexpr const IID& value = IID_IZelDiagnosticConfig;
};
template <>
struct InterfaceId<IZelDiagApplication> {
  static constexpr const IID& value = IID_IZelDiagApplication;
};
}  // namespace platform

// The emitter library's export "Emit": maker, level, process id, thread id, time text,
// application + "." + feature, record text. The texts live for the duration of the call only.
using PFN_ZelEmit = platform::HRESULT (*)(platform::LPCWSTR maker, platform::DWORD level,
                                          platform::DWORD processId, platform::DWORD threadId,
                                          platform::LPCWSTR timeText,
                                          platform::LPCWSTR applicationFeature,
                                          platform::LPCWSTR text);
