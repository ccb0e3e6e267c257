/*
 * Serves a fixed list of feature names to COM callers, who ask for the count and then for names by
 * index. The list is moved in at construction and does not change afterwards, so the getters read
 * it without a lock. Both getters clear their output first, then let a test rule fail the call,
 * and only then look at the list.
 */
#include "ZelDiagApplication.h"

#include "InjectedFailure.h"

using namespace platform;

namespace diagconfig {

CZelDiagApplication::CZelDiagApplication(std::vector<std::u16string> features)
    : m_features(std::move(features)) {}

HRESULT CZelDiagApplication::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IZelDiagApplication) {
    *object = static_cast<IZelDiagApplication*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG CZelDiagApplication::AddRef() { return ++m_cRef; }

ULONG CZelDiagApplication::Release() {
  // Kept in a local because the member is gone once the object has deleted itself.
  ULONG left = --m_cRef;
  if (left == 0) delete this;
  return left;
}

HRESULT CZelDiagApplication::GetTypeInfoCount(UINT* count) {
  if (count == nullptr) return E_POINTER;
  *count = 0;
  return S_OK;
}
HRESULT CZelDiagApplication::GetTypeInfo(UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }
HRESULT CZelDiagApplication::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) {
  return E_NOTIMPL;
}
HRESULT CZelDiagApplication::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                    UINT*) {
  return E_NOTIMPL;
}

HRESULT CZelDiagApplication::Reserved7() { return E_NOTIMPL; }

HRESULT CZelDiagApplication::get_FeatureName(LONG index, BSTR* name) {
  if (name == nullptr) return E_POINTER;
  *name = nullptr;
  if (HRESULT hr = InjectedFailure("ZelDiagApplication.get_FeatureName"); FAILED(hr)) return hr;
  // Indexes are 1-based: with three features 1 to 3 are valid, while 0 and 4 give E_INVALIDARG.
  // Testing for less than 1 first keeps a negative index from becoming a huge size_t.
  if (index < 1 || static_cast<size_t>(index) > m_features.size()) return E_INVALIDARG;
  const std::u16string& feature = m_features[static_cast<size_t>(index) - 1];
  *name = SysAllocStringLen(feature.data(), static_cast<UINT>(feature.size()));
  return *name != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT CZelDiagApplication::get_FeatureCount(LONG* count) {
  if (count == nullptr) return E_POINTER;
  *count = 0;
  if (HRESULT hr = InjectedFailure("ZelDiagApplication.get_FeatureCount"); FAILED(hr)) return hr;
  *count = static_cast<LONG>(m_features.size());
  return S_OK;
}

}  // namespace diagconfig
