// A copy of an element in which the choices a prune rule does not keep are left out.
#pragma once

#include <libxml/tree.h>

#include "common/XmlPruneRule.h"

namespace xmlstore {

enum class PrunedCopy { kCopied, kNotCovered, kNoMemory };

// Copies `root` into `doc` (a new document without a root) as its element, pruned by `rule`: the
// children of every choice element that the rule does not keep are left out, a choice element
// left with no child is left out, and any other element whose children were all left out goes
// too (`root` itself and the kept children of a choice always stay). Nodes are linked as they
// are, never merged. kNotCovered (doc unchanged) when the tree holds an element or attribute
// in a namespace, or nodes other than elements, texts, CDATA sections and comments, which the
// rule's plain names would not tell apart.
PrunedCopy CopyPruned(xmlNodePtr root, xmlDocPtr doc, const XmlPruneRule& rule);

}  // namespace xmlstore
