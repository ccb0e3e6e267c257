// The DOM steps of the XML store over libxml2, with the behaviour the store's users rely on:
// node names "#document", "#text", "#comment"; trimmed node text; attributes without a parent or
// siblings; one document element; no merging of adjacent text nodes; removed nodes kept alive by
// their document holder.
#pragma once

#include <libxml/tree.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "XmlDocHolder.h"
#include "platform/base.h"

namespace xmlstore {

std::u16string NodeName(xmlNodePtr node);

// The text of the node and all its descendants (text and CDATA), trimmed of space, tab, CR, LF.
std::u16string NodeText(xmlNodePtr node);

// The tree steps; null when there is none.
xmlNodePtr ParentOf(xmlNodePtr node);
xmlNodePtr FirstChildOf(xmlNodePtr node);
xmlNodePtr NextSiblingOf(xmlNodePtr node);

// Replaces the node's children by one text node (none for an empty text); attributes stay.
platform::HRESULT SetNodeText(XmlDocHolder& holder, xmlNodePtr node, std::u16string_view text);

// Evaluates an XPath expression from the node; out gets the matched nodes in document order.
// E_FAIL for an expression that is not valid or does not give a node set.
platform::HRESULT SelectNodes(XmlDocHolder& holder, xmlNodePtr node, std::u16string_view path,
                              std::vector<xmlNodePtr>& out);

// A new element of the document, not yet in the tree. E_FAIL for a name that is not a valid
// qualified name, or a prefix without a namespace.
platform::HRESULT CreateElement(XmlDocHolder& holder, std::u16string_view qname,
                                std::u16string_view uri, xmlNodePtr* out);

// Links a node that is in no tree as the parent's last child, or in place of old (which is then
// kept by the holder). E_FAIL where the parent cannot take that node (second document element,
// text under the document, children under a text, ...). Every step here that changes a tree
// gives the holder a new revision.
platform::HRESULT AppendChild(XmlDocHolder& holder, xmlNodePtr parent, xmlNodePtr child);
platform::HRESULT ReplaceChild(XmlDocHolder& holder, xmlNodePtr parent, xmlNodePtr child, xmlNodePtr old);
platform::HRESULT RemoveChild(XmlDocHolder& holder, xmlNodePtr parent, xmlNodePtr child);

// A deep copy of the node for the target document; null for nodes that cannot be inserted
// anywhere (documents, attributes, declarations).
xmlNodePtr CopyForInsert(xmlNodePtr node, xmlDocPtr target);

// Attributes of an element by qualified name; "xmlns" and "xmlns:p" read namespace declarations.
// The optional is empty when the node is not an element (no attribute map); the inner one when
// the attribute is missing.
std::optional<std::optional<std::u16string>> GetAttributeValue(xmlNodePtr node, std::u16string_view qname);
platform::HRESULT SetAttributeValue(XmlDocHolder& holder, xmlNodePtr node, std::u16string_view qname,
                                    std::u16string_view value);
platform::HRESULT RemoveAttributeValue(XmlDocHolder& holder, xmlNodePtr node, std::u16string_view qname);

}  // namespace xmlstore
