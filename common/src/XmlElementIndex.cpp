#include "XmlElementIndex.h"

namespace xmlstore {

ElementIndex::ElementIndex(xmlDocPtr doc) {
  xmlNodePtr root = reinterpret_cast<xmlNodePtr>(doc);
  std::uint32_t order = 0;
  // The elements entered and not yet left, to close their spans on the way up.
  std::vector<xmlNodePtr> open;
  m_spans[root] = Span{order, 0};
  xmlNodePtr n = doc->children;
  auto close = [&](xmlNodePtr element) { m_spans[element].last = order; };
  while (n != nullptr) {
    const bool element = n->type == XML_ELEMENT_NODE;
    if (element) {
      ++order;
      m_spans[n] = Span{order, order};
      if (n->ns == nullptr) m_named[std::string_view(reinterpret_cast<const char*>(n->name))].push_back(Entry{order, n});
      if (n->children != nullptr) {
        open.push_back(n);
        n = n->children;
        continue;
      }
    }
    while (n->next == nullptr) {
      n = n->parent;
      if (n == nullptr || n == root) {
        close(root);
        return;
      }
      close(open.back());
      open.pop_back();
    }
    n = n->next;
  }
  close(root);
}

bool ElementIndex::Find(xmlNodePtr node, Span& span) const {
  const auto it = m_spans.find(node);
  if (it == m_spans.end()) return false;
  span = it->second;
  return true;
}

const std::vector<ElementIndex::Entry>* ElementIndex::Named(std::string_view name) const {
  const auto it = m_named.find(name);
  return it != m_named.end() ? &it->second : nullptr;
}

}  // namespace xmlstore
