// The matches of one selection: a snapshot in document order, walked once by NextNode.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "common/XmlNodeRef.h"

class XmlNodeList {
 public:
  XmlNodeList(std::shared_ptr<XmlDocHolder> document, std::vector<_xmlNode*> nodes)
      : m_document(std::move(document)), m_nodes(std::move(nodes)) {}

  // The next match, or an empty reference at the end of the list.
  XmlNodeRef NextNode() {
    if (m_next >= m_nodes.size()) return {};
    return XmlNodeRef(m_document, m_nodes[m_next++]);
  }
  std::size_t size() const { return m_nodes.size(); }

 private:
  std::shared_ptr<XmlDocHolder> m_document;
  std::vector<_xmlNode*> m_nodes;
  std::size_t m_next = 0;
};
