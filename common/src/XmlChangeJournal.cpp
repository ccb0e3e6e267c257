/*
 * Records changes to a libxml2 tree in two ways. m_entries lists each link, unlink and content
 * replacement in order, and Undo walks it backwards; m_held keeps a copy of what each touched
 * element or document held before its first change, and Unchanged compares that with the present.
 * Unlinking and ContentReplacing have to run before the change, since they read the old state,
 * while Linked follows the linking, with Touch called ahead of it by the caller.
 */
#include "XmlChangeJournal.h"

#include <algorithm>

namespace xmlstore {
namespace {

std::string Text(const xmlChar* s) { return s != nullptr ? reinterpret_cast<const char*>(s) : std::string(); }

std::string ValueOf(xmlAttrPtr a) {
  xmlChar* value = xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(a));
  std::string out = Text(value);
  if (value != nullptr) xmlFree(value);
  return out;
}

bool IsCharacterData(xmlNodePtr n) {
  return n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE || n->type == XML_COMMENT_NODE;
}

// The element (or document) whose attributes or children a change of `container` changes.
xmlNodePtr OwnerOf(xmlNodePtr container) {
  // An attribute's value lies in child nodes of the attribute, so a change there is recorded under
  // the element.
  return container != nullptr && container->type == XML_ATTRIBUTE_NODE ? container->parent : container;
}

// A null prev makes the node the first of its list. Attributes have a list of their own, headed by
// properties and without a last pointer.
void LinkAfter(xmlNodePtr node, xmlNodePtr parent, xmlNodePtr prev) {
  if (node->type == XML_ATTRIBUTE_NODE) {
    auto* a = reinterpret_cast<xmlAttrPtr>(node);
    auto* element = parent;
    auto* before = reinterpret_cast<xmlAttrPtr>(prev);
    a->parent = element;
    a->prev = before;
    a->next = before != nullptr ? before->next : element->properties;
    if (a->next != nullptr) a->next->prev = a;
    if (before != nullptr)
      before->next = a;
    else
      element->properties = a;
    return;
  }
  node->parent = parent;
  node->prev = prev;
  node->next = prev != nullptr ? prev->next : parent->children;
  if (node->next != nullptr)
    node->next->prev = node;
  else
    parent->last = node;
  if (prev != nullptr)
    prev->next = node;
  else
    parent->children = node;
}

}  // namespace

ChangeJournal::Held ChangeJournal::Snapshot(xmlNodePtr owner) {
  Held held;
  if (owner->type == XML_ELEMENT_NODE)
    for (xmlAttrPtr a = owner->properties; a != nullptr; a = a->next)
      held.attributes.push_back({Text(a->name), a->ns != nullptr ? Text(a->ns->prefix) : std::string(),
                                 a->ns != nullptr ? Text(a->ns->href) : std::string(), ValueOf(a)});
  for (xmlNodePtr c = owner->children; c != nullptr; c = c->next)
    held.children.push_back({c, IsCharacterData(c) ? Text(c->content) : std::string()});
  return held;
}

void ChangeJournal::Touch(xmlNodePtr container) {
  xmlNodePtr owner = OwnerOf(container);
  // Later touches are ignored: a second snapshot would hold a state already changed.
  if (owner == nullptr || m_held.count(owner) != 0) return;
  m_held.emplace(owner, Snapshot(owner));
}

void ChangeJournal::Linked(xmlNodePtr node) {
  Entry entry{};
  entry.kind = Entry::kLinked;
  entry.node = node;
  m_entries.push_back(std::move(entry));
}

void ChangeJournal::Unlinking(xmlNodePtr node) {
  if (node->parent == nullptr) return;
  Touch(node->parent);
  // Read now, as xmlUnlinkNode clears the sibling links.
  xmlNodePtr prev = node->type == XML_ATTRIBUTE_NODE
                        ? reinterpret_cast<xmlNodePtr>(reinterpret_cast<xmlAttrPtr>(node)->prev)
                        : node->prev;
  Entry entry{};
  entry.kind = Entry::kUnlinked;
  entry.node = node;
  entry.parent = node->parent;
  entry.prev = prev;
  m_entries.push_back(std::move(entry));
}

void ChangeJournal::ContentReplacing(xmlNodePtr node) {
  Touch(node->parent);
  Entry entry{};
  entry.kind = Entry::kContent;
  entry.node = node;
  // Tells a null content from an empty one, which Text makes alike.
  entry.hadContent = node->content != nullptr;
  entry.content = Text(node->content);
  m_entries.push_back(std::move(entry));
}

bool ChangeJournal::Undo(std::vector<xmlNodePtr>& orphans) {
  if (m_broken) return false;
  // Newest first, so each recorded parent and prev is in place again when used. With children A, B
  // removed in that order, both entries have a null prev; B goes back first, then A in front of
  // it.
  for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it) {
    switch (it->kind) {
      case Entry::kLinked:
        xmlUnlinkNode(it->node);
        orphans.push_back(it->node);
        break;
      case Entry::kUnlinked: {
        const auto kept = std::find(orphans.rbegin(), orphans.rend(), it->node);
        // base() of a reverse iterator points one past its element, hence the step. A node back in
        // the tree has to leave orphans, or it would be freed twice.
        if (kept != orphans.rend()) orphans.erase(std::next(kept).base());
        LinkAfter(it->node, it->parent, it->prev);
        break;
      }
      case Entry::kContent:
        xmlNodeSetContent(it->node, it->hadContent ? reinterpret_cast<const xmlChar*>(it->content.c_str()) : nullptr);
        break;
    }
  }
  m_entries.clear();
  m_held.clear();
  return true;
}

bool ChangeJournal::Unchanged() const {
  if (m_broken) return false;
  for (const auto& [owner, held] : m_held) {
    const Held now = Snapshot(owner);
    if (now.attributes.size() != held.attributes.size() || now.children.size() != held.children.size()) return false;
    for (std::size_t i = 0; i < now.attributes.size(); ++i) {
      const Held::Attribute &a = now.attributes[i], &b = held.attributes[i];
      if (a.name != b.name || a.prefix != b.prefix || a.href != b.href || a.value != b.value) return false;
    }
    for (std::size_t i = 0; i < now.children.size(); ++i) {
      const Held::Child &a = now.children[i], &b = held.children[i];
      if (a.node == b.node) {
        // Content is compared even for the same node, since ContentReplacing announces changes
        // made in place.
        if (a.content != b.content) return false;
        continue;
      }
      // Another node in the same place is the same only as character data of the same content.
      if (a.node->type != b.node->type || !IsCharacterData(a.node) || a.content != b.content) return false;
    }
  }
  return true;
}

}  // namespace xmlstore
