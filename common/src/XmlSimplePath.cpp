/*
 * Evaluates a small subset of XPath straight on the tree. Parse splits the expression into steps,
 * whose predicates lie in one shared list; SelectSimplePath then carries a node set from step to
 * step, replacing it with the nodes the step reaches. Searches for a name below a node use the
 * holder's element index where it knows the node, and a tree walk otherwise. The set is kept in
 * document order and free of duplicates, which later steps rely on. An expression or node kind
 * outside the subset ends in false.
 */
#include "XmlSimplePath.h"

#include <libxml/xpath.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "XmlElementIndex.h"

namespace xmlstore {
namespace {

// Names and values are views of the expression.
struct Predicate {
  std::string_view attribute;
  bool compares = false;  // [@a='v'] rather than [@a]
  std::string_view value;
};

struct Step {
  enum Kind { kSelf, kParent, kChild, kDescendant } kind = kChild;
  bool anyName = false;
  std::string_view name;
  // The predicates of the step: the path's predicates [first, first + count).
  std::size_t first = 0, count = 0;
};

// For //item[@id='7']/name the steps are a descendant step item with first 0 and count 1, and a
// child step name with first 1 and count 0. A Path must not outlive the expression, since it
// points into its characters.
struct Path {
  bool absolute = false;
  std::vector<Step> steps;
  std::vector<Predicate> predicates;
};

bool NameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool NameChar(char c) { return NameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// A plain ASCII NCName at pos; empty when there is none.
std::string_view ReadName(std::string_view s, std::size_t& pos) {
  const std::size_t start = pos;
  if (pos >= s.size() || !NameStart(s[pos])) return {};
  while (pos < s.size() && NameChar(s[pos])) ++pos;
  return s.substr(start, pos - start);
}

bool ReadPredicates(std::string_view s, std::size_t& pos, std::vector<Predicate>& out) {
  // Spaces are accepted only ahead of a bracket. When no bracket follows, pos stays before the
  // spaces and Parse then rejects the expression: a [@b] is handled, a name with a trailing space
  // is not.
  for (;;) {
    std::size_t at = pos;
    while (at < s.size() && s[at] == ' ') ++at;
    if (at >= s.size() || s[at] != '[') return true;
    pos = at + 1;
    if (pos >= s.size() || s[pos] != '@') return false;
    ++pos;
    Predicate p;
    p.attribute = ReadName(s, pos);
    if (p.attribute.empty() || pos >= s.size()) return false;
    if (s[pos] == '=') {
      ++pos;
      if (pos >= s.size() || (s[pos] != '\'' && s[pos] != '"')) return false;
      const char quote = s[pos++];
      const std::size_t end = s.find(quote, pos);
      if (end == std::string_view::npos) return false;
      p.compares = true;
      p.value = s.substr(pos, end - pos);
      pos = end + 1;
    }
    if (pos >= s.size() || s[pos] != ']') return false;
    ++pos;
    out.push_back(p);
  }
}

// The steps of the expression; false when it is not of the handled form.
bool Parse(std::string_view s, Path& path) {
  std::vector<Step>& steps = path.steps;
  bool& absolute = path.absolute;
  std::size_t pos = 0;
  absolute = !s.empty() && s[0] == '/';
  Step::Kind next = Step::kChild;
  if (s.substr(0, 2) == "//") {
    next = Step::kDescendant;
    pos = 2;
  } else if (absolute) {
    pos = 1;
    if (pos == s.size()) return true;  // "/": the document
  }
  for (;;) {
    Step step;
    step.kind = next;
    if (pos < s.size() && s[pos] == '.') {
      // "." and ".." only as child steps: after "//" they would select text nodes too.
      if (next != Step::kChild) return false;
      const bool parent = pos + 1 < s.size() && s[pos + 1] == '.';
      pos += parent ? 2 : 1;
      step.kind = parent ? Step::kParent : Step::kSelf;
    } else {
      if (pos < s.size() && s[pos] == '*') {
        step.anyName = true;
        ++pos;
      } else {
        step.name = ReadName(s, pos);
        if (step.name.empty()) return false;
      }
      step.first = path.predicates.size();
      if (!ReadPredicates(s, pos, path.predicates)) return false;
      step.count = path.predicates.size() - step.first;
    }
    steps.push_back(step);
    if (pos == s.size()) return true;
    if (s.substr(pos, 2) == "//") {
      next = Step::kDescendant;
      pos += 2;
    } else if (s[pos] == '/') {
      next = Step::kChild;
      pos += 1;
    } else {
      // Whatever follows a step other than a slash ends the attempt: p:a stops at the colon,
      // text() at the parenthesis, a|b at the bar.
      return false;
    }
    if (pos == s.size()) return false;
  }
}

bool IsDocument(xmlNodePtr n) { return n->type == XML_DOCUMENT_NODE || n->type == XML_HTML_DOCUMENT_NODE; }

// Whether the node's children are on the child and descendant axes; false for nodes that have
// none there; `handled` goes false for node kinds this evaluator leaves to XPath.
bool HasAxisChildren(xmlNodePtr n, bool& handled) {
  switch (n->type) {
    case XML_ELEMENT_NODE:
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE:
      return true;
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
    // libxml2 keeps the value of an attribute in child nodes, but in XPath an attribute has no
    // children, so it is listed among the leaves.
    case XML_ATTRIBUTE_NODE:
    case XML_ENTITY_REF_NODE:
    case XML_DTD_NODE:
      return false;
    default:
      handled = false;
      return false;
  }
}

bool AttributeMatches(xmlAttrPtr a, const Predicate& p) {
  if (!p.compares) return true;
  // No child means an empty value. A single text child is compared in place; several children, or
  // an entity reference, need the joined copy from xmlNodeGetContent.
  xmlNodePtr text = a->children;
  if (text == nullptr) return p.value.empty();
  if (text->type == XML_TEXT_NODE && text->next == nullptr) {
    const char* content = reinterpret_cast<const char*>(text->content);
    return p.value == std::string_view(content != nullptr ? content : "");
  }
  xmlChar* content = xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(a));
  const bool same = p.value == std::string_view(content != nullptr ? reinterpret_cast<const char*>(content) : "");
  if (content != nullptr) xmlFree(content);
  return same;
}

bool NameIs(const xmlChar* name, std::string_view expected) {
  const char* n = reinterpret_cast<const char*>(name);
  // expected is not NUL-terminated, so the end is checked separately: for the name items against
  // item the first 4 characters agree, but n[4] is an s and the names differ.
  return std::strncmp(n, expected.data(), expected.size()) == 0 && n[expected.size()] == 0;
}

bool Matches(xmlNodePtr n, const Step& step, const Path& path) {
  if (n->type != XML_ELEMENT_NODE) return false;
  // In XPath 1.0 an unprefixed name means no namespace, so an element in a default namespace does
  // not match by name, whereas * takes elements of any namespace.
  if (!step.anyName && (n->ns != nullptr || !NameIs(n->name, step.name))) return false;
  for (std::size_t i = step.first; i < step.first + step.count; ++i) {
    const Predicate& p = path.predicates[i];
    bool found = false;
    for (xmlAttrPtr a = n->properties; a != nullptr && !found; a = a->next) {
      if ((a->ns == nullptr || a->ns->prefix == nullptr) && NameIs(a->name, p.attribute)) found = AttributeMatches(a, p);
    }
    if (!found) return false;
  }
  return true;
}

void SortUnique(std::vector<xmlNodePtr>& set) {
  if (set.size() < 2) return;
  // xmlXPathCmpNodes gives 1 when its first node comes before the second. Sorting also puts
  // duplicates side by side, as unique needs.
  std::sort(set.begin(), set.end(), [](xmlNodePtr a, xmlNodePtr b) { return a != b && xmlXPathCmpNodes(a, b) == 1; });
  set.erase(std::unique(set.begin(), set.end()), set.end());
}

bool Within(xmlNodePtr n, xmlNodePtr root) {
  for (xmlNodePtr p = n->parent; p != nullptr; p = p->parent)
    if (p == root) return true;
  return false;
}

// Every descendant of root (not root itself) in document order, as the descendant axis walks them.
template <class F>
bool WalkDescendants(xmlNodePtr root, F f) {
  bool handled = true;
  if (!HasAxisChildren(root, handled)) return handled;
  xmlNodePtr n = root->children;
  while (n != nullptr) {
    if (n->type != XML_DTD_NODE) f(n);
    if (HasAxisChildren(n, handled) && n->children != nullptr) {
      n = n->children;
      continue;
    }
    if (!handled) return false;
    while (n != root && n->next == nullptr) n = n->parent;
    if (n == root) break;
    n = n->next;
  }
  return handled;
}

}  // namespace

bool SelectSimplePath(XmlDocHolder& holder, xmlNodePtr node, std::string_view expression,
                      std::vector<xmlNodePtr>& out) {
  xmlDocPtr doc = holder.doc();
  Path path;
  if (!Parse(expression, path)) return false;
  const bool absolute = path.absolute;
  out.clear();
  if (absolute) {
    if (doc == nullptr) return false;
    out.push_back(reinterpret_cast<xmlNodePtr>(doc));
  } else {
    if (node == nullptr) return false;
    out.push_back(node);
  }
  // No member of a flat set is an ancestor of another: their children come out in document order.
  bool flat = true;
  std::vector<xmlNodePtr> next;
  for (const Step& step : path.steps) {
    next.clear();
    switch (step.kind) {
      case Step::kSelf:
        // The set stays as it is. The continue also skips the swap, which would replace the set
        // with the empty next.
        continue;
      case Step::kParent:
        for (xmlNodePtr n : out) {
          // The document has no parent and adds nothing. Two siblings add the same parent twice,
          // which SortUnique reduces to one.
          if (IsDocument(n)) continue;
          if (n->type == XML_NAMESPACE_DECL || n->parent == nullptr) return false;
          next.push_back(n->parent);
        }
        SortUnique(next);
        flat = false;
        break;
      case Step::kChild:
        for (xmlNodePtr n : out) {
          bool handled = true;
          if (!HasAxisChildren(n, handled)) {
            if (!handled) return false;
            continue;
          }
          for (xmlNodePtr c = n->children; c != nullptr; c = c->next)
            if (Matches(c, step, path)) next.push_back(c);
        }
        // In a nested set the children interleave: if a holds b and then c, b holds x, and the set
        // is a and b, the loop collects b, c, x, while document order is b, x, c.
        if (!flat) SortUnique(next);
        break;
      case Step::kDescendant: {
        const ElementIndex* index = step.anyName ? nullptr : holder.ElementIndexForSearch();
        const std::vector<ElementIndex::Entry>* named = index != nullptr ? index->Named(step.name) : nullptr;
        xmlNodePtr walked = nullptr;
        for (xmlNodePtr n : out) {
          // The set is in document order: a node inside the last walked subtree was walked with it.
          if (walked != nullptr && Within(n, walked)) continue;
          walked = n;
          ElementIndex::Span span{};
          if (index != nullptr && index->Find(n, span)) {
            if (named == nullptr) continue;
            // Entries are searched by their order number. With a span of 4 to 9 and entries at 2,
            // 4, 6, 9 and 12, upper_bound passes over 2 and 4, and the loop takes 6 and 9.
            auto it = std::upper_bound(named->begin(), named->end(), span.first,
                                       [](std::uint32_t order, const ElementIndex::Entry& e) { return order < e.order; });
            for (; it != named->end() && it->order <= span.last; ++it)
              if (Matches(it->node, step, path)) next.push_back(it->node);
            continue;
          }
          if (!WalkDescendants(n, [&](xmlNodePtr d) {
                if (Matches(d, step, path)) next.push_back(d);
              }))
            return false;
        }
        // The result is already in document order, but selected nodes can lie inside each other,
        // so a later child step has to sort.
        flat = false;
        break;
      }
    }
    out.swap(next);
  }
  return true;
}

}  // namespace xmlstore
