// The document state of an XML store: the document, the current (context) node, the cursor node,
// the latest selection, the last result and the schema cache.
#pragma once

#include <memory>
#include <string>

#include "common/LogClient.h"
#include "common/StoreContext.h"
#include "common/XmlNodeRef.h"
#include "common/XmlStoreRoot.h"
#include "platform/base.h"

class XmlDocHolder;
class XmlNodeList;
class XmlSchemaCache;

class MSXML6Root : public virtual XmlStoreRoot, public CLogClient {
 public:
  MSXML6Root();
  ~MSXML6Root() override;

  // The result of the latest DOM step that records one.
  platform::HRESULT GetLastResult() const { return m_hrLast; }

 protected:
  // Makes node the context and the cursor node.
  void MoveTo(const XmlNodeRef& node);
  // Drops the document state (context, cursor, selection, document, schema cache, in this order).
  void ReleaseState();

  // Selects path from the context node (or from the document element for an absolute path or
  // without a context) and moves to the first match. ".." is the parent. Both store halves use it.
  bool SelectPath(platform::LPCWSTR path);
  // The context node's attribute of that name.
  bool ReadAttributeText(platform::LPCWSTR name, std::u16string& text);

  // Whether a level-1 record is to be written: bit 1 of the feature flag word and a log object.
  bool ErrorsLogged() { return (_getFeatureFlag() & LEC_Error) != 0 && GetLogObject() != nullptr; }

  std::shared_ptr<XmlDocHolder> m_document;
  XmlNodeRef m_context;
  XmlNodeRef m_cursor;
  std::shared_ptr<XmlNodeList> m_selection;
  platform::HRESULT m_hrLast = platform::S_OK;
  std::shared_ptr<XmlSchemaCache> m_schemaCache;
};
