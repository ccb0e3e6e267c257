/*
 * Reads and edits a libxml2 tree on behalf of the store. The read functions hide parts of
 * libxml2's structure, such as an attribute's parent and text nodes. Edits give the holder a new
 * revision and change the tree mostly through LinkLast, LinkBefore or Orphan, which tell the
 * journal: Touch has to come before a link is changed and Linked after it. Nodes taken out go to
 * the holder instead of being freed, so pointers kept elsewhere stay valid.
 */
#include "XmlDom.h"

#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <cstring>

#include "XmlSimplePath.h"
#include "XmlText.h"

using platform::E_FAIL;
using platform::E_NOINTERFACE;
using platform::E_OUTOFMEMORY;
using platform::HRESULT;
using platform::S_OK;

namespace xmlstore {
namespace {

const char* Str(const xmlChar* s) { return reinterpret_cast<const char*>(s); }
const xmlChar* X(const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); }

std::string QualifiedName(const xmlChar* prefix, const xmlChar* name) {
  std::string out;
  if (prefix != nullptr && *prefix != 0) {
    out = Str(prefix);
    out += ':';
  }
  if (name != nullptr) out += Str(name);
  return out;
}

bool IsValidQName(const std::string& qname) {
  return !qname.empty() && xmlValidateQName(X(qname), 0) == 0;
}

// Splits "p:local"; the prefix is empty when there is none.
void SplitQName(const std::string& qname, std::string& prefix, std::string& local) {
  // a:b gives a and b. The callers have validated the name, so it holds at most one colon.
  const auto colon = qname.find(':');
  if (colon == std::string::npos) {
    prefix.clear();
    local = qname;
  } else {
    prefix = qname.substr(0, colon);
    local = qname.substr(colon + 1);
  }
}

// Links by hand: xmlAddChild would merge a text node into a neighbouring one and free it, and the
// journal entry would then point to freed memory. The child must be out of any tree, since its old
// links are simply overwritten.
void LinkLast(XmlDocHolder& holder, xmlNodePtr parent, xmlNodePtr child) {
  holder.Touch(parent);
  child->parent = parent;
  child->next = nullptr;
  child->prev = parent->last;
  if (parent->last != nullptr)
    parent->last->next = child;
  else
    parent->children = child;
  parent->last = child;
  holder.Linked(child);
}

// parent->last stays as it is, because ref still follows the new child. The old ref->prev has to
// be used before it is overwritten at the end.
void LinkBefore(XmlDocHolder& holder, xmlNodePtr ref, xmlNodePtr child) {
  xmlNodePtr parent = ref->parent;
  holder.Touch(parent);
  child->parent = parent;
  child->next = ref;
  child->prev = ref->prev;
  if (ref->prev != nullptr)
    ref->prev->next = child;
  else if (parent != nullptr)
    parent->children = child;
  ref->prev = child;
  holder.Linked(child);
}

bool HasOtherElementChild(xmlNodePtr parent, xmlNodePtr except) {
  for (xmlNodePtr c = parent->children; c != nullptr; c = c->next)
    if (c->type == XML_ELEMENT_NODE && c != except) return true;
  return false;
}

// Whether parent may hold child (in place of `replacing`, when given).
bool MayHold(xmlNodePtr parent, xmlNodePtr child, xmlNodePtr replacing) {
  switch (parent->type) {
    case XML_ELEMENT_NODE:
    case XML_DOCUMENT_FRAG_NODE:
      switch (child->type) {
        case XML_ELEMENT_NODE:
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
        case XML_COMMENT_NODE:
        case XML_PI_NODE:
        case XML_ENTITY_REF_NODE:
          return true;
        default:
          return false;
      }
    case XML_DOCUMENT_NODE:
      switch (child->type) {
        case XML_COMMENT_NODE:
        case XML_PI_NODE:
          return true;
        case XML_ELEMENT_NODE:
          // A document has one root element; the one being replaced is not counted, so a root can
          // be swapped for another.
          return !HasOtherElementChild(parent, replacing);
        default:
          return false;
      }
    default:
      return false;
  }
}

void AppendText(XmlDocHolder& holder, xmlNodePtr parent, std::u16string_view text) {
  if (text.empty()) return;
  const std::string utf8 = ToXmlUtf8(text);
  xmlNodePtr t = xmlNewDocTextLen(parent->doc, X(utf8), static_cast<int>(utf8.size()));
  if (t != nullptr) LinkLast(holder, parent, t);
}

void OrphanChildren(XmlDocHolder& holder, xmlNodePtr node) {
  while (node->children != nullptr) holder.Orphan(node->children);
}

}  // namespace

std::u16string NodeName(xmlNodePtr node) {
  switch (node->type) {
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE:
      return u"#document";
    case XML_TEXT_NODE:
      return u"#text";
    case XML_CDATA_SECTION_NODE:
      return u"#cdata-section";
    case XML_COMMENT_NODE:
      return u"#comment";
    case XML_DOCUMENT_FRAG_NODE:
      return u"#document-fragment";
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE: {
      // xmlAttr begins with the same fields as xmlNode up to ns, so this works for attributes
      // through the cast pointer.
      const xmlChar* prefix = node->ns != nullptr ? node->ns->prefix : nullptr;
      return FromUtf8(QualifiedName(prefix, node->name));
    }
    default:
      return node->name != nullptr ? FromUtf8(Str(node->name)) : std::u16string();
  }
}

std::u16string NodeText(xmlNodePtr node) {
  if (node->type == XML_DTD_NODE) return {};
  xmlChar* content = xmlNodeGetContent(node);
  if (content == nullptr) return {};
  std::u16string out = FromUtf8(TrimXmlSpace(Str(content)));
  xmlFree(content);
  return out;
}

xmlNodePtr ParentOf(xmlNodePtr node) {
  switch (node->type) {
    case XML_ATTRIBUTE_NODE:
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE:
    // A namespace declaration is an xmlNs, a smaller struct with no parent field to read.
    case XML_NAMESPACE_DECL:
      return nullptr;
    default:
      return node->parent;
  }
}

xmlNodePtr FirstChildOf(xmlNodePtr node) {
  switch (node->type) {
    case XML_ELEMENT_NODE:
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE:
    case XML_DOCUMENT_FRAG_NODE:
      return node->children;
    default:
      return nullptr;
  }
}

xmlNodePtr NextSiblingOf(xmlNodePtr node) {
  switch (node->type) {
    case XML_ATTRIBUTE_NODE:
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE:
    case XML_NAMESPACE_DECL:
      return nullptr;
    default:
      return node->next;
  }
}

HRESULT SetNodeText(XmlDocHolder& holder, xmlNodePtr node, std::u16string_view text) {
  holder.Changed(false);  // children removed below move the elements' revision themselves
  switch (node->type) {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE:
    case XML_DOCUMENT_FRAG_NODE:
      // Children are kept by the holder, not freed: a selection or saved context may hold them.
      OrphanChildren(holder, node);
      // A text node takes the string literally. xmlNodeSetContent on an element would parse it,
      // and an ampersand in it would be read as the start of an entity.
      AppendText(holder, node, text);
      return S_OK;
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE: {
      const std::string utf8 = ToXmlUtf8(text);
      holder.ContentReplacing(node);
      xmlNodeSetContent(node, X(utf8));
      return S_OK;
    }
    default:
      return E_FAIL;
  }
}

HRESULT SelectNodes(XmlDocHolder& holder, xmlNodePtr node, std::u16string_view path,
                    std::vector<xmlNodePtr>& out) {
  out.clear();
  const std::string expr = ToUtf8(path);
  // A NUL would cut the expression short where it is passed on as a C string.
  if (expr.empty() || expr.find('\0') != std::string::npos) return E_FAIL;
  if (SelectSimplePath(holder, node, expr, out)) return S_OK;
  out.clear();
  xmlXPathContextPtr ctx = holder.XPathContext();
  if (ctx == nullptr) return E_OUTOFMEMORY;
  // Relative paths start from this node. The context is kept by the holder and reused, so the node
  // is cleared again after the evaluation.
  ctx->node = node;
  ctx->doc = holder.doc();
  xmlXPathObjectPtr result = xmlXPathEvalExpression(X(expr), ctx);
  ctx->node = nullptr;
  if (result == nullptr) return E_FAIL;
  HRESULT hr = E_FAIL;
  // A path that yields a number, string or boolean, such as count(a), is an error; an empty node
  // set is S_OK with nothing in out.
  if (result->type == XPATH_NODESET) {
    hr = S_OK;
    xmlNodeSetPtr set = result->nodesetval;
    if (set != nullptr) {
      // Puts the nodes in document order, which the evaluation does not promise.
      xmlXPathNodeSetSort(set);
      for (int i = 0; i < set->nodeNr; ++i) {
        xmlNodePtr n = set->nodeTab[i];
        // Namespace nodes are copies owned by the result; the store has no such nodes.
        if (n != nullptr && n->type != XML_NAMESPACE_DECL) out.push_back(n);
      }
    }
  }
  xmlXPathFreeObject(result);
  return hr;
}

// The new element is detached and not yet known to the holder, so the caller has to link it or
// free it.
HRESULT CreateElement(XmlDocHolder& holder, std::u16string_view qname, std::u16string_view uri,
                      xmlNodePtr* out) {
  *out = nullptr;
  const std::string name = ToUtf8(qname);
  if (!IsValidQName(name)) return E_FAIL;
  std::string prefix, local;
  SplitQName(name, prefix, local);
  const std::string href = ToXmlUtf8(uri);
  // A prefix needs a URI to stand for, and xmlns and xml are reserved.
  if (!prefix.empty() && (href.empty() || prefix == "xmlns" || prefix == "xml")) return E_FAIL;
  if (prefix.empty() && local == "xmlns") return E_FAIL;
  xmlNodePtr node = xmlNewDocNode(holder.doc(), nullptr, X(local), nullptr);
  if (node == nullptr) return E_OUTOFMEMORY;
  if (!href.empty()) {
    // For a:b with the URI urn:x this declares xmlns:a on the element itself, and xmlSetNs then
    // puts the element into that namespace.
    xmlNsPtr ns = xmlNewNs(node, X(href), prefix.empty() ? nullptr : X(prefix));
    if (ns == nullptr) {
      xmlFreeNode(node);
      return E_FAIL;
    }
    xmlSetNs(node, ns);
  }
  *out = node;
  return S_OK;
}

HRESULT AppendChild(XmlDocHolder& holder, xmlNodePtr parent, xmlNodePtr child) {
  if (!MayHold(parent, child, nullptr)) return E_FAIL;
  holder.Changed(child->type == XML_ELEMENT_NODE);
  LinkLast(holder, parent, child);
  return S_OK;
}

HRESULT ReplaceChild(XmlDocHolder& holder, xmlNodePtr parent, xmlNodePtr child, xmlNodePtr old) {
  if (old->parent != parent || !MayHold(parent, child, old)) return E_FAIL;
  holder.Changed(child->type == XML_ELEMENT_NODE);
  // Linked before the old node is removed, because old marks the place. MayHold left old out of
  // the count, so a document may have two root elements for a moment.
  LinkBefore(holder, old, child);
  holder.Orphan(old);
  return S_OK;
}

HRESULT RemoveChild(XmlDocHolder& holder, xmlNodePtr parent, xmlNodePtr child) {
  // An attribute's parent is its element too, so the type needs its own test.
  if (child->parent != parent || child->type == XML_ATTRIBUTE_NODE) return E_FAIL;
  holder.Orphan(child);
  return S_OK;
}

xmlNodePtr CopyForInsert(xmlNodePtr node, xmlDocPtr target) {
  switch (node->type) {
    case XML_ELEMENT_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
      // 1 copies the attributes and the whole subtree. Null means a type that cannot be inserted
      // or a failed copy.
      return xmlDocCopyNode(node, target, 1);
    default:
      return nullptr;
  }
}

// The outer optional is empty when the node is not an element, the inner one when the element has
// no such attribute; an attribute with an empty value gives an empty string.
std::optional<std::optional<std::u16string>> GetAttributeValue(xmlNodePtr node, std::u16string_view qname) {
  if (node->type != XML_ELEMENT_NODE) return std::nullopt;
  const std::string name = ToUtf8(qname);
  if (name == "xmlns" || name.rfind("xmlns:", 0) == 0) {
    // xmlns:p gives p; plain xmlns gives null, which stands for the default namespace.
    const char* prefix = name.size() > 6 ? name.c_str() + 6 : nullptr;
    // Looks at declarations on this element only, not at those inherited from its ancestors.
    for (xmlNsPtr ns = node->nsDef; ns != nullptr; ns = ns->next) {
      const bool same = prefix == nullptr ? ns->prefix == nullptr
                                          : ns->prefix != nullptr && std::strcmp(Str(ns->prefix), prefix) == 0;
      if (same) return std::optional<std::u16string>(FromUtf8(ns->href != nullptr ? Str(ns->href) : ""));
    }
    return std::optional<std::u16string>();
  }
  // The attribute whose qualified name (prefix, colon, local name) is `name`.
  const std::size_t colon = name.find(':');
  const std::string_view prefix = colon == std::string::npos ? std::string_view() : std::string_view(name).substr(0, colon);
  const char* local = colon == std::string::npos ? name.c_str() : name.c_str() + colon + 1;
  for (xmlAttrPtr a = node->properties; a != nullptr; a = a->next) {
    const xmlChar* own = a->ns != nullptr ? a->ns->prefix : nullptr;
    // An attribute without a prefix is compared with the whole name, so b does not answer a query
    // for a:b.
    const bool same = own == nullptr || *own == 0 ? std::strcmp(Str(a->name), name.c_str()) == 0
                                                  : std::string_view(Str(own)) == prefix && std::strcmp(Str(a->name), local) == 0;
    if (!same) continue;
    xmlNodePtr text = a->children;
    if (text == nullptr) return std::optional<std::u16string>(std::u16string());
    // A single text node is read directly; several nodes or entity references are joined by
    // xmlNodeGetContent.
    if (text->type == XML_TEXT_NODE && text->next == nullptr)
      return std::optional<std::u16string>(FromUtf8(text->content != nullptr ? Str(text->content) : ""));
    xmlChar* value = xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(a));
    std::u16string out = value != nullptr ? FromUtf8(Str(value)) : std::u16string();
    if (value != nullptr) xmlFree(value);
    return std::optional<std::u16string>(std::move(out));
  }
  return std::optional<std::u16string>();
}

HRESULT SetAttributeValue(XmlDocHolder& holder, xmlNodePtr node, std::u16string_view qname,
                          std::u16string_view value) {
  if (node->type != XML_ELEMENT_NODE) return E_NOINTERFACE;
  const std::string name = ToUtf8(qname);
  if (!IsValidQName(name)) return E_FAIL;
  holder.Changed(false);
  std::string prefix, local;
  SplitQName(name, prefix, local);
  // Namespace declarations are not plain attributes here.
  if (prefix == "xmlns" || (prefix.empty() && local == "xmlns")) return E_FAIL;
  for (xmlAttrPtr a = node->properties; a != nullptr; a = a->next) {
    if (QualifiedName(a->ns != nullptr ? a->ns->prefix : nullptr, a->name) != name) continue;
    xmlNodePtr attr = reinterpret_cast<xmlNodePtr>(a);
    // Only the value is exchanged, so the attribute keeps its node and its place in the order.
    OrphanChildren(holder, attr);
    const std::string utf8 = ToXmlUtf8(value);
    xmlNodePtr t = xmlNewDocTextLen(node->doc, X(utf8), static_cast<int>(utf8.size()));
    if (t == nullptr) return E_OUTOFMEMORY;
    LinkLast(holder, attr, t);
    return S_OK;
  }
  xmlNsPtr ns = nullptr;
  if (!prefix.empty()) {
    // Searches this element and its ancestors; a prefix that is not declared there is refused, not
    // declared here.
    ns = xmlSearchNs(node->doc, node, X(prefix));
    if (ns == nullptr) return E_FAIL;
  }
  const std::string utf8 = ToXmlUtf8(value);
  // xmlNewNsProp creates and links in one step, so the snapshot has to be taken before it. The
  // loop above found no attribute of this name, so no duplicate arises.
  holder.Touch(node);
  xmlAttrPtr added = xmlNewNsProp(node, ns, X(local), X(utf8));
  if (added == nullptr) return E_OUTOFMEMORY;
  holder.Linked(reinterpret_cast<xmlNodePtr>(added));
  return S_OK;
}

HRESULT RemoveAttributeValue(XmlDocHolder& holder, xmlNodePtr node, std::u16string_view qname) {
  if (node->type != XML_ELEMENT_NODE) return E_NOINTERFACE;
  const std::string name = ToUtf8(qname);
  if (name == "xmlns" || name.rfind("xmlns:", 0) == 0) return E_FAIL;
  for (xmlAttrPtr a = node->properties; a != nullptr; a = a->next) {
    if (QualifiedName(a->ns != nullptr ? a->ns->prefix : nullptr, a->name) == name) {
      // Returns at once, because unlinking clears a->next and the loop could not go on.
      holder.Orphan(reinterpret_cast<xmlNodePtr>(a));
      return S_OK;
    }
  }
  return S_OK;  // removing a missing attribute is no error
}

}  // namespace xmlstore
