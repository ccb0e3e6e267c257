// What a pruned copy of a document leaves out (see MSXML6StoreBase::CopyPrunedDocumentOf).
#pragma once

#include <string>
#include <utility>
#include <vector>

struct XmlPruneRule {
  // Names of the elements whose children are choices: a child stays only when it is an element
  // with one of the `keep` attributes (name, value); a choice element left with no child goes.
  std::vector<std::string> choices;
  std::vector<std::pair<std::string, std::string>> keep;
};
