/*
 * Compares two element trees by walking both in step, without recursion. SameTree moves a and b
 * together to a child, a sibling or back to a parent, and SameNode judges each pair without its
 * children. A difference in shape or content ends the walk with false; coming back to top means
 * that the trees are equal.
 */
#include "XmlTreeEquality.h"

#include <cstring>

namespace xmlstore {
namespace {

// A null pointer counts as an empty string, so a missing prefix equals an empty one.
bool SameText(const xmlChar* a, const xmlChar* b) {
  return std::strcmp(a != nullptr ? reinterpret_cast<const char*>(a) : "",
                     b != nullptr ? reinterpret_cast<const char*>(b) : "") == 0;
}

bool SameNs(xmlNsPtr a, xmlNsPtr b) {
  if (a == nullptr || b == nullptr) return a == b;
  return SameText(a->prefix, b->prefix) && SameText(a->href, b->href);
}

// An attribute's value is the text of its children.
bool SameValue(xmlAttrPtr a, xmlAttrPtr b) {
  xmlNodePtr x = a->children, y = b->children;
  // With no child or one text child on both sides the values compare in place; otherwise
  // xmlNodeGetContent makes joined copies, which have to be freed.
  const bool simpleX = x == nullptr || (x->type == XML_TEXT_NODE && x->next == nullptr);
  const bool simpleY = y == nullptr || (y->type == XML_TEXT_NODE && y->next == nullptr);
  if (simpleX && simpleY) return SameText(x != nullptr ? x->content : nullptr, y != nullptr ? y->content : nullptr);
  xmlChar* vx = xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(a));
  xmlChar* vy = xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(b));
  const bool same = SameText(vx, vy);
  if (vx != nullptr) xmlFree(vx);
  if (vy != nullptr) xmlFree(vy);
  return same;
}

// The node itself, without its children.
bool SameNode(xmlNodePtr a, xmlNodePtr b) {
  if (a->type != b->type) return false;
  switch (a->type) {
    case XML_ELEMENT_NODE: {
      if (!SameText(a->name, b->name) || !SameNs(a->ns, b->ns)) return false;
      // Declarations and attributes are compared pairwise in list order, so the same attributes in
      // another order count as different, and so does a leftover on either side.
      xmlNsPtr x = a->nsDef, y = b->nsDef;
      for (; x != nullptr && y != nullptr; x = x->next, y = y->next)
        if (!SameNs(x, y)) return false;
      if (x != nullptr || y != nullptr) return false;
      xmlAttrPtr p = a->properties, q = b->properties;
      for (; p != nullptr && q != nullptr; p = p->next, q = q->next)
        if (!SameText(p->name, q->name) || !SameNs(p->ns, q->ns) || !SameValue(p, q)) return false;
      return p == nullptr && q == nullptr;
    }
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
      return SameText(a->content, b->content);
    case XML_PI_NODE:
      return SameText(a->name, b->name) && SameText(a->content, b->content);
    default:
      return false;
  }
}

}  // namespace

bool SameTree(xmlNodePtr a, xmlNodePtr b) {
  if (a == nullptr || b == nullptr || a->type != XML_ELEMENT_NODE) return false;
  xmlNodePtr const top = a;
  for (;;) {
    if (!SameNode(a, b)) return false;
    if (a->type == XML_ELEMENT_NODE && (a->children != nullptr || b->children != nullptr)) {
      if (a->children == nullptr || b->children == nullptr) return false;
      a = a->children;
      b = b->children;
      continue;
    }
    for (;;) {
      // This test comes before next is looked at, so siblings of the two compared elements play no
      // part. b needs no test of its own, since it has made the same moves.
      if (a == top) return true;
      if (a->next != nullptr || b->next != nullptr) {
        if (a->next == nullptr || b->next == nullptr) return false;
        a = a->next;
        b = b->next;
        break;
      }
      a = a->parent;
      b = b->parent;
    }
  }
}

}  // namespace xmlstore
