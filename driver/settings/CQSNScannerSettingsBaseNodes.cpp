// The document operations of the framework settings model: absolute node paths, the removal of
// non-current items and of module elements.
#include <string>
#include <vector>

#include "CQSNScannerSettingsBase.h"
#include "XPathLiteral.h"
#include "XmlContextGuard.h"

using platform::BSTR;
using platform::BStr;

namespace {

bool AttributeIs(MSXML6StoreBSTR& store, platform::LPCWSTR name, std::u16string_view value) {
  BStr text;
  return store.GetAttribute(name, text) && text.View() == value;
}

}  // namespace

bool CQSNScannerSettingsBase::NodeXPathSegment(MSXML6StoreBSTR& store, std::u16string& segment) {
  BStr name;
  if (!store.GetCurrentNodeName(name) || name.View() == u"#document") return false;
  segment.assign(name.View());
  std::u16string value;
  if (store.GetAttributeText(u"ID", value)) segment += u"[@ID=" + XPathLiteral(value) + u"]";
  if (store.GetAttributeText(u"DependsOnValue", value)) segment += u"[@DependsOnValue=" + XPathLiteral(value) + u"]";
  return true;
}

BSTR CQSNScannerSettingsBase::BuildNodeXPath(MSXML6StoreBSTR& store) {
  XmlContextGuard guard(&store);
  // The segments from the node up, joined top down.
  std::vector<std::u16string> segments;
  std::u16string segment;
  std::size_t length = 0;
  while (NodeXPathSegment(store, segment)) {
    length += segment.size() + 1;
    segments.push_back(std::move(segment));
    if (!store.SeekParent()) break;
  }
  std::u16string path;
  path.reserve(length);
  for (auto it = segments.rbegin(); it != segments.rend(); ++it) path.append(u"/").append(*it);
  return BStr(path).Detach();
}

bool CQSNScannerSettingsBase::RemoveModuleNodes(MSXML6StoreBSTR& store) {
  XmlContextGuard guard(&store);
  if (!store.SetContext(u"/.//*[@ModuleID]")) return true;
  do {
    if (!store.RemoveCurrentNode()) return false;
  } while (store.SeekNext());
  return true;
}

bool CQSNScannerSettingsBase::RemoveNonCurrentItems(MSXML6StoreBSTR& store, bool* emptied) {
  return RemoveNonCurrentChildren(store, emptied);
}

// The store is on node N and comes back to it. Restarts after each removal, as the walk's positions
// do not survive it.
bool CQSNScannerSettingsBase::RemoveNonCurrentChildren(MSXML6StoreBSTR& store, bool* emptied) {
  if (emptied != nullptr) *emptied = false;
  if (!store.SeekFirstChild()) return true;
  bool emptiedByRemoval = false;
  for (;;) {
    BStr name;
    if (!store.GetCurrentNodeName(name)) {
      BStr path = BStr::Attach(BuildNodeXPath(store));
      m_logBase.Error(u"RemoveNonCurrentItems failed because GetCurrentNodeName(%s)", path.View().empty() ? u"" : path.Get());
      return false;
    }
    bool removed = false;
    if (name.View() == u"List" || name.View() == u"Enum") {
      if (!PruneListOrEnum(store, removed)) return false;
    } else {
      bool childEmptied = false;
      if (!RemoveNonCurrentChildren(store, &childEmptied)) return false;
      if (childEmptied) {
        if (!store.RemoveCurrentNode()) return false;
        removed = true;
      }
    }
    if (removed) {
      // The store is on N again.
      if (!store.SeekFirstChild()) {
        emptiedByRemoval = true;
        break;
      }
      continue;
    }
    if (!store.SeekNextSibling()) {
      store.SeekParent();
      break;
    }
  }
  if (emptiedByRemoval && emptied != nullptr) *emptied = true;
  return true;
}

// The store is on a List or Enum. Keeps the current, set and setup children (pruned in turn), removes
// the others, and removes the element itself when nothing is left; `removedItself` tells which node
// the store is on afterwards: the element's parent when it was removed, else the element.
bool CQSNScannerSettingsBase::PruneListOrEnum(MSXML6StoreBSTR& store, bool& removedItself) {
  removedItself = false;
  bool onChild = store.SeekFirstChild();
  for (;;) {
    if (!onChild) {
      if (!store.RemoveCurrentNode()) return false;
      removedItself = true;
      return true;
    }
    const bool keep = AttributeIs(store, u"IsCurrent", u"true") || AttributeIs(store, u"Usage", u"Setup") ||
                      AttributeIs(store, u"IsSet", u"true");
    if (keep) {
      if (!RemoveNonCurrentChildren(store, nullptr)) return false;
      if (!store.SeekNextSibling()) {
        store.SeekParent();
        return true;
      }
      continue;
    }
    if (!store.RemoveCurrentNode()) return false;
    onChild = store.SeekFirstChild();
  }
}
