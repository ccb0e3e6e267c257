// The per-application object of the stand-in: the names of one application's configured features,
// as they were when the object was made, in file order.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "common/ZelDiagnosticConfigLib.h"

namespace diagconfig {

// A snapshot object: it holds copies of the names and no link to the configuration object that
// made it, so a later change of the file does not show here.
class CZelDiagApplication final : public IZelDiagApplication {
 public:
  // Takes the names by value so that the caller can move them in. The new object already carries
  // one reference, which belongs to its creator.
  explicit CZelDiagApplication(std::vector<std::u16string> features);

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

  platform::HRESULT STDMETHODCALLTYPE Reserved7() override;
  // The index runs from 1 to the feature count; on success the caller owns the returned string.
  platform::HRESULT STDMETHODCALLTYPE get_FeatureName(platform::LONG index,
                                                      platform::BSTR* name) override;
  platform::HRESULT STDMETHODCALLTYPE get_FeatureCount(platform::LONG* count) override;

 private:
  // Private, so the object can only live on the heap and ends through Release.
  ~CZelDiagApplication() = default;

  // Starts at 1 for the creator; atomic because references may be dropped on different threads.
  std::atomic<platform::ULONG> m_cRef{1};
  // Const, which is what lets the getters do without a lock.
  const std::vector<std::u16string> m_features;
};

}  // namespace diagconfig
