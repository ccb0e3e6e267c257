// Whether two element trees are the same in every respect the store shows or writes: node kinds,
// names, namespaces and their declarations, attributes in order, texts, comments, instructions.
#pragma once

#include <libxml/tree.h>

namespace xmlstore {

// False for null elements, and for anything the store does not make (entity references ...).
bool SameTree(xmlNodePtr a, xmlNodePtr b);

}  // namespace xmlstore
