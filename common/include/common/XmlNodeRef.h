// A counted reference to one node of an XML store's document.
#pragma once

#include <memory>

struct _xmlNode;
class XmlDocHolder;

// Holds the node's document alive, and with it the node, even after the node has been removed
// from the tree: removed subtrees stay with their document until the last reference goes.
class XmlNodeRef {
 public:
  XmlNodeRef() = default;
  XmlNodeRef(std::shared_ptr<XmlDocHolder> document, _xmlNode* node)
      : m_document(node != nullptr ? std::move(document) : nullptr), m_node(node) {}

  _xmlNode* get() const { return m_node; }
  const std::shared_ptr<XmlDocHolder>& document() const { return m_document; }
  explicit operator bool() const { return m_node != nullptr; }
  void reset() {
    m_node = nullptr;
    m_document.reset();
  }

 private:
  std::shared_ptr<XmlDocHolder> m_document;
  _xmlNode* m_node = nullptr;
};
