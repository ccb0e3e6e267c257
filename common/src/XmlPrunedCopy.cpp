#include "XmlPrunedCopy.h"

#include <cstring>

namespace xmlstore {
namespace {

const char* Str(const xmlChar* s) { return s != nullptr ? reinterpret_cast<const char*>(s) : ""; }

class Pruner {
 public:
  Pruner(xmlDocPtr doc, const XmlPruneRule& rule) : m_doc(doc), m_rule(rule) {}

  // The copy of `node` with its children pruned as an ordinary node's; null when it goes (or the
  // copy stopped: see m_result). `stays`: kept even when all its children went.
  xmlNodePtr Ordinary(xmlNodePtr node, bool stays) {
    xmlNodePtr copy = Shallow(node);
    if (copy == nullptr || node->type != XML_ELEMENT_NODE) return copy;
    bool had = false;
    for (xmlNodePtr child = node->children; child != nullptr; child = child->next) {
      had = true;
      bool choice = false;
      if (!IsChoice(child, &choice)) return Drop(copy);
      xmlNodePtr kept = choice ? Choice(child) : Ordinary(child, false);
      if (m_result != PrunedCopy::kCopied) return Drop(copy);
      if (kept != nullptr) Link(copy, kept);
    }
    if (had && copy->children == nullptr && !stays) return Drop(copy);
    return copy;
  }

  PrunedCopy result() const { return m_result; }

 private:
  xmlNodePtr Choice(xmlNodePtr node) {
    xmlNodePtr copy = Shallow(node);
    if (copy == nullptr) return nullptr;
    for (xmlNodePtr child = node->children; child != nullptr; child = child->next) {
      bool keep = false;
      if (!Kept(child, &keep)) return Drop(copy);
      if (!keep) continue;
      xmlNodePtr kept = Ordinary(child, true);
      if (m_result != PrunedCopy::kCopied) return Drop(copy);
      Link(copy, kept);
    }
    return copy->children != nullptr ? copy : Drop(copy);
  }

  // False (m_result set) for what the rule's plain names cannot describe.
  bool Covered(xmlNodePtr node) {
    switch (node->type) {
      case XML_ELEMENT_NODE:
        // Declarations are copied with their element; only names in a namespace are not plain.
        if (node->ns != nullptr) break;
        for (xmlAttrPtr a = node->properties; a != nullptr; a = a->next)
          if (a->ns != nullptr) return Stop(PrunedCopy::kNotCovered);
        return true;
      case XML_TEXT_NODE:
      case XML_CDATA_SECTION_NODE:
      case XML_COMMENT_NODE:
        return true;
      default:
        break;
    }
    return Stop(PrunedCopy::kNotCovered);
  }

  bool IsChoice(xmlNodePtr node, bool* choice) {
    if (!Covered(node)) return false;
    *choice = false;
    if (node->type != XML_ELEMENT_NODE) return true;
    for (const std::string& name : m_rule.choices)
      if (name == Str(node->name)) *choice = true;
    return true;
  }

  bool Kept(xmlNodePtr node, bool* keep) {
    if (!Covered(node)) return false;
    *keep = false;
    if (node->type != XML_ELEMENT_NODE) return true;
    for (const auto& [name, value] : m_rule.keep) {
      xmlAttrPtr a = node->properties;
      while (a != nullptr && name != Str(a->name)) a = a->next;
      if (a == nullptr) continue;
      // An attribute's value is the text of its children.
      xmlNodePtr text = a->children;
      if (text == nullptr || (text->type == XML_TEXT_NODE && text->next == nullptr)) {
        *keep = value == Str(text != nullptr ? text->content : nullptr);
      } else {
        xmlChar* content = xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(a));
        *keep = value == Str(content);
        if (content != nullptr) xmlFree(content);
      }
      if (*keep) return true;
    }
    return true;
  }

  // The node alone: an element with its attributes, any other node whole.
  xmlNodePtr Shallow(xmlNodePtr node) {
    if (!Covered(node)) return nullptr;
    xmlNodePtr copy = xmlDocCopyNode(node, m_doc, node->type == XML_ELEMENT_NODE ? 2 : 1);
    if (copy == nullptr) Stop(PrunedCopy::kNoMemory);
    return copy;
  }

  // Appends without xmlAddChild, which would merge a text into a text before it: the pruned
  // tree keeps the texts that were either side of a node left out.
  static void Link(xmlNodePtr parent, xmlNodePtr child) {
    child->parent = parent;
    child->prev = parent->last;
    child->next = nullptr;
    if (parent->last != nullptr) parent->last->next = child;
    else parent->children = child;
    parent->last = child;
  }

  static xmlNodePtr Drop(xmlNodePtr copy) {
    xmlFreeNode(copy);
    return nullptr;
  }

  bool Stop(PrunedCopy why) {
    if (m_result == PrunedCopy::kCopied) m_result = why;
    return false;
  }

  xmlDocPtr m_doc;
  const XmlPruneRule& m_rule;
  PrunedCopy m_result = PrunedCopy::kCopied;
};

}  // namespace

PrunedCopy CopyPruned(xmlNodePtr root, xmlDocPtr doc, const XmlPruneRule& rule) {
  Pruner pruner(doc, rule);
  xmlNodePtr copy = pruner.Ordinary(root, true);
  if (pruner.result() != PrunedCopy::kCopied) return pruner.result();
  xmlDocSetRootElement(doc, copy);
  return PrunedCopy::kCopied;
}

}  // namespace xmlstore
