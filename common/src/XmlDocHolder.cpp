/*
 * Owns a document together with the nodes taken out of it, and numbers its states. Orphan unlinks
 * a node and keeps it in m_orphans; while a journal is open, the same calls also feed it. Changed
 * draws new revision numbers, and UndoChanges and EndChanges put the old ones back when the tree
 * is as it was at BeginChanges. ElementIndexForSearch relies on the element revision to know
 * whether its index still fits.
 */
#include "XmlDocHolder.h"

#include <libxml/xmlerror.h>

#include <atomic>

#include "XmlChangeJournal.h"
#include "XmlElementIndex.h"
#include "XmlLibrary.h"
#include "platform/faults.h"

namespace {
void SilentStructured(void*, xmlErrorPtr) {}
}  // namespace

std::shared_ptr<XmlDocHolder> XmlDocHolder::Create(platform::HRESULT* hr) {
  xmlstore::EnsureLibrary();
  platform::DWORD err = 0;
  // Test hook: "XmlCreateDocument" makes the creation of a document fail with the given HRESULT
  // (a Win32 error number is turned into its HRESULT).
  if (platform::detail::ShouldFail("XmlCreateDocument", u"", &err)) {
    // 5 becomes 0x80070005, while 0x8007000E already has the failure bit and is kept.
    const auto code = static_cast<platform::HRESULT>(err);
    *hr = platform::FAILED(code) ? code : platform::HRESULT_FROM_WIN32(err);
    return nullptr;
  }
  xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
  if (doc == nullptr) {
    *hr = platform::E_OUTOFMEMORY;
    return nullptr;
  }
  *hr = platform::S_OK;
  return std::make_shared<XmlDocHolder>(doc);
}

XmlDocHolder::XmlDocHolder(xmlDocPtr doc) : m_doc(doc), m_revision(NextRevision()), m_elementRevision(m_revision) {}

XmlDocHolder::~XmlDocHolder() {
  if (m_xpath != nullptr) xmlXPathFreeContext(m_xpath);
  // FreeOrphans does nothing while a journal is open, so the journal goes first.
  m_journal.reset();
  // Orphans first: their texts may live in the document's dictionary.
  FreeOrphans();
  if (m_doc != nullptr) xmlFreeDoc(m_doc);
}

void XmlDocHolder::FreeOrphans() {
  // Journal entries point to these nodes, and an undo may link them back.
  if (m_journal) return;
  for (xmlNodePtr n : m_orphans) {
    if (n->type == XML_ATTRIBUTE_NODE)
      xmlFreeProp(reinterpret_cast<xmlAttrPtr>(n));
    else
      xmlFreeNode(n);
  }
  m_orphans.clear();
}

void XmlDocHolder::Touch(xmlNodePtr container) {
  if (m_journal) m_journal->Touch(container);
}

void XmlDocHolder::Linked(xmlNodePtr node) {
  if (m_journal) m_journal->Linked(node);
}

void XmlDocHolder::ContentReplacing(xmlNodePtr node) {
  if (m_journal) m_journal->ContentReplacing(node);
}

void XmlDocHolder::ChangedOtherwise() {
  if (m_journal) m_journal->Broken();
  Changed();
}

bool XmlDocHolder::BeginChanges() {
  if (m_journal) return false;
  m_journal = std::make_unique<xmlstore::ChangeJournal>();
  m_revisionAtBegin = m_revision;
  m_elementRevisionAtBegin = m_elementRevision;
  return true;
}

bool XmlDocHolder::UndoChanges() {
  // When Undo refuses, the journal stays open and EndChanges still has to close it.
  if (!m_journal || !m_journal->Undo(m_orphans)) return false;
  m_journal.reset();
  m_revision = m_revisionAtBegin;
  m_elementRevision = m_elementRevisionAtBegin;
  return true;
}

bool XmlDocHolder::EndChanges() {
  if (!m_journal) return false;
  const bool unchanged = m_journal->Unchanged();
  m_journal.reset();
  if (unchanged) {
    m_revision = m_revisionAtBegin;
    m_elementRevision = m_elementRevisionAtBegin;
  }
  return unchanged;
}

std::uint64_t XmlDocHolder::NextRevision() {
  static std::atomic<std::uint64_t> last{0};
  return ++last;
}

void XmlDocHolder::Orphan(xmlNodePtr node) {
  if (node == nullptr) return;
  // Has to come before xmlUnlinkNode, while the node's parent and previous sibling can still be
  // read.
  if (m_journal) m_journal->Unlinking(node);
  switch (node->type) {
    case XML_ATTRIBUTE_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
      Changed(false);
      break;
    default:
      Changed(true);
  }
  xmlUnlinkNode(node);
  m_orphans.push_back(node);
}

xmlXPathContextPtr XmlDocHolder::XPathContext() {
  if (m_xpath == nullptr) {
    m_xpath = xmlXPathNewContext(m_doc);
    if (m_xpath != nullptr) {
      // Keeps libxml2 from printing a message for a bad expression.
      m_xpath->error = SilentStructured;
      m_xpath->userData = nullptr;
    }
  }
  return m_xpath;
}

const xmlstore::ElementIndex* XmlDocHolder::ElementIndexForSearch() {
  // With element revision 7, the first search notes 7 and gets null, the second builds the index,
  // and later ones reuse it; text changes leave the 7 in place.
  if (m_index && m_indexedAt == m_elementRevision) return m_index.get();
  if (m_searchedAt != m_elementRevision) {
    m_searchedAt = m_elementRevision;
    return nullptr;
  }
  m_index = std::make_unique<xmlstore::ElementIndex>(m_doc);
  m_indexedAt = m_elementRevision;
  return m_index.get();
}
