// The XML store's abstract navigation interface, a virtual base of every store.
#pragma once

#include "common/StoreContext.h"
#include "platform/base.h"

class XmlStoreRoot {
 public:
  virtual ~XmlStoreRoot() = default;

  // Gives the store a new empty document (dropping any earlier one).
  virtual bool Initialize() = 0;
  // Drops the document and every position held on it.
  virtual void Uninitialize() = 0;
  // Deletes the store object itself.
  virtual void Destroy() = 0;

  // The document's first child: the root element, or the leading declaration ("xml") or comment.
  virtual bool SeekRootNode() = 0;
  virtual bool SeekParent() = 0;
  virtual bool SeekFirstChild() = 0;
  virtual bool SeekNextSibling() = 0;
  // The next match of the latest selection.
  virtual bool SeekNext() = 0;
  virtual platform::ULONG GetCurrentNodeNameLength() = 0;

  // A deep copy of the other store's current node, appended under / put in place of this store's
  // current node, which then moves to the copy.
  virtual bool AppendNodeFrom(XmlStoreRoot& other) = 0;
  virtual bool ReplaceNodeFrom(XmlStoreRoot& other) = 0;
  // Removes the current node from its parent, which becomes the current node.
  virtual bool RemoveCurrentNode() = 0;

  // Saved positions: the caller owns the record and frees it with FreeContext.
  virtual StoreContext* SaveContext() = 0;
  virtual void FreeContext(StoreContext* context) = 0;
  virtual void RestoreContext(StoreContext* context) = 0;

  virtual bool SetCurrentNodeInt(platform::LONG value) = 0;
  virtual platform::ULONG GetCurrentNodeTextLength() = 0;
  virtual platform::LONG GetCurrentNodeInt(platform::LONG defaultValue) = 0;

  // Shows the current node's markup in a message box (debugging aid).
  virtual void ShowContext() = 0;
};
