// Nodes held by a store's context, selection or a saved StoreContext stay valid after removal,
// replacement, re-parse and destruction of the store (run under AddressSanitizer).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/MSXML6StoreBSTR.h"
#include "common/MSXML6StoreSTL.h"

namespace {

std::u16string Current(MSXML6StoreSTL& s) {
  std::u16string text;
  EXPECT_TRUE(s.GetCurrentNodeText(text));
  return text;
}

TEST(XmlStoreLifetime, SavedNodesOutliveRemovalReparseAndTheStore) {
  auto* store = new MSXML6StoreSTL;
  ASSERT_TRUE(store->ParseXML(u"<R><P><C>kept</C></P></R>"));
  ASSERT_TRUE(store->SetContext(u"/R/P/C"));
  StoreContext* saved = store->SaveContext();
  ASSERT_TRUE(store->SetContext(u".."));
  ASSERT_TRUE(store->RemoveCurrentNode());  // P and C leave the tree
  std::u16string xml;
  ASSERT_TRUE(store->GetXML(xml));
  EXPECT_EQ(xml, u"<R/>");
  store->RestoreContext(saved);
  EXPECT_EQ(Current(*store), u"kept");
  ASSERT_TRUE(store->SetContext(u".."));  // the removed subtree still hangs together
  ASSERT_TRUE(store->GetContextXML(xml));
  EXPECT_EQ(xml, u"<P><C>kept</C></P>");
  ASSERT_TRUE(store->ParseXML(u"<Other/>"));
  store->RestoreContext(saved);  // a position in the earlier document
  EXPECT_EQ(Current(*store), u"kept");
  EXPECT_TRUE(store->SetString(u"D", u"added"));  // and it can still be changed
  store->Destroy();
  ASSERT_NE(saved, nullptr);
  EXPECT_NE(saved->context.get(), nullptr);
  MSXML6StoreSTL other;
  other.FreeContext(saved);  // freeing needs no store of its own
}

TEST(XmlStoreLifetime, SelectionSurvivesTextReplacementAndRemoval) {
  MSXML6StoreSTL s;
  ASSERT_TRUE(s.ParseXML(u"<R><L><V>1</V><V>2</V><V>3</V></L></R>"));
  ASSERT_TRUE(s.SetContext(u"//V"));
  StoreContext* first = s.SaveContext();
  ASSERT_TRUE(s.SetContext(u"/R/L"));
  ASSERT_TRUE(s.SetCurrentNodeText(u"flat"));  // the V elements leave the tree
  ASSERT_TRUE(s.SetContext(u"/R"));
  ASSERT_TRUE(s.SetCurrentNodeInt(0));  // and so does L
  s.RestoreContext(first);
  EXPECT_EQ(Current(s), u"1");
  ASSERT_TRUE(s.SeekNext());
  EXPECT_EQ(Current(s), u"2");
  ASSERT_TRUE(s.SeekNext());
  EXPECT_EQ(Current(s), u"3");
  EXPECT_FALSE(s.SeekNext());
  s.FreeContext(first);
  std::u16string xml;
  ASSERT_TRUE(s.GetXML(xml));
  EXPECT_EQ(xml, u"<R>0</R>");
}

// Removing every match of a selection while walking it, nested matches included.
TEST(XmlStoreLifetime, RemovingMatchesWhileWalkingThem) {
  MSXML6StoreBSTR s;
  ASSERT_TRUE(s.ParseXML(u"<R><A ModuleID=\"1\"><B ModuleID=\"2\"/></A><C/><D ModuleID=\"3\"/></R>"));
  ASSERT_TRUE(s.SetContext(u"/R"));
  StoreContext* saved = s.SaveContext();
  int removed = 0;
  if (s.SetContext(u"/.//*[@ModuleID]")) {
    do {
      ASSERT_TRUE(s.RemoveCurrentNode());
      ++removed;
    } while (s.SeekNext());
  }
  s.RestoreContext(saved);
  s.FreeContext(saved);
  EXPECT_EQ(removed, 3);
  platform::BStr xml;
  ASSERT_TRUE(s.GetXML(xml));
  EXPECT_EQ(xml.Str(), u"<R><C/></R>");
}

TEST(XmlStoreLifetime, ReplacedNodeStaysReadable) {
  MSXML6StoreSTL target, source;
  ASSERT_TRUE(target.ParseXML(u"<R><Old a=\"1\">o</Old></R>"));
  ASSERT_TRUE(source.ParseXML(u"<New>n</New>"));
  ASSERT_TRUE(target.SetContext(u"/R/Old"));
  StoreContext* old = target.SaveContext();
  ASSERT_TRUE(source.SetContext(u"/New"));
  ASSERT_TRUE(target.ReplaceNodeFrom(source));
  ASSERT_TRUE(target.RemoveAttribute(u"x"));
  source.Uninitialize();  // the copy does not depend on the source
  std::u16string xml;
  ASSERT_TRUE(target.GetXML(xml));
  EXPECT_EQ(xml, u"<R><New>n</New></R>");
  target.RestoreContext(old);
  EXPECT_EQ(Current(target), u"o");
  ASSERT_TRUE(target.RemoveAttribute(u"a"));
  ASSERT_TRUE(target.GetContextXML(xml));
  EXPECT_EQ(xml, u"<Old>o</Old>");
  target.FreeContext(old);
}

}  // namespace
