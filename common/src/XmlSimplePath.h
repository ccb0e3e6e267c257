// The store's everyday selections evaluated on the tree directly, without compiling an XPath
// expression: location paths of child ("/") and descendant ("//") steps with element names or "*",
// ".", "..", and predicates that test an attribute's presence or its value against a literal.
#pragma once

#include <libxml/tree.h>

#include <string_view>
#include <vector>

#include "XmlDocHolder.h"

namespace xmlstore {

// Selects the UTF-8 expression from node (an absolute path from the holder's document) into out,
// in document order without duplicates, exactly as the XPath evaluation does. False, with out
// unspecified, when the expression is not of that form or a step meets a node it does not
// handle; the caller then evaluates it as XPath.
bool SelectSimplePath(XmlDocHolder& holder, xmlNodePtr node, std::string_view expression,
                      std::vector<xmlNodePtr>& out);

}  // namespace xmlstore
