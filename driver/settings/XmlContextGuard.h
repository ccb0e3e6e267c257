// Keeps a store's position for the length of a scope: restores and frees the saved context when the
// scope ends (when both the store and the context are present).
#pragma once

#include "common/StoreContext.h"
#include "common/XmlStoreRoot.h"

class XmlContextGuard {
 public:
  // Saves the store's current context now.
  explicit XmlContextGuard(XmlStoreRoot* store)
      : m_pStore(store), m_pContext(store != nullptr ? store->SaveContext() : nullptr) {}
  // Takes a context saved earlier.
  XmlContextGuard(XmlStoreRoot* store, StoreContext* context) : m_pStore(store), m_pContext(context) {}
  ~XmlContextGuard();

  XmlContextGuard(const XmlContextGuard&) = delete;
  XmlContextGuard& operator=(const XmlContextGuard&) = delete;

  // Goes back to the saved position now; the guard still restores it at the end.
  void Restore() {
    if (m_pStore != nullptr && m_pContext != nullptr) m_pStore->RestoreContext(m_pContext);
  }
  StoreContext* Get() const { return m_pContext; }

 private:
  XmlStoreRoot* m_pStore;
  StoreContext* m_pContext;
};
