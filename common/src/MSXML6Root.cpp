/*
 * Holds the position of an XML store in its document and moves it by path. The context and the
 * cursor are the current node, and MoveTo sets both together. SelectPath keeps the matching nodes
 * in m_selection and moves to the first, from where a caller can step on. m_hrLast carries the
 * outcome: S_OK for a match, S_FALSE for none.
 */
#include "common/MSXML6Root.h"

#include <string_view>
#include <vector>

#include "XmlDocHolder.h"
#include "XmlDom.h"
#include "XmlLibrary.h"
#include "XmlNodeList.h"
#include "XmlSchemaCache.h"
#include "XmlText.h"

using platform::HRESULT;
using platform::LPCWSTR;

MSXML6Root::MSXML6Root() : CLogClient(u"MSXML6Root") {}

MSXML6Root::~MSXML6Root() { ReleaseState(); }

void MSXML6Root::MoveTo(const XmlNodeRef& node) {
  m_context = node;
  m_cursor = node;
}

void MSXML6Root::ReleaseState() {
  m_context.reset();
  m_cursor.reset();
  m_selection.reset();
  m_document.reset();
  m_schemaCache.reset();
}

bool MSXML6Root::SelectPath(LPCWSTR path) {
  const std::u16string_view text(path != nullptr ? path : u"");
  // Handled before the selection is reset, so going up to the parent leaves the current selection
  // in place.
  if (text == u"..") return SeekParent();
  m_selection.reset();
  if (!m_document) {
    m_hrLast = platform::E_POINTER;
    return false;
  }
  xmlstore::EnsureLibrary();
  xmlNodePtr from = nullptr;
  // A relative path starts at the context. A path beginning with "/", or any path without a
  // context, starts from the root element.
  if (m_context && (text.empty() || text.front() != u'/')) {
    from = m_context.get();
  } else {
    from = xmlDocGetRootElement(m_document->doc());
    if (from == nullptr) {
      m_hrLast = platform::S_FALSE;
      return false;
    }
  }
  // A node held by the context may belong to an earlier document of this store.
  XmlDocHolder& holder = m_context && from == m_context.get() ? *m_context.document() : *m_document;
  std::vector<xmlNodePtr> nodes;
  m_hrLast = xmlstore::SelectNodes(holder, from, text, nodes);
  if (m_hrLast != platform::S_OK) return false;
  const std::shared_ptr<XmlDocHolder> owner =
      m_context && from == m_context.get() ? m_context.document() : m_document;
  // The list shares ownership of the document, so its nodes stay valid even if this store lets the
  // document go.
  m_selection = std::make_shared<XmlNodeList>(owner, std::move(nodes));
  XmlNodeRef first = m_selection->NextNode();
  m_hrLast = first ? platform::S_OK : platform::S_FALSE;
  // Without a match the context and cursor stay where they were.
  if (first) MoveTo(first);
  return m_hrLast == platform::S_OK;
}

bool MSXML6Root::ReadAttributeText(LPCWSTR name, std::u16string& text) {
  if (!m_context) return false;
  const auto value = xmlstore::GetAttributeValue(m_context.get(), name != nullptr ? name : u"");
  // Both layers of the result must hold something before the text is taken; otherwise the caller's
  // string is left untouched.
  if (!value || !*value) return false;
  text = std::move(**value);
  return true;
}
