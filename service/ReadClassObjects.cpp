/*
 * Creates COM objects from class factories kept in a small table after their first lookup. Make
 * searches the first m_count entries, asks COM for the factory on a miss, and then creates the
 * object; Release empties the table, so a later Make starts looking again.
 */
#include "ReadClassObjects.h"

using namespace platform;

HRESULT ReadClassObjects::Make(REFCLSID clsid, REFIID iid, void** object) {
  if (!object) return E_INVALIDARG;
  *object = nullptr;
  IClassFactory* factory = nullptr;
  for (int i = 0; i < m_count; ++i)
    if (m_kept[i].clsid == clsid) factory = m_kept[i].factory.Get();
  // Holds the reference through CreateInstance when the table is full and does not keep the
  // factory.
  ComPtr<IClassFactory> found;
  if (factory == nullptr) {
    const HRESULT hr = CoGetClassObject(clsid, CLSCTX_ALL, nullptr, IID_IClassFactory, found.PpvArg());
    if (FAILED(hr)) return hr;
    if (!found) return E_UNEXPECTED;
    factory = found.Get();
    // Only the few classes of a Read are kept; any other is found at every call.
    if (m_count < kClasses) {
      m_kept[m_count].clsid = clsid;
      m_kept[m_count].factory = found;
      ++m_count;
    }
  }
  return factory->CreateInstance(nullptr, iid, object);
}

void ReadClassObjects::Release() {
  for (int i = 0; i < m_count; ++i) m_kept[i].factory.Reset();
  m_count = 0;
}
