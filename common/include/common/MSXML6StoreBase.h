// Document creation and navigation of the XML store: XPath selection (a path that does not begin
// with "/" is relative to the context node), tree steps, saved positions, node copies between
// stores, and the current node's integer text.
#pragma once

#include <cstdint>
#include <string>

#include "common/MSXML6Root.h"
#include "common/XmlPruneRule.h"

class MSXML6StoreBase : public virtual MSXML6Root {
 public:
  MSXML6StoreBase();
  ~MSXML6StoreBase() override;

  bool Initialize() override;
  void Uninitialize() override;
  void Destroy() override;
  bool SeekRootNode() override;
  bool SeekParent() override;
  bool SeekFirstChild() override;
  bool SeekNextSibling() override;
  bool SeekNext() override;
  platform::ULONG GetCurrentNodeNameLength() override;
  bool AppendNodeFrom(XmlStoreRoot& other) override;
  bool ReplaceNodeFrom(XmlStoreRoot& other) override;
  bool RemoveCurrentNode() override;
  StoreContext* SaveContext() override;
  void FreeContext(StoreContext* context) override;
  void RestoreContext(StoreContext* context) override;
  bool SetCurrentNodeInt(platform::LONG value) override;
  platform::ULONG GetCurrentNodeTextLength() override;
  platform::LONG GetCurrentNodeInt(platform::LONG defaultValue) override;
  void ShowContext() override;

  // Makes this store's document a copy of from's document element, with the state a ParseXML
  // leaves (no context, no schemas). For a store whose document was parsed from an element's text
  // it is what parsing that text again gives, without the text.
  bool CopyDocumentOf(const MSXML6StoreBase& from);
  // The same as CopyDocumentOf followed by removing, below the document element, what `rule` leaves
  // out (see XmlPruneRule; any other element emptied by that goes too, the document element
  // stays), without copying what goes. False, with this store as it was, when from's tree holds
  // elements or attributes in a namespace, processing instructions or entity references (the rule's plain names do not
  // cover them), or without memory.
  bool CopyPrunedDocumentOf(const MSXML6StoreBase& from, const XmlPruneRule& rule);
  // Moves from's document into this store, with the state a ParseXML leaves; from is left as after
  // Uninitialize. False (both unchanged) when from has no document element.
  bool TakeDocumentOf(MSXML6StoreBase& from);
  // Whether the document begins with its element and parsing that element's text (GetXML, or
  // GetContextXML after SeekRootNode) gives back this same tree; false when it may not.
  bool ReparsesUnchanged() const;
  // Whether both documents' elements are the same tree in every respect the store shows or writes.
  bool SameDocumentAs(const MSXML6StoreBase& other) const;
  // A number unique in the process to this store's document as it stands: it changes whenever
  // the document is replaced or changed through any store, and is 0 without a document.
  std::uint64_t DocumentRevision() const;
  // Changes made to this store's document from BeginChanges on, through any store, can be taken
  // back as a whole: UndoChanges makes it the same tree again, node for node, with the revision it
  // had (false when it cannot: nothing is then taken back). EndChanges keeps them and tells
  // whether they came back to the same tree (the document then keeps its revision). One series
  // at a time; BeginChanges is false without a document or while a series is open.
  bool BeginChanges();
  bool UndoChanges();
  bool EndChanges();
  // Frees what was removed from the document when no other store, position or selection can reach
  // it (false when something can, or a series of changes is open). The store is then on its root.
  bool ReleaseRemovedNodes();
  bool GetAttributeText(platform::LPCWSTR name, std::u16string& text);
  // What tells the current node from every other node of the document while the document lives
  // (null without a current node).
  const void* CurrentNodeId() const { return m_context.get(); }
};
