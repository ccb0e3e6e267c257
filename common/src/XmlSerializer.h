// Markup of the store's nodes: double-quoted attributes in document order, "<a/>" for empty
// elements, CDATA kept, no added indentation, and the namespace declarations a subtree needs, so
// that the text parses again to the same tree.
#pragma once

#include <libxml/tree.h>

#include <string>

namespace xmlstore {

// The node's markup in UTF-8: an element with its subtree, a text, comment or processing
// instruction, an attribute as name="value", a document as its top-level nodes each followed by
// CR LF.
std::string SerializeNode(xmlNodePtr node);

// The whole document as a UTF-8 file; a declaration that the document holds is written with the
// encoding "UTF-8" in place of the one it named.
std::string SerializeDocumentForFile(xmlDocPtr doc);

}  // namespace xmlstore
