// The table of the Result document's elements against the document's template (resource 120): the
// template holds every element of the table but the additions, and nothing the table lacks.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "CImageMetadata.h"
#include "ExportLayer.h"
#include "common/MSXML6StoreBSTR.h"
#include "tt35sdk/ResultElements.h"

using namespace platform;
using namespace resultelements;

namespace {

std::string Narrow(std::u16string_view text) { return std::string(text.begin(), text.end()); }

// The paths of the elements below the store's context that hold no element of their own.
void CollectLeaves(MSXML6StoreBSTR& store, const std::u16string& path, std::set<std::u16string>& leaves) {
  bool parent = false;
  if (store.SeekFirstChild()) {
    do {
      BStr name;
      if (!store.GetCurrentNodeName(name) || name.View().empty() || name.View()[0] == u'#') continue;
      parent = true;
      CollectLeaves(store, path + u"/" + name.Str(), leaves);
    } while (store.SeekNextSibling());
    store.SeekParent();
  }
  if (!parent) leaves.insert(path);
}

TEST(ResultElementsTest, TheTableAndTheTemplateNameTheSameElements) {
  MSXML6StoreBSTR store;
  const BStr templateText = BStr::Attach(LoadXmlResource(CImageMetadata::kResultTemplateId));
  ASSERT_FALSE(templateText.IsNull());
  ASSERT_TRUE(store.ParseXML(templateText));
  ASSERT_TRUE(store.SeekRootNode());
  BStr root;
  ASSERT_TRUE(store.GetCurrentNodeName(root));
  ASSERT_EQ(root.View(), u"Result");
  std::set<std::u16string> leaves;
  CollectLeaves(store, u"/Result", leaves);

  std::set<std::u16string> paths;
  for (const Element& element : kElements) {
    const std::u16string path = element.path;
    SCOPED_TRACE(Narrow(path));
    EXPECT_TRUE(paths.insert(path).second) << "one row per element";
    const bool inTemplate = leaves.count(path) != 0;
    EXPECT_EQ(inTemplate, element.scope != Scope::kAdded) << "the template holds all but the additions";
    EXPECT_EQ(u"/Result/" + std::u16string(RelativePath(element.id)), path);
    EXPECT_EQ(std::u16string(Name(element.id)), path.substr(path.rfind(u'/') + 1));
  }
  for (const std::u16string& leaf : leaves) {
    EXPECT_EQ(paths.count(leaf), 1u) << Narrow(leaf) << " of the template is not in the table";
  }
}

}  // namespace
