/*
 * Turns libxml2 trees into markup by walking them without recursion and appending to one string.
 * Node drives the walk: Open writes a start tag with the namespace declarations it needs, Leaf
 * writes nodes that are not elements, and Close writes the end tag. m_scope holds the prefix
 * bindings in force and m_marks its size at each open element, so each Open must be paired with
 * one PopScope, either directly for an empty element or through Close. Text and attribute values
 * pass through Escape.
 */
#include "XmlSerializer.h"

#include <libxml/xmlsave.h>

#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

namespace xmlstore {
namespace {

const char* Str(const xmlChar* s) { return s != nullptr ? reinterpret_cast<const char*>(s) : ""; }

class Writer {
 public:
  explicit Writer(bool forFile) : m_forFile(forFile) {}

  // Follows parent and next links, so deep trees cost no call stack. For an element a holding an
  // empty b and the text t, it opens a, writes b, moves on to t, then climbs to a and closes it.
  // Testing for top before looking at next keeps the siblings of top out of the output.
  void Node(xmlNodePtr top) {
    xmlNodePtr node = top;
    for (;;) {
      if (node->type == XML_ELEMENT_NODE) {
        Open(node);
        if (node->children != nullptr) {
          m_out += '>';
          node = node->children;
          continue;
        }
        m_out += "/>";
        PopScope();
      } else {
        Leaf(node);
      }
      for (;;) {
        if (node == top) return;
        if (node->next != nullptr) {
          node = node->next;
          break;
        }
        node = node->parent;
        Close(node);
      }
    }
  }

  void Document(xmlDocPtr doc) {
    for (xmlNodePtr c = doc->children; c != nullptr; c = c->next) {
      Node(c);
      m_out += "\r\n";
    }
  }

  void Attribute(xmlAttrPtr a) {
    AttributeName(a);
    m_out += "=\"";
    // xmlNodeGetContent joins the attribute's text and entity children into a new string, which
    // has to be released with xmlFree.
    xmlChar* value = xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(a));
    Escape(Str(value), true);
    if (value != nullptr) xmlFree(value);
    m_out += '"';
  }

  std::string Take() { return std::move(m_out); }

 private:
  struct Binding {
    std::string prefix;  // empty: the default namespace
    std::string uri;
  };

  const std::string* Lookup(const std::string& prefix) const {
    // Searches from the innermost binding outwards, so a redeclared prefix hides the outer one.
    for (auto it = m_scope.rbegin(); it != m_scope.rend(); ++it)
      if (it->prefix == prefix) return &it->uri;
    return nullptr;
  }

  void Declare(const std::string& prefix, const std::string& uri) {
    m_out += prefix.empty() ? " xmlns" : " xmlns:" + prefix;
    m_out += "=\"";
    Escape(uri, true);
    m_out += '"';
    m_scope.push_back({prefix, uri});
  }

  // Declares prefix -> uri unless that binding is already in scope.
  void Ensure(const std::string& prefix, const std::string& uri) {
    if (prefix == "xml") return;
    const std::string* bound = Lookup(prefix);
    // An unbound prefix counts as bound to the empty uri. Thus an element without a namespace gets
    // no declaration at the top, but gets an empty xmlns inside an element whose default namespace
    // is not empty.
    const std::string current = bound != nullptr ? *bound : std::string();
    if (current != uri) Declare(prefix, uri);
  }

  void Open(xmlNodePtr node) {
    // The mark is taken before any declaration, so PopScope drops exactly what this element added:
    // with 2 bindings in scope and 1 declared here, the mark is 2 and the scope later shrinks from
    // 3 to 2.
    m_marks.push_back(m_scope.size());
    m_out += '<';
    ElementName(node);
    // Declarations the node carries are written unless the same binding is already in scope.
    for (xmlNsPtr ns = node->nsDef; ns != nullptr; ns = ns->next) {
      const std::string* bound = Lookup(Str(ns->prefix));
      if (bound == nullptr || *bound != Str(ns->href)) Declare(Str(ns->prefix), Str(ns->href));
    }
    if (node->ns != nullptr)
      Ensure(Str(node->ns->prefix), Str(node->ns->href));
    else
      Ensure("", "");
    // Attribute prefixes are all declared before the first attribute is written. Attributes
    // without a prefix are passed over, because a default namespace does not apply to attributes.
    for (xmlAttrPtr a = node->properties; a != nullptr; a = a->next)
      if (a->ns != nullptr && a->ns->prefix != nullptr) Ensure(Str(a->ns->prefix), Str(a->ns->href));
    for (xmlAttrPtr a = node->properties; a != nullptr; a = a->next) {
      m_out += ' ';
      Attribute(a);
    }
  }

  void Close(xmlNodePtr node) {
    m_out += "</";
    ElementName(node);
    m_out += '>';
    PopScope();
  }

  void PopScope() {
    m_scope.resize(m_marks.back());
    m_marks.pop_back();
  }

  void ElementName(xmlNodePtr node) {
    if (node->ns != nullptr && node->ns->prefix != nullptr) {
      m_out += Str(node->ns->prefix);
      m_out += ':';
    }
    m_out += Str(node->name);
  }

  void AttributeName(xmlAttrPtr a) {
    if (a->ns != nullptr && a->ns->prefix != nullptr) {
      m_out += Str(a->ns->prefix);
      m_out += ':';
    }
    m_out += Str(a->name);
  }

  void Leaf(xmlNodePtr node) {
    switch (node->type) {
      case XML_TEXT_NODE:
        Escape(Str(node->content), false);
        break;
      case XML_CDATA_SECTION_NODE:
        m_out += "<![CDATA[";
        m_out += Str(node->content);
        m_out += "]]>";
        break;
      case XML_COMMENT_NODE:
        m_out += "<!--";
        m_out += Str(node->content);
        m_out += "-->";
        break;
      case XML_PI_NODE:
        m_out += "<?";
        m_out += Str(node->name);
        if (node->content != nullptr && *node->content != 0) {
          m_out += ' ';
          if (m_forFile && std::strcmp(Str(node->name), "xml") == 0)
            m_out += DeclarationForFile(Str(node->content));
          else
            m_out += Str(node->content);
        }
        m_out += "?>";
        break;
      case XML_ENTITY_REF_NODE:
        m_out += '&';
        m_out += Str(node->name);
        m_out += ';';
        break;
      case XML_ATTRIBUTE_NODE:
        Attribute(reinterpret_cast<xmlAttrPtr>(node));
        break;
      case XML_DOCUMENT_NODE:
        Document(reinterpret_cast<xmlDocPtr>(node));
        break;
      default:
        Foreign(node);
        break;
    }
  }

  // Document-type declarations and the like, which only files carry: libxml2's own markup.
  void Foreign(xmlNodePtr node) {
    xmlBufferPtr buf = xmlBufferCreate();
    if (buf == nullptr) return;
    if (xmlNodeDump(buf, node->doc, node, 0, 0) >= 0) m_out += Str(xmlBufferContent(buf));
    xmlBufferFree(buf);
  }

  // Replaces what stands between the quotes after the word encoding and keeps the quote character,
  // so encoding='utf-16' becomes encoding='UTF-8'. Content without a completely quoted encoding is
  // returned unchanged.
  static std::string DeclarationForFile(std::string_view content) {
    const auto at = content.find("encoding");
    if (at == std::string_view::npos) return std::string(content);
    auto q = content.find_first_of("\"'", at);
    if (q == std::string_view::npos) return std::string(content);
    const auto end = content.find(content[q], q + 1);
    if (end == std::string_view::npos) return std::string(content);
    std::string out(content.substr(0, q + 1));
    out += "UTF-8";
    out += content.substr(end);
    return out;
  }

  // A parser turns a raw CR into LF, and a raw tab or LF in an attribute value into a space;
  // character references preserve them. In element text, tab, LF and the double quote survive as
  // they are.
  void Escape(std::string_view text, bool attribute) {
    for (char c : text) {
      switch (c) {
        case '&': m_out += "&amp;"; break;
        case '<': m_out += "&lt;"; break;
        case '>': m_out += "&gt;"; break;
        case '"':
          if (attribute) m_out += "&quot;"; else m_out += c;
          break;
        case '\r': m_out += "&#xD;"; break;
        case '\n':
          if (attribute) m_out += "&#xA;"; else m_out += c;
          break;
        case '\t':
          if (attribute) m_out += "&#x9;"; else m_out += c;
          break;
        default: m_out += c; break;
      }
    }
  }

  bool m_forFile;
  std::string m_out;
  std::vector<Binding> m_scope;
  std::vector<std::size_t> m_marks;
};

}  // namespace

std::string SerializeNode(xmlNodePtr node) {
  Writer w(false);
  if (node->type == XML_DOCUMENT_NODE)
    w.Document(reinterpret_cast<xmlDocPtr>(node));
  else if (node->type == XML_ATTRIBUTE_NODE)
    w.Attribute(reinterpret_cast<xmlAttrPtr>(node));
  else
    w.Node(node);
  return w.Take();
}

std::string SerializeDocumentForFile(xmlDocPtr doc) {
  Writer w(true);
  w.Document(doc);
  return w.Take();
}

}  // namespace xmlstore
