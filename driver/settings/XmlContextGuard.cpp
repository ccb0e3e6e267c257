/*
 * Ends a scope by putting the store back at its saved position, then frees the context, which the
 * restore still needs.
 */
#include "XmlContextGuard.h"

XmlContextGuard::~XmlContextGuard() {
  if (m_pStore != nullptr && m_pContext != nullptr) {
    m_pStore->RestoreContext(m_pContext);
    m_pStore->FreeContext(m_pContext);
  }
}
