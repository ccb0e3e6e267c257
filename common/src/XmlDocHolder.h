// Owner of one libxml2 document, shared by every reference into it.
#pragma once

#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/base.h"

namespace xmlstore {
class ChangeJournal;
class ElementIndex;
}

// The document and every subtree removed from it live until the last holder reference goes, so a
// node kept by a store's context, cursor, selection or a saved StoreContext never dangles, whether
// it was removed, replaced, or its store re-parsed or destroyed meanwhile.
class XmlDocHolder {
 public:
  // A new empty document. Fails (null, *hr set) when the test hook "XmlCreateDocument" says so.
  static std::shared_ptr<XmlDocHolder> Create(platform::HRESULT* hr);
  // Takes ownership of a parsed document.
  explicit XmlDocHolder(xmlDocPtr doc);
  ~XmlDocHolder();
  XmlDocHolder(const XmlDocHolder&) = delete;
  XmlDocHolder& operator=(const XmlDocHolder&) = delete;

  xmlDocPtr doc() const { return m_doc; }
  xmlNodePtr node() const { return reinterpret_cast<xmlNodePtr>(m_doc); }

  // Unlinks the node (element, text, attribute ...) from its tree and keeps it until the end.
  void Orphan(xmlNodePtr node);

  // The DOM steps report each change here first (see ChangeJournal), so that while changes are
  // journaled they can be taken back.
  void Touch(xmlNodePtr container);
  void Linked(xmlNodePtr node);
  void ContentReplacing(xmlNodePtr node);
  // A change the journal cannot take back.
  void ChangedOtherwise();

  // Journals the changes from now on (false when they are journaled already).
  bool BeginChanges();
  // Takes back every change since BeginChanges: the document is the same tree again, node for node,
  // with the revision it had then. False when a change could not be journaled (nothing is then
  // taken back).
  bool UndoChanges();
  // Keeps the changes; true when the tree is the same as at BeginChanges in every respect the store
  // shows or writes, and the document then has the revision it had.
  bool EndChanges();
  bool Journaling() const { return m_journal != nullptr; }
  // Frees the nodes removed from the tree. Only for a document no reference but its owner's
  // reaches, and no journal is open.
  void FreeOrphans();

  // A number unique in the process to this document as it stands: every change of the tree through
  // the store's DOM steps gives it a new one, so an equal number means the same tree unchanged.
  std::uint64_t revision() const { return m_revision; }
  // `elementsMoved`: an element may have entered or left the tree (false for changes of texts and
  // attributes only).
  void Changed(bool elementsMoved = true) {
    m_revision = NextRevision();
    if (elementsMoved) m_elementRevision = m_revision;
  }

  // The index of the document's elements as they stand, or null. It is made when the same
  // arrangement of elements is searched a second time, so a tree searched once between changes
  // costs no more than the search.
  const xmlstore::ElementIndex* ElementIndexForSearch();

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
  std::uint64_t m_elementRevision = 0;
  std::uint64_t m_searchedAt = 0;  // the element revision of the last search without an index
  std::uint64_t m_indexedAt = 0;
  std::unique_ptr<xmlstore::ElementIndex> m_index;
  std::unique_ptr<xmlstore::ChangeJournal> m_journal;
  std::uint64_t m_revisionAtBegin = 0, m_elementRevisionAtBegin = 0;
  std::vector<xmlNodePtr> m_orphans;
  xmlXPathContextPtr m_xpath = nullptr;
  ParseError m_parseError;
};
