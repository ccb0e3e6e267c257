/*
 * Parses an answer with libxml2 and keeps a flat list of its elements in document order, which the
 * static helpers and LastText then query. Read comes first: it drops the previous document and
 * fills either the list or the reason for the failure. The listed nodes point into the parsed
 * tree, so they are valid only until the next Read or the end of the object that owns the tree.
 */
#include "XmlAnswer.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include "platform/text.h"

namespace frontend {

void XmlAnswer::Free::operator()(_xmlDoc* doc) const { xmlFreeDoc(doc); }

bool XmlAnswer::Read(const std::u16string& text) {
  doc_.reset();
  elements_.clear();
  why_.clear();
  if (text.size() > kMaxCharacters) {
    why_ = "it is longer than " + std::to_string(kMaxCharacters) + " characters";
    return false;
  }
  // A document type may declare entities; the service's answers have none.
  if (text.find(u"<!DOCTYPE") != std::u16string::npos) {
    why_ = "it declares a document type";
    return false;
  }
  const std::string utf8 = platform::ToUtf8(text);
  std::unique_ptr<xmlParserCtxt, void (*)(xmlParserCtxtPtr)> context(xmlNewParserCtxt(), xmlFreeParserCtxt);
  if (!context) {
    why_ = "no memory to read it";
    return false;
  }
  // The encoding is given explicitly because the text has just been converted: it overrides
  // whatever an XML declaration inside the text names. NONET keeps the parser from fetching
  // anything over the network.
  doc_.reset(xmlCtxtReadMemory(context.get(), utf8.data(), static_cast<int>(utf8.size()), nullptr, "UTF-8",
                               XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (!doc_ || xmlDocGetRootElement(doc_.get()) == nullptr || doc_->intSubset != nullptr) {
    // The error belongs to the parser context, so its message is copied while the context still
    // lives.
    const xmlError* error = xmlCtxtGetLastError(context.get());
    why_ = error != nullptr && error->message != nullptr ? error->message : "it is not an XML document";
    while (!why_.empty() && (why_.back() == '\n' || why_.back() == ' ')) why_.pop_back();
    if (error != nullptr && error->line > 0) why_ += " (line " + std::to_string(error->line) + ")";
    doc_.reset();
    return false;
  }
  // Document order without recursion, so the walk needs no stack of its own depth.
  for (const xmlNode* node = xmlDocGetRootElement(doc_.get()); node != nullptr;) {
    if (node->type == XML_ELEMENT_NODE) elements_.push_back(node);
    if (node->children != nullptr && node->type == XML_ELEMENT_NODE) {
      node = node->children;
      continue;
    }
    while (node != nullptr && node->next == nullptr) node = node->parent != nullptr && node->parent->type == XML_ELEMENT_NODE ? node->parent : nullptr;
    // The climb above stops at the first ancestor with a next sibling, or at null past the root.
    // For <a><b><c/></b><d/></a> the list is a, b, c, d.
    if (node != nullptr) node = node->next;
  }
  return true;
}

std::u16string XmlAnswer::Name(Node element) {
  return element == nullptr ? u"" : platform::FromUtf8(reinterpret_cast<const char*>(element->name));
}

// Joins text and CDATA up to the first child element, skipping comments: <a>x<b/>y</a> gives "x".
std::u16string XmlAnswer::Text(Node element) {
  std::string text;
  for (const xmlNode* child = element == nullptr ? nullptr : element->children; child != nullptr; child = child->next) {
    if (child->type == XML_ELEMENT_NODE) break;
    if ((child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) && child->content != nullptr)
      text += reinterpret_cast<const char*>(child->content);
  }
  return platform::FromUtf8(text);
}

// `value` is written only when the attribute exists, so an empty attribute (true) differs from an
// absent one (false).
bool XmlAnswer::Attribute(Node element, const char16_t* name, std::u16string* value) {
  if (element == nullptr) return false;
  const std::string wanted = platform::ToUtf8(name);
  for (const xmlAttr* a = element->properties; a != nullptr; a = a->next) {
    if (wanted != reinterpret_cast<const char*>(a->name)) continue;
    std::string text;
    for (const xmlNode* c = a->children; c != nullptr; c = c->next)
      if (c->content != nullptr) text += reinterpret_cast<const char*>(c->content);
    *value = platform::FromUtf8(text);
    return true;
  }
  return false;
}

// An element counts as within itself.
bool XmlAnswer::Within(Node inner, Node outer) {
  for (const xmlNode* n = inner; n != nullptr; n = n->parent)
    if (n == outer) return true;
  return false;
}

XmlAnswer::Node XmlAnswer::Parent(Node element) {
  return element != nullptr && element->parent != nullptr && element->parent->type == XML_ELEMENT_NODE
             ? element->parent
             : nullptr;
}

// Searches from the end, so of several elements with the name the last to start wins; none and an
// empty one both give "".
std::u16string LastText(const XmlAnswer& answer, const char16_t* name) {
  const std::vector<XmlAnswer::Node>& elements = answer.Elements();
  for (auto it = elements.rbegin(); it != elements.rend(); ++it)
    if (XmlAnswer::Name(*it) == name) return XmlAnswer::Text(*it);
  return u"";
}

}  // namespace frontend
