// Navigation of the XML store: selections, tree steps, saved positions, copies between stores.
#include <gtest/gtest.h>

#include <string>

#include "XmlTestSupport.h"
#include "common/MSXML6StoreSTL.h"
#include "platform/test/ui.h"

namespace {

using platform::LONG;

// The failed read is recorded without ending the test, so a caller's comparison still runs and
// reports the text as well.
std::u16string Current(MSXML6StoreSTL& s) {
  std::u16string text;
  EXPECT_TRUE(s.GetCurrentNodeText(text));
  return text;
}

std::u16string Name(MSXML6StoreSTL& s) {
  std::u16string name;
  EXPECT_TRUE(s.GetCurrentNodeName(name));
  return name;
}

TEST(XmlStoreNavigation, EmptyDocumentAnswersNothing) {
  MSXML6StoreSTL s;
  // Before Initialize there is no document at all; after it there is one without nodes, and the
  // same kind of call still fails.
  EXPECT_FALSE(s.SetContext(u"/"));  // no document yet
  ASSERT_TRUE(s.Initialize());
  // On a parsed document "/" selects the document node, but an empty document gives it nothing to
  // select.
  for (const char16_t* path : {u"/", u"A", u"//A", u".."}) EXPECT_FALSE(s.SetContext(path));
  EXPECT_EQ(s.SaveContext(), nullptr);
  // The string is filled beforehand to prove that a failed GetXML leaves its output as it was.
  std::u16string xml = u"untouched";
  EXPECT_FALSE(s.GetXML(xml));
  EXPECT_EQ(xml, u"untouched");
  EXPECT_FALSE(s.SeekNext());
  // Without a context the integer read hands back the default passed in, here 7, whereas the
  // length read has no default and answers 0.
  EXPECT_EQ(s.GetCurrentNodeInt(7), 7);
  EXPECT_EQ(s.GetCurrentNodeTextLength(), 0u);
}

TEST(XmlStoreNavigation, SelectionIsWalkedBySeekNextAndKeepsTheLastMatch) {
  MSXML6StoreSTL s;
  ASSERT_TRUE(s.ParseXML(u"<R>\n  <A>1</A>\n  <B>b</B>\n  <A>2</A>\n</R>"));
  ASSERT_TRUE(s.SetContext(u"A"));  // relative to the document element without a context
  EXPECT_EQ(Current(s), u"1");
  ASSERT_TRUE(s.SeekNext());
  EXPECT_EQ(Current(s), u"2");
  // Running past the second A reports false but does not move the context, so the text is still 2.
  // A caller must stop on the result and not on a change of node.
  EXPECT_FALSE(s.SeekNext());
  EXPECT_EQ(Current(s), u"2");
  // A failed selection keeps the context and leaves an empty selection behind.
  EXPECT_FALSE(s.SetContext(u"Missing"));
  EXPECT_EQ(Current(s), u"2");
  // S_FALSE is a success code. It separates a valid path without a match from a malformed one, for
  // which FAILED is true below.
  EXPECT_EQ(s.GetLastResult(), platform::S_FALSE);
  EXPECT_FALSE(s.SeekNext());
  // So does a path that is not XPath.
  EXPECT_FALSE(s.SetContext(u"A[["));
  EXPECT_TRUE(platform::FAILED(s.GetLastResult()));
  EXPECT_EQ(Current(s), u"2");
}

TEST(XmlStoreNavigation, RelativePathsStartAtTheContextAbsoluteOnesAtTheRoot) {
  MSXML6StoreSTL s;
  ASSERT_TRUE(s.ParseXML(u"<R><X><V>inner</V></X><V>outer</V></R>"));
  ASSERT_TRUE(s.SetContext(u"/R/X"));
  // V is searched from X, which the previous call made the context. From the document element the
  // same path would give the outer V.
  ASSERT_TRUE(s.SetContext(u"V"));
  EXPECT_EQ(Current(s), u"inner");
  ASSERT_TRUE(s.SetContext(u"/R/V"));
  EXPECT_EQ(Current(s), u"outer");
  ASSERT_TRUE(s.SetContext(u".."));
  EXPECT_EQ(Name(s), u"R");
  ASSERT_TRUE(s.SetContext(u".."));
  EXPECT_EQ(Name(s), u"#document");
  // The document node has no parent, so ".." matches nothing and the context stays put.
  EXPECT_FALSE(s.SetContext(u".."));
  EXPECT_EQ(Name(s), u"#document");
  ASSERT_TRUE(s.SetContext(u"/"));
  EXPECT_EQ(Name(s), u"#document");
}

TEST(XmlStoreNavigation, XPathSubset) {
  const char16_t* const xml =
      u"<Scanner><List>"
      u"<Item Name=\"A\" IsSet=\"true\"><Value>1</Value></Item>"
      u"<Item Name='B' IsSet=\"false\"><Value>2</Value></Item>"
      u"<Item><Value>3</Value></Item>"
      u"</List><Value>4</Value></Scanner>";
  struct Case {
    const char16_t* path;
    int matches;
    const char16_t* first;  // text of the first match
  };
  const Case cases[] = {
      {u"/Scanner/List/Item", 3, u"1"},
      {u"//Value", 4, u"1"},
      {u".//Value", 4, u"1"},
      {u"/.//Value", 4, u"1"},
      {u"//./Value", 4, u"1"},
      {u"List/Item[@Name]", 2, u"1"},
      {u"List/Item[@Name='B']", 1, u"2"},
      {u"List/Item[@Name=\"B\"]/Value", 1, u"2"},
      {u"List/Item[@Name][@IsSet='true']", 1, u"1"},
      {u"//Value[.='3']", 1, u"3"},
      {u"//Value[. !='3']", 3, u"1"},
      {u"List / Item [ @Name = 'A' ] / Value", 1, u"1"},
      {u"/Scanner/Value | /Scanner/List/Item/Value", 4, u"1"},  // union in document order
      {u"/Scanner/*", 2, u"123"},
      {u"List/Item/Value/../@Name", 2, u"A"},
      {u"List/Item/.", 3, u"1"},
  };
  for (const Case& c : cases) {
    // Copying the range narrows char16_t to char one unit at a time, which is enough because the
    // paths here are ASCII.
    SCOPED_TRACE(std::string(c.path, c.path + std::u16string(c.path).size()));
    // A new store for each case leaves no context behind, so relative paths start at Scanner and
    // not at the previous case's match.
    MSXML6StoreSTL s;
    ASSERT_TRUE(s.ParseXML(xml));
    ASSERT_TRUE(s.SetContext(c.path));
    EXPECT_EQ(Current(s), c.first);
    // The count starts at 1 because SetContext already stands on the first match.
    int n = 1;
    while (s.SeekNext()) ++n;
    EXPECT_EQ(n, c.matches);
  }
}

TEST(XmlStoreNavigation, SeekRootNodeFindsTheFirstChildOfTheDocument) {
  struct Case {
    const char16_t* xml;
    const char16_t* name;
  };
  // The XML declaration counts as a child of the document, so where there is one the root node is
  // xml and not the element R.
  const Case cases[] = {
      {u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<R/>", u"xml"},
      {u"<R><C/></R>", u"R"},
      {u"<!-- note --><R/>", u"#comment"},
  };
  for (const Case& c : cases) {
    MSXML6StoreSTL s;
    ASSERT_TRUE(s.ParseXML(c.xml));
    ASSERT_TRUE(s.SeekRootNode());
    EXPECT_EQ(Name(s), c.name);
    // The length counts UTF-16 units without a terminator: 3 for xml, 8 for #comment.
    EXPECT_EQ(s.GetCurrentNodeNameLength(), std::u16string(c.name).size());
  }
  MSXML6StoreSTL s;
  ASSERT_TRUE(s.ParseXML(u"<?xml version=\"1.0\"?><R/>"));
  ASSERT_TRUE(s.SeekRootNode());
  // The text of the declaration is what follows its target, with the quotes kept.
  EXPECT_EQ(Current(s), u"version=\"1.0\"");
  ASSERT_TRUE(s.SeekNextSibling());
  EXPECT_EQ(Name(s), u"R");
}

TEST(XmlStoreNavigation, TreeStepsSeeElementsAndCommentsButNoBlankText) {
  MSXML6StoreSTL s;
  // The line breaks and tabs between the elements leave no nodes, so the steps below go straight
  // from A to the comment to B. The text "x " in B is not blank and stays a node.
  ASSERT_TRUE(s.ParseXML(u"<R>\n\t<A/>\n\t<!--c-->\n\t<B>x <i>y</i></B>\n</R>"));
  // Without a cursor the steps start from the root node.
  ASSERT_TRUE(s.SeekFirstChild());
  EXPECT_EQ(Name(s), u"A");
  // A has no children. The failed step keeps the cursor on A, so the sibling step after it still
  // works.
  EXPECT_FALSE(s.SeekFirstChild());
  EXPECT_EQ(Name(s), u"A");
  ASSERT_TRUE(s.SeekNextSibling());
  EXPECT_EQ(Name(s), u"#comment");
  ASSERT_TRUE(s.SeekNextSibling());
  EXPECT_EQ(Name(s), u"B");
  // Trimming touches the ends of the joined text alone: "x " and "y" give "x y", while the text
  // node by itself reads as x below.
  EXPECT_EQ(Current(s), u"x y");
  ASSERT_TRUE(s.SeekFirstChild());
  EXPECT_EQ(Name(s), u"#text");
  EXPECT_EQ(Current(s), u"x");  // trimmed
  ASSERT_TRUE(s.SeekNextSibling());
  EXPECT_EQ(Name(s), u"i");
  EXPECT_FALSE(s.SeekNextSibling());
  // The failed sibling step left the cursor on i, so two steps up pass B and reach R.
  ASSERT_TRUE(s.SeekParent());
  ASSERT_TRUE(s.SeekParent());
  EXPECT_EQ(Name(s), u"R");
}

TEST(XmlStoreNavigation, SavedContextRestoresNodeAndSelection) {
  MSXML6StoreSTL s;
  ASSERT_TRUE(s.ParseXML(u"<R><A>1</A><A>2</A><A>3</A><B>b</B></R>"));
  ASSERT_TRUE(s.SetContext(u"A"));
  // The saved position belongs to the caller. Restoring does not use it up, and it has to be given
  // back with FreeContext.
  StoreContext* saved = s.SaveContext();
  ASSERT_NE(saved, nullptr);
  // This replaces both the node and the selection of A elements, so the restore has to bring back
  // the two of them.
  ASSERT_TRUE(s.SetContext(u"/R/B"));
  s.RestoreContext(saved);
  EXPECT_EQ(Current(s), u"1");
  ASSERT_TRUE(s.SeekNext());  // the restored selection goes on
  EXPECT_EQ(Current(s), u"2");
  ASSERT_TRUE(s.SetContext(u"/R/B"));
  // The SeekNext above moved the store and not the saved position, so this restore returns to the
  // first A and not the second.
  s.RestoreContext(saved);  // a second time
  EXPECT_EQ(Current(s), u"1");
  // The context restored from the saved position outlives it: the node still reads 1 at the end.
  s.FreeContext(saved);
  // Null is accepted by both calls and changes nothing, so the result of a failed SaveContext can
  // be passed on unchecked.
  s.RestoreContext(nullptr);
  s.FreeContext(nullptr);
  EXPECT_EQ(Current(s), u"1");
}

TEST(XmlStoreNavigation, CurrentNodeIntegers) {
  struct Case {
    const char16_t* text;
    LONG value;
  };
  // The leading number counts and the rest is ignored, so 12abc is 12. A text without a number is
  // 0, and one too large for LONG stops at 2147483647.
  const Case cases[] = {
      {u"12abc", 12}, {u"", 0}, {u"  -7 ", -7}, {u"+3", 3}, {u"word", 0}, {u"99999999999", 2147483647},
  };
  for (const Case& c : cases) {
    MSXML6StoreSTL s;
    ASSERT_TRUE(s.ParseXML((u"<R>" + std::u16string(c.text) + u"</R>").c_str()));
    ASSERT_TRUE(s.SetContext(u"/R"));
    // The default of 55 must not appear, since a node is selected even when its text is no number.
    EXPECT_EQ(s.GetCurrentNodeInt(55), c.value);
  }
  MSXML6StoreSTL s;
  ASSERT_TRUE(s.ParseXML(u"<R a=\"1\"><C>old<D/></C></R>"));
  EXPECT_EQ(s.GetCurrentNodeInt(55), 55);  // no context
  EXPECT_FALSE(s.SetCurrentNodeInt(1));
  ASSERT_TRUE(s.SetContext(u"/R/C"));
  // The new text replaces the whole content of C, the element D included, while the attribute on R
  // is left alone.
  ASSERT_TRUE(s.SetCurrentNodeInt(-5));
  std::u16string xml;
  ASSERT_TRUE(s.GetXML(xml));
  EXPECT_EQ(xml, u"<R a=\"1\"><C>-5</C></R>");
  EXPECT_EQ(s.GetCurrentNodeTextLength(), 2u);
}

// A store of another family: copies from it are refused.
class ForeignStore : public XmlStoreRoot {
 public:
  // The bool members answer true throughout, so a refused copy cannot be put down to a step that
  // failed in this store.
  bool Initialize() override { return true; }
  void Uninitialize() override {}
  // This deletes the object, so it must not be called on an automatic instance such as the one in
  // the next test.
  void Destroy() override { delete this; }
  bool SeekRootNode() override { return true; }
  bool SeekParent() override { return true; }
  bool SeekFirstChild() override { return true; }
  bool SeekNextSibling() override { return true; }
  bool SeekNext() override { return true; }
  platform::ULONG GetCurrentNodeNameLength() override { return 1; }
  bool AppendNodeFrom(XmlStoreRoot&) override { return true; }
  bool ReplaceNodeFrom(XmlStoreRoot&) override { return true; }
  bool RemoveCurrentNode() override { return true; }
  StoreContext* SaveContext() override { return nullptr; }
  void FreeContext(StoreContext*) override {}
  void RestoreContext(StoreContext*) override {}
  bool SetCurrentNodeInt(LONG) override { return true; }
  platform::ULONG GetCurrentNodeTextLength() override { return 1; }
  LONG GetCurrentNodeInt(LONG) override { return 1; }
  void ShowContext() override {}
};

TEST(XmlStoreNavigation, CopiesBetweenStores) {
  MSXML6StoreSTL target, source;
  ASSERT_TRUE(target.ParseXML(u"<R><Old>o</Old></R>"));
  ASSERT_TRUE(source.ParseXML(u"<p:S xmlns:p=\"urn:p\"><p:N a=\"1\">n</p:N><!--c--></p:S>"));
  ASSERT_TRUE(target.SetContext(u"/R"));
  ForeignStore foreign;
  EXPECT_FALSE(target.AppendNodeFrom(foreign));
  EXPECT_FALSE(target.ReplaceNodeFrom(foreign));

  ASSERT_TRUE(source.SetContext(u"/*/*"));  // p:N, declared on its parent only
  ASSERT_TRUE(target.AppendNodeFrom(source));
  std::u16string name;
  // Appending moves the target's context onto the copy, so the name is p:N and no longer R. That
  // is why Old is then selected by an absolute path.
  ASSERT_TRUE(target.GetCurrentNodeName(name));
  EXPECT_EQ(name, u"p:N");
  ASSERT_TRUE(target.SetContext(u"/R/Old"));
  ASSERT_TRUE(source.SetContext(u"/*/comment()"));
  ASSERT_TRUE(target.ReplaceNodeFrom(source));
  std::u16string xml;
  ASSERT_TRUE(target.GetXML(xml));
  // The comment stands where Old was, ahead of the appended element. The copy carries xmlns:p
  // itself because the parent that declared it was not copied.
  EXPECT_EQ(xml, u"<R><!--c--><p:N xmlns:p=\"urn:p\" a=\"1\">n</p:N></R>");
  // The source is unchanged; the copy is independent of it.
  ASSERT_TRUE(source.SetContext(u"/*/*"));
  // The star matches elements and not comments, so this changes p:N in the source. The 9 turns up
  // again in the last comparison of this test.
  ASSERT_TRUE(source.SetCurrentNodeInt(9));
  ASSERT_TRUE(target.GetXML(xml));
  EXPECT_EQ(xml, u"<R><!--c--><p:N xmlns:p=\"urn:p\" a=\"1\">n</p:N></R>");

  // A second document element is refused, in either form.
  MSXML6StoreSTL other;
  ASSERT_TRUE(other.ParseXML(u"<Q/>"));
  // With the document node as context, an append would put S beside Q at the top level.
  ASSERT_TRUE(other.SetContext(u"/"));
  ASSERT_TRUE(source.SetContext(u"/*"));
  EXPECT_FALSE(other.AppendNodeFrom(source));
  ASSERT_TRUE(other.SetContext(u"/Q"));
  ASSERT_TRUE(other.ReplaceNodeFrom(source));  // replacing the document element is fine
  ASSERT_TRUE(other.GetXML(xml));
  EXPECT_EQ(xml, u"<p:S xmlns:p=\"urn:p\"><p:N a=\"1\">9</p:N><!--c--></p:S>");
}

TEST(XmlStoreNavigation, RemoveCurrentNodeMovesToTheParent) {
  MSXML6StoreSTL s;
  ASSERT_TRUE(s.ParseXML(u"<R><A/><B/></R>"));
  ASSERT_TRUE(s.SetContext(u"/R/A"));
  // The context would otherwise stay on a node no longer in the tree, so it moves up to R.
  ASSERT_TRUE(s.RemoveCurrentNode());
  EXPECT_EQ(Name(s), u"R");
  std::u16string xml;
  ASSERT_TRUE(s.GetXML(xml));
  EXPECT_EQ(xml, u"<R><B/></R>");
  // The document node has no parent either, and the removal is refused.
  ASSERT_TRUE(s.SetContext(u"/"));
  EXPECT_FALSE(s.RemoveCurrentNode());
  // An attribute has no parent to be removed from.
  ASSERT_TRUE(s.ParseXML(u"<R x=\"1\"/>"));
  ASSERT_TRUE(s.SetContext(u"/R/@x"));
  EXPECT_FALSE(s.RemoveCurrentNode());
  EXPECT_FALSE(s.SeekParent());
}

TEST(XmlStoreNavigation, ShowContextWritesTheCurrentMarkup) {
  // The capture is made before the first ShowContext and lives past the last, so both boxes are
  // recorded.
  platform::test::MessageBoxCapture capture;
  MSXML6StoreSTL s;
  ASSERT_TRUE(s.ParseXML(u"<R><A x=\"1\"/></R>"));
  s.ShowContext();
  ASSERT_TRUE(s.SetContext(u"/R/A"));
  s.ShowContext();
  const auto boxes = capture.Boxes();
  // The count is asserted because the checks below index the boxes directly.
  ASSERT_EQ(boxes.size(), 2u);
  for (const auto& box : boxes) {
    EXPECT_EQ(box.caption, u"Document from Context");
    EXPECT_EQ(box.type, platform::MB_OK);
    EXPECT_EQ(box.owner, nullptr);
  }
  EXPECT_EQ(boxes[0].text, u"Context is Null.");
  EXPECT_EQ(boxes[1].text, u"<A x=\"1\"/>");
}

}  // namespace
