/*
 * Implements an XML store on a libxml2 document: creating, copying and taking over documents,
 * walking the tree, and changing nodes at the current position. Walking methods move the context
 * and cursor together through MoveTo and leave them alone when no node is found. Editing methods
 * work on the context node and pass the change through the document's holder. m_hrLast keeps the
 * result of the last step that set it, with S_FALSE for nothing found. Node references, selections
 * and saved contexts share ownership of the document, so it can outlive the store's own hold on
 * it.
 */
#include "common/MSXML6StoreBase.h"

#include <string>

#include "XmlDocHolder.h"
#include "XmlDom.h"
#include "XmlLibrary.h"
#include "XmlNodeList.h"
#include "XmlPrunedCopy.h"
#include "XmlRoundTrip.h"
#include "XmlTreeEquality.h"
#include "XmlSerializer.h"
#include "XmlText.h"
#include "platform/ui.h"

using platform::HRESULT;
using platform::LONG;
using platform::LPCWSTR;
using platform::S_FALSE;
using platform::S_OK;
using platform::ULONG;

namespace {

// The message box of ShowContext: no owner window, one OK button.
void ShowMessage(std::u16string_view caption, std::u16string_view text) {
  // Copied because a view need not end in a terminator, which MessageBoxW requires.
  std::u16string c(caption), t(text);
  platform::MessageBoxW(nullptr, t.c_str(), c.c_str(), platform::MB_OK);
}

}  // namespace

MSXML6StoreBase::MSXML6StoreBase() { SetFeatureLiteral(u"MSXML6StoreBase"); }

// The qualified call names this class's version, the one that can run once derived parts are gone.
MSXML6StoreBase::~MSXML6StoreBase() { MSXML6StoreBase::Uninitialize(); }

bool MSXML6StoreBase::Initialize() {
  if (m_document) Uninitialize();
  // Needed even after the test above, which clears the position only when there was a document.
  m_context.reset();
  m_cursor.reset();
  m_document = XmlDocHolder::Create(&m_hrLast);
  if (!m_document) {
    if (ErrorsLogged()) _LogFmtError(u"MSXML6StoreBase::Initialize failed, hr=%x\n", m_hrLast);
    m_document.reset();
    m_schemaCache.reset();
    return false;
  }
  // The selection language is XPath from the start.
  return true;
}

void MSXML6StoreBase::Uninitialize() { ReleaseState(); }

// Copies the root element with all below it; comments or instructions beside the root are not
// taken along. This store's old document is gone even if the copy fails, since Initialize has
// replaced it by then. After a successful copy no node is current.
bool MSXML6StoreBase::CopyDocumentOf(const MSXML6StoreBase& from) {
  const std::shared_ptr<XmlDocHolder> source = from.m_document;  // kept: from may be this store
  Uninitialize();
  if (!Initialize()) return false;
  xmlNodePtr root = source ? xmlDocGetRootElement(source->doc()) : nullptr;
  if (root == nullptr) {
    m_hrLast = S_FALSE;
    return false;
  }
  xmlstore::EnsureLibrary();
  xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
  xmlNodePtr copy = doc != nullptr ? xmlDocCopyNode(root, doc, 1) : nullptr;
  if (copy == nullptr) {
    // Until a holder takes the new document it has to be freed by hand on each way out.
    if (doc != nullptr) xmlFreeDoc(doc);
    m_hrLast = platform::E_OUTOFMEMORY;
    return false;
  }
  xmlDocSetRootElement(doc, copy);
  m_document = std::make_shared<XmlDocHolder>(doc);
  m_hrLast = S_OK;
  return true;
}

// Builds the pruned copy completely before giving up the present document, so a failure in copying
// leaves this store's document and position as they were, with only m_hrLast changed.
bool MSXML6StoreBase::CopyPrunedDocumentOf(const MSXML6StoreBase& from, const XmlPruneRule& rule) {
  xmlNodePtr root = from.m_document ? xmlDocGetRootElement(from.m_document->doc()) : nullptr;
  if (root == nullptr) {
    m_hrLast = S_FALSE;
    return false;
  }
  xmlstore::EnsureLibrary();
  xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
  const xmlstore::PrunedCopy copied =
      doc != nullptr ? xmlstore::CopyPruned(root, doc, rule) : xmlstore::PrunedCopy::kNoMemory;
  if (copied != xmlstore::PrunedCopy::kCopied) {
    if (doc != nullptr) xmlFreeDoc(doc);
    m_hrLast = copied == xmlstore::PrunedCopy::kNotCovered ? platform::E_NOTIMPL : platform::E_OUTOFMEMORY;
    return false;
  }
  // Only now is this store's document let go: `from` may be this store.
  Uninitialize();
  if (!Initialize()) {
    xmlFreeDoc(doc);
    return false;
  }
  m_document = std::make_shared<XmlDocHolder>(doc);
  m_hrLast = S_OK;
  return true;
}

// Hands the document over without copying a node; the other store is left with no document and no
// position. A refusal leaves both documents in place.
bool MSXML6StoreBase::TakeDocumentOf(MSXML6StoreBase& from) {
  if (&from == this) return false;
  if (!from.m_document || xmlDocGetRootElement(from.m_document->doc()) == nullptr) {
    m_hrLast = S_FALSE;
    return false;
  }
  // Moved out before Uninitialize, which would otherwise drop the other store's hold on it.
  std::shared_ptr<XmlDocHolder> document = std::move(from.m_document);
  from.Uninitialize();
  Uninitialize();
  m_document = std::move(document);
  m_hrLast = S_OK;
  return true;
}

bool MSXML6StoreBase::ReparsesUnchanged() const {
  if (!m_document) return false;
  xmlDocPtr doc = m_document->doc();
  xmlNodePtr root = xmlDocGetRootElement(doc);
  // The root must be the document's first child, so a comment or instruction ahead of it makes the
  // answer false.
  return root != nullptr && doc->children == root && xmlstore::ReparsesUnchanged(root);
}

bool MSXML6StoreBase::SameDocumentAs(const MSXML6StoreBase& other) const {
  // A missing document equals nothing, so two stores without one are not the same.
  if (!m_document || !other.m_document) return false;
  return xmlstore::SameTree(xmlDocGetRootElement(m_document->doc()), xmlDocGetRootElement(other.m_document->doc()));
}

std::uint64_t MSXML6StoreBase::DocumentRevision() const { return m_document ? m_document->revision() : 0; }

bool MSXML6StoreBase::BeginChanges() { return m_document && m_document->BeginChanges(); }

bool MSXML6StoreBase::UndoChanges() { return m_document && m_document->UndoChanges(); }

bool MSXML6StoreBase::EndChanges() { return m_document && m_document->EndChanges(); }

// Frees removed nodes only when nobody else holds the document, and not while it is journaling.
// The position is lost in both outcomes that get past the first test: it goes back to the root.
// The result tells whether the nodes were freed.
bool MSXML6StoreBase::ReleaseRemovedNodes() {
  if (!m_document || m_document->Journaling()) return false;
  m_selection.reset();
  m_context.reset();
  m_cursor.reset();
  // Counted after the three resets, because selection, context and cursor each hold a share. A
  // saved context still raises the count and prevents the freeing.
  const bool alone = m_document.use_count() == 1;
  if (alone) m_document->FreeOrphans();
  SeekRootNode();
  return alone;
}

void MSXML6StoreBase::Destroy() { delete this; }

// Goes to "/" and then on to its first child. The return value speaks only for "/"; whether a
// child was found shows in m_hrLast.
bool MSXML6StoreBase::SeekRootNode() {
  const bool ok = SelectPath(u"/");
  if (ok) SeekFirstChild();
  return ok;
}

bool MSXML6StoreBase::SeekParent() {
  if (!m_context) return false;
  xmlNodePtr parent = xmlstore::ParentOf(m_context.get());
  m_hrLast = parent != nullptr ? S_OK : S_FALSE;
  if (parent == nullptr) return false;
  MoveTo(XmlNodeRef(m_context.document(), parent));
  return true;
}

// Without a cursor it first goes to the root: for <a><b/></a> SeekRootNode stops at a, and this
// call then moves on to b. The two methods call each other, but SeekRootNode comes here only after
// SelectPath has set the cursor, so the recursion ends.
bool MSXML6StoreBase::SeekFirstChild() {
  if (!m_cursor && !SeekRootNode()) return false;
  if (!m_cursor) return false;
  xmlNodePtr child = xmlstore::FirstChildOf(m_cursor.get());
  m_hrLast = child != nullptr ? S_OK : S_FALSE;
  if (child != nullptr) MoveTo(XmlNodeRef(m_cursor.document(), child));
  return m_hrLast == S_OK;
}

bool MSXML6StoreBase::SeekNextSibling() {
  if (!m_cursor && !SeekRootNode()) return false;
  if (!m_cursor) return false;
  xmlNodePtr next = xmlstore::NextSiblingOf(m_cursor.get());
  m_hrLast = next != nullptr ? S_OK : S_FALSE;
  if (next != nullptr) MoveTo(XmlNodeRef(m_cursor.document(), next));
  return m_hrLast == S_OK;
}

// Steps through the nodes found by SelectPath, which has already taken the first. With three
// matches this returns true twice, then false, and the position stays on the third. Moves to a
// child, sibling or parent in between do not disturb the selection; another path does.
bool MSXML6StoreBase::SeekNext() {
  if (!m_context || !m_selection) return false;
  XmlNodeRef next = m_selection->NextNode();
  m_hrLast = next ? S_OK : S_FALSE;
  if (next) MoveTo(next);
  return m_hrLast == S_OK;
}

ULONG MSXML6StoreBase::GetCurrentNodeNameLength() {
  if (!m_cursor && !SeekRootNode()) return 0;
  if (!m_cursor) return 0;
  // Counts characters without a terminator, so a caller's buffer needs one more.
  return static_cast<ULONG>(xmlstore::NodeName(m_cursor.get()).size());
}

// Appends a copy of the other store's current node below this one's and makes the copy current;
// the source node stays where it is. Both stores need a context, and the other must also be a
// MSXML6StoreBase.
bool MSXML6StoreBase::AppendNodeFrom(XmlStoreRoot& other) {
  auto* source = dynamic_cast<MSXML6StoreBase*>(&other);
  if (source == nullptr || !source->m_context || !m_context) return false;
  xmlstore::EnsureLibrary();
  xmlNodePtr copy = xmlstore::CopyForInsert(source->m_context.get(), m_context.get()->doc);
  m_hrLast = copy != nullptr ? S_OK : platform::E_FAIL;
  if (copy == nullptr) return false;
  m_hrLast = xmlstore::AppendChild(*m_context.document(), m_context.get(), copy);
  if (m_hrLast != S_OK) {
    // A copy that was not linked in belongs to no tree, so it must be freed here.
    xmlFreeNode(copy);
    return false;
  }
  MoveTo(XmlNodeRef(m_context.document(), copy));
  return true;
}

bool MSXML6StoreBase::ReplaceNodeFrom(XmlStoreRoot& other) {
  auto* source = dynamic_cast<MSXML6StoreBase*>(&other);
  if (source == nullptr || !source->m_context || !m_context) return false;
  xmlstore::EnsureLibrary();
  xmlNodePtr copy = xmlstore::CopyForInsert(source->m_context.get(), m_context.get()->doc);
  m_hrLast = copy != nullptr ? S_OK : platform::E_FAIL;
  if (copy == nullptr) return false;
  xmlNodePtr old = m_context.get();
  xmlNodePtr parent = xmlstore::ParentOf(old);
  m_hrLast = parent != nullptr ? S_OK : S_FALSE;
  // Skipped when the node has no parent; the S_FALSE set above then leads into the same cleanup as
  // a failed replacement.
  if (parent != nullptr) m_hrLast = xmlstore::ReplaceChild(*m_context.document(), parent, copy, old);
  if (m_hrLast != S_OK) {
    xmlFreeNode(copy);
    return false;
  }
  MoveTo(XmlNodeRef(m_context.document(), copy));
  return true;
}

bool MSXML6StoreBase::RemoveCurrentNode() {
  if (!m_context) return false;
  xmlNodePtr node = m_context.get();
  xmlNodePtr parent = xmlstore::ParentOf(node);
  m_hrLast = parent != nullptr ? S_OK : S_FALSE;
  if (parent == nullptr) return false;
  // Found before the removal, because an unlinked node no longer leads to its parent, which
  // becomes the new position.
  XmlNodeRef parentRef(m_context.document(), parent);
  m_hrLast = xmlstore::RemoveChild(*m_context.document(), parent, node);
  if (m_hrLast != S_OK) return false;
  MoveTo(parentRef);
  return true;
}

// The caller owns the result and must give it to FreeContext. A later SelectPath makes a new list,
// so the saved selection is still there to return to.
StoreContext* MSXML6StoreBase::SaveContext() {
  if (!m_context) return nullptr;
  return new StoreContext{m_context, m_cursor, m_selection};
}

void MSXML6StoreBase::FreeContext(StoreContext* context) { delete context; }

// Copies from the saved context without freeing it, so it can be restored more than once.
void MSXML6StoreBase::RestoreContext(StoreContext* context) {
  if (context == nullptr) return;
  m_context = context->context;
  m_cursor = context->cursor;
  m_selection = context->selection;
}

bool MSXML6StoreBase::SetCurrentNodeInt(LONG value) {
  if (!m_context) return false;
  m_hrLast = xmlstore::SetNodeText(*m_context.document(), m_context.get(), xmlstore::FormatDecimal(value));
  return m_hrLast == S_OK;
}

ULONG MSXML6StoreBase::GetCurrentNodeTextLength() {
  if (!m_context) return 0;
  return static_cast<ULONG>(xmlstore::NodeText(m_context.get()).size());
}

// The default is returned only when there is no current node; otherwise the result is what
// ReadDecimal makes of the node's text.
LONG MSXML6StoreBase::GetCurrentNodeInt(LONG defaultValue) {
  if (!m_context) return defaultValue;
  return xmlstore::ReadDecimal(xmlstore::NodeText(m_context.get()).c_str());
}

void MSXML6StoreBase::ShowContext() {
  if (!m_context) {
    ShowMessage(u"Document from Context", u"Context is Null.");
    return;
  }
  ShowMessage(u"Document from Context", xmlstore::FromUtf8(xmlstore::SerializeNode(m_context.get())));
}

bool MSXML6StoreBase::GetAttributeText(LPCWSTR name, std::u16string& text) {
  return ReadAttributeText(name, text);
}
