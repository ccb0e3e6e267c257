// Owner of one libxml2 document, shared by every reference into it.
#pragma once

#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/base.h"

// The document and every subtree removed from it live until the last holder reference goes, so a
// node kept by a store's context, cursor, selection or a saved StoreContext never dangles, whether
// it was removed, replaced, or its store re-parsed or destroyed meanwhile.
class XmlDocHolder {
 public:
  // A new empty document. Fails (null, *hr set) when the test hook "XmlCreateDocument" says so.
  static std::shared_ptr<XmlDocHolder> Create(platform::HRESULT* hr);
  // Takes ownership of a parsed document.
  explicit XmlDocHolder(xmlDocPtr doc) : m_doc(doc), m_revision(NextRevision()) {}
  ~XmlDocHolder();
  XmlDocHolder(const XmlDocHolder&) = delete;
  XmlDocHolder& operator=(const XmlDocHolder&) = delete;

  xmlDocPtr doc() const { return m_doc; }
  xmlNodePtr node() const { return reinterpret_cast<xmlNodePtr>(m_doc); }

  // Unlinks the node (element, text, attribute ...) from its tree and keeps it until the end.
  void Orphan(xmlNodePtr node);

  // A number unique in the process to this document as it stands: every change of the tree through
  // the store's DOM steps gives it a new one, so an equal number means the same tree unchanged.
  std::uint64_t revision() const { return m_revision; }
  void Changed() { m_revision = NextRevision(); }

  // The document's XPath context, made on first use.
  xmlXPathContextPtr XPathContext();

  // The reason of the last failed load into this document (line 0 when unknown).
  struct ParseError {
    long line = 0;
    std::u16string reason;
  };
  ParseError& parseError() { return m_parseError; }

 private:
  static std::uint64_t NextRevision();

  xmlDocPtr m_doc = nullptr;
  std::uint64_t m_revision = 0;
  std::vector<xmlNodePtr> m_orphans;
  xmlXPathContextPtr m_xpath = nullptr;
  ParseError m_parseError;
};
