// Whether a tree is what parsing its own text gives: the store's serializer writes the text, the
// store's parser reads it back (blank text dropped, adjacent text merged, namespace declarations
// only where the writer put them), and only a tree that comes back node for node may stand for
// that parse.
#pragma once

#include <libxml/tree.h>

namespace xmlstore {

// True when parsing SerializeNode(element) gives a tree equal to the element's subtree in every
// respect the store shows (nodes, names, namespaces, attributes, texts). False where it may not,
// including texts the parser would refuse; a false answer is never wrong, only slower for the caller.
bool ReparsesUnchanged(xmlNodePtr element);

}  // namespace xmlstore
