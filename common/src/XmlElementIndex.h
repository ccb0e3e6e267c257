// Where each element of a document stands: its place in document order and the end of its
// subtree, and the elements of each name without namespace, so that a descendant step finds its
// matches without walking the tree.
#pragma once

#include <libxml/tree.h>

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace xmlstore {

class ElementIndex {
 public:
  struct Entry {
    std::uint32_t order;
    xmlNodePtr node;
  };
  struct Span {
    std::uint32_t first, last;  // the node's own order and its last descendant's
  };

  // Every element the descendant axis reaches from the document, in document order.
  explicit ElementIndex(xmlDocPtr doc);

  // The span of an indexed element or of the document; false for any other node.
  bool Find(xmlNodePtr node, Span& span) const;
  // The elements of that name and no namespace, in document order; null when there is none.
  const std::vector<Entry>* Named(std::string_view name) const;

 private:
  std::unordered_map<xmlNodePtr, Span> m_spans;
  // Keyed by views of the element names, which live with the elements.
  std::unordered_map<std::string_view, std::vector<Entry>> m_named;
};

}  // namespace xmlstore
