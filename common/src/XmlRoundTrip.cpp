#include "XmlRoundTrip.h"

#include <cstring>
#include <string_view>
#include <vector>

namespace xmlstore {
namespace {

std::string_view View(const xmlChar* s) {
  return s != nullptr ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view();
}

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsBlank(std::string_view s) {
  for (char c : s)
    if (!IsXmlSpace(c)) return false;
  return true;
}

// UTF-8 text of characters XML 1.0 allows: no controls other than tab, LF and CR, no encoded
// surrogates, no U+FFFE or U+FFFF, no malformed sequences.
bool IsXmlText(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      if (c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D) return false;
      ++p;
      continue;
    }
    int length = 0;
    if ((c & 0xE0) == 0xC0 && c >= 0xC2) length = 2;
    else if ((c & 0xF0) == 0xE0) length = 3;
    else if ((c & 0xF8) == 0xF0 && c <= 0xF4) length = 4;
    else return false;
    if (end - p < length) return false;
    for (int i = 1; i < length; ++i)
      if ((p[i] & 0xC0) != 0x80) return false;
    if (length == 3) {
      if (c == 0xE0 && p[1] < 0xA0) return false;                   // overlong
      if (c == 0xED && p[1] >= 0xA0) return false;                  // surrogate
      if (c == 0xEF && p[1] == 0xBF && p[2] >= 0xBE) return false;  // U+FFFE, U+FFFF
    } else if (length == 4) {
      if (c == 0xF0 && p[1] < 0x90) return false;  // overlong
      if (c == 0xF4 && p[1] >= 0x90) return false;  // beyond U+10FFFF
    }
    p += length;
  }
  return true;
}

// The namespace bindings the writer has declared on the way down, innermost last.
class Scope {
 public:
  struct Binding {
    std::string_view prefix, uri;
  };

  const Binding* Lookup(std::string_view prefix) const {
    for (auto it = m_bindings.rbegin(); it != m_bindings.rend(); ++it)
      if (it->prefix == prefix) return &*it;
    return nullptr;
  }
  std::string_view Bound(std::string_view prefix) const {
    const Binding* b = Lookup(prefix);
    return b != nullptr ? b->uri : std::string_view();
  }
  void Declare(std::string_view prefix, std::string_view uri) { m_bindings.push_back({prefix, uri}); }
  std::size_t Mark() const { return m_bindings.size(); }
  void Back(std::size_t mark) { m_bindings.resize(mark); }
  const std::vector<Binding>& All() const { return m_bindings; }

 private:
  std::vector<Binding> m_bindings;
};

// The element's declarations as the writer puts them, checked against the ones it carries, and its
// own and its attributes' namespaces as the parser would resolve them.
bool NamespacesReparse(xmlNodePtr element, Scope& scope) {
  const std::size_t first = scope.Mark();
  // Declarations the element carries are written unless the same binding is in scope.
  for (xmlNsPtr ns = element->nsDef; ns != nullptr; ns = ns->next) {
    const std::string_view prefix = View(ns->prefix);
    if (prefix == "xml" || prefix == "xmlns" || (!prefix.empty() && View(ns->href).empty())) return false;
    const Scope::Binding* bound = scope.Lookup(View(ns->prefix));
    if (bound != nullptr && bound->uri == View(ns->href)) return false;  // not written: lost
    scope.Declare(View(ns->prefix), View(ns->href));
  }
  auto ensure = [&](std::string_view prefix, std::string_view uri) {
    if (prefix == "xml") return true;
    if (scope.Bound(prefix) == uri) return true;
    return false;  // the writer would add a declaration the element does not carry
  };
  if (element->ns != nullptr) {
    if (View(element->ns->href).empty() || View(element->ns->prefix) == "xml") return false;
    if (!ensure(View(element->ns->prefix), View(element->ns->href))) return false;
  } else if (!ensure("", "")) {
    return false;
  }
  for (xmlAttrPtr a = element->properties; a != nullptr; a = a->next) {
    if (a->ns == nullptr) continue;
    const std::string_view prefix = View(a->ns->prefix);
    if (prefix.empty()) return false;  // written without prefix: read back without namespace
    if (prefix == "xml") {
      if (View(a->ns->href) != View(XML_XML_NAMESPACE)) return false;
      continue;
    }
    if (View(a->ns->href).empty() || !ensure(prefix, View(a->ns->href))) return false;
  }
  // Two attributes of one local name in one namespace do not parse.
  for (xmlAttrPtr a = element->properties; a != nullptr; a = a->next)
    for (xmlAttrPtr b = a->next; b != nullptr; b = b->next)
      if ((a->ns != nullptr || b->ns != nullptr) && View(a->name) == View(b->name) &&
          (a->ns != nullptr ? View(a->ns->href) : std::string_view()) ==
              (b->ns != nullptr ? View(b->ns->href) : std::string_view()))
        return false;
  // Two declarations of one prefix on one element do not parse.
  const auto& all = scope.All();
  for (std::size_t i = first; i < all.size(); ++i)
    for (std::size_t j = i + 1; j < all.size(); ++j)
      if (all[i].prefix == all[j].prefix) return false;
  return true;
}

bool AttributeReparses(xmlAttrPtr a) {
  for (xmlNodePtr c = a->children; c != nullptr; c = c->next) {
    if (c->type != XML_TEXT_NODE || !IsXmlText(View(c->content))) return false;
  }
  return true;
}

bool LeafReparses(xmlNodePtr node) {
  const std::string_view content = View(node->content);
  switch (node->type) {
    case XML_TEXT_NODE: {
      if (content.empty() || !IsXmlText(content)) return false;
      // The parser joins neighbouring texts into one.
      if ((node->prev != nullptr && node->prev->type == XML_TEXT_NODE) ||
          (node->next != nullptr && node->next->type == XML_TEXT_NODE))
        return false;
      if (IsBlank(content)) return node->parent != nullptr && xmlNodeGetSpacePreserve(node->parent) == 1;
      return true;
    }
    case XML_CDATA_SECTION_NODE:
      if (content.empty() || content.find("]]>") != std::string_view::npos || !IsXmlText(content)) return false;
      return !(node->next != nullptr && node->next->type == XML_CDATA_SECTION_NODE);
    case XML_COMMENT_NODE:
      return content.find("--") == std::string_view::npos && (content.empty() || content.back() != '-') &&
             IsXmlText(content);
    case XML_PI_NODE: {
      const std::string_view target = View(node->name);
      if (target.size() == 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' && (target[2] | 0x20) == 'l')
        return false;
      if (!content.empty() && IsXmlSpace(content.front())) return false;
      return content.find("?>") == std::string_view::npos && IsXmlText(content);
    }
    default:
      return false;
  }
}

}  // namespace

bool ReparsesUnchanged(xmlNodePtr element) {
  if (element == nullptr || element->type != XML_ELEMENT_NODE) return false;
  Scope scope;
  std::vector<std::size_t> marks;
  xmlNodePtr node = element;
  for (;;) {
    if (node->type == XML_ELEMENT_NODE) {
      marks.push_back(scope.Mark());
      if (!NamespacesReparse(node, scope)) return false;
      for (xmlAttrPtr a = node->properties; a != nullptr; a = a->next)
        if (!AttributeReparses(a)) return false;
      if (node->children != nullptr) {
        node = node->children;
        continue;
      }
      scope.Back(marks.back());
      marks.pop_back();
    } else if (!LeafReparses(node)) {
      return false;
    }
    for (;;) {
      if (node == element) return true;
      if (node->next != nullptr) {
        node = node->next;
        break;
      }
      node = node->parent;
      scope.Back(marks.back());
      marks.pop_back();
    }
  }
}

}  // namespace xmlstore
