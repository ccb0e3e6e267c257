// A series of changes to a store's document can be taken back to the very tree it started from,
// and a series that comes back to the same tree is told from one that does not; what was removed
// is freed only when nothing can reach it any more.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/MSXML6StoreSTL.h"

namespace {

constexpr char16_t kDocument[] =
    u"<Scanner Name=\"S\"><!--c--><List><Item ID=\"A\" IsSet=\"true\" Type=\"Feeder\"><Enum>"
    u"<Value IsDefault=\"true\" IsCurrent=\"true\">One</Value><Value>Two</Value><Value IsCurrent=\"x\">Three</Value>"
    u"</Enum><Range><Value Minimum=\"1\" Maximum=\"9\">5</Value></Range></Item><Item ID=\"B\"/>"
    u"<Item ID=\"C\">text<![CDATA[raw]]></Item></List></Scanner>";

std::u16string Text(MSXML6StoreSTL& s) {
  std::u16string xml;
  EXPECT_TRUE(s.GetXML(xml));
  return xml;
}

bool At(MSXML6StoreSTL& s, const char16_t* path) {
  s.SeekRootNode();
  return s.SetContext(path);
}

using Change = std::function<bool(MSXML6StoreSTL&)>;

struct Series {
  const char* name;
  Change change;
  bool sameTree;  // whether the series is told to leave the tree it found
  bool sameText = sameTree;
};

// Changes of every kind the store makes: attributes set, added, removed; texts set on elements,
// on text nodes and over child elements; nodes removed, appended, replaced.
const Series kSeries[] = {
    {"an attribute set", [](MSXML6StoreSTL& s) { return At(s, u"//Item[@ID='A']") && s.SetAttribute(u"IsSet", u"false"); },
     false},
    {"an attribute added", [](MSXML6StoreSTL& s) { return At(s, u"//Item[@ID='B']") && s.SetAttribute(u"IsSet", u"true"); },
     false},
    {"a middle attribute removed", [](MSXML6StoreSTL& s) { return At(s, u"//Item[@ID='A']") && s.RemoveAttribute(u"IsSet"); },
     false},
    {"a text set", [](MSXML6StoreSTL& s) { return At(s, u"//Range/Value") && s.SetCurrentNodeText(u"7"); }, false},
    {"a text set over child elements",
     [](MSXML6StoreSTL& s) { return At(s, u"//Item[@ID='A']") && s.SetCurrentNodeText(u"flat"); }, false},
    {"a text node's own text set",
     [](MSXML6StoreSTL& s) { return At(s, u"//Item[@ID='C']") && s.SeekFirstChild() && s.SetCurrentNodeText(u"new"); },
     false},
    {"the first child removed", [](MSXML6StoreSTL& s) { return At(s, u"//Value") && s.RemoveCurrentNode(); }, false},
    {"a middle child removed", [](MSXML6StoreSTL& s) { return At(s, u"//Item[@ID='B']") && s.RemoveCurrentNode(); },
     false},
    {"a node appended from another store",
     [](MSXML6StoreSTL& s) {
       MSXML6StoreSTL other;
       return other.ParseXML(u"<Item ID=\"D\"><Enum/></Item>") && other.SeekRootNode() && At(s, u"//List") &&
              s.AppendNodeFrom(other);
     },
     false},
    {"a node replaced",
     [](MSXML6StoreSTL& s) {
       MSXML6StoreSTL other;
       return other.ParseXML(u"<Range/>") && other.SeekRootNode() && At(s, u"//Range") && s.ReplaceNodeFrom(other);
     },
     false},
    // Every current mark taken off and the last attribute put back as it was: the same tree.
    {"current marks cleared and set again",
     [](MSXML6StoreSTL& s) {
       if (!At(s, u"//Enum/Value")) return false;
       do {
         s.RemoveAttribute(u"IsCurrent");
       } while (s.SeekNext());
       return At(s, u"//Enum/Value[.='One']") && s.SetAttribute(u"IsCurrent", u"true") &&
              At(s, u"//Enum/Value[.='Three']") && s.SetAttribute(u"IsCurrent", u"x");
     },
     true},
    {"a text set to what it was", [](MSXML6StoreSTL& s) { return At(s, u"//Range/Value") && s.SetCurrentNodeText(u"5"); },
     true},
    {"a value set back", [](MSXML6StoreSTL& s) {
       return At(s, u"//Item[@ID='A']") && s.SetAttribute(u"Type", u"Flatbed") && s.SetAttribute(u"Type", u"Feeder");
     },
     true},
    // The attribute comes back last: the attributes' order differs.
    {"an attribute removed and added again",
     [](MSXML6StoreSTL& s) {
       return At(s, u"//Item[@ID='A']") && s.RemoveAttribute(u"IsSet") && s.SetAttribute(u"IsSet", u"true");
     },
     false},
    {"a node removed and an equal one appended",
     [](MSXML6StoreSTL& s) {
       MSXML6StoreSTL other;
       return At(s, u"//Item[@ID='C']") && other.ParseXML(u"<Item ID=\"C\">text<![CDATA[raw]]></Item>") &&
              s.RemoveCurrentNode() && other.SeekRootNode() && s.AppendNodeFrom(other);
     },
     false, true},  // another element in its place: told as a change
};

TEST(XmlStoreChanges, EachSeriesTakenBackLeavesTheTreeItStartedFrom) {
  for (const Series& series : kSeries) {
    SCOPED_TRACE(series.name);
    MSXML6StoreSTL store, before;
    ASSERT_TRUE(store.ParseXML(kDocument));
    ASSERT_TRUE(before.ParseXML(kDocument));
    const std::u16string text = Text(store);
    const std::uint64_t revision = store.DocumentRevision();
    ASSERT_TRUE(store.BeginChanges());
    EXPECT_FALSE(store.BeginChanges());  // one series at a time
    ASSERT_TRUE(series.change(store));
    ASSERT_TRUE(store.UndoChanges());
    EXPECT_EQ(Text(store), text);
    EXPECT_TRUE(store.SameDocumentAs(before));
    EXPECT_TRUE(store.ReparsesUnchanged());
    EXPECT_EQ(store.DocumentRevision(), revision);
    // The tree taken back is walked, searched and changed as the parse is.
    ASSERT_TRUE(series.change(store));
    ASSERT_TRUE(series.change(before));
    EXPECT_EQ(Text(store), Text(before));
    EXPECT_TRUE(store.SameDocumentAs(before));
  }
}

TEST(XmlStoreChanges, ASeriesKeptTellsWhetherItCameBackToTheSameTree) {
  for (const Series& series : kSeries) {
    SCOPED_TRACE(series.name);
    MSXML6StoreSTL store, unjournaled;
    ASSERT_TRUE(store.ParseXML(kDocument));
    ASSERT_TRUE(unjournaled.ParseXML(kDocument));
    const std::u16string text = Text(store);
    const std::uint64_t revision = store.DocumentRevision();
    ASSERT_TRUE(store.BeginChanges());
    ASSERT_TRUE(series.change(store));
    EXPECT_EQ(store.EndChanges(), series.sameTree);
    EXPECT_EQ(store.DocumentRevision() == revision, series.sameTree);
    EXPECT_EQ(Text(store) == text, series.sameText);
    // The changes kept are those the same steps make without a journal.
    ASSERT_TRUE(series.change(unjournaled));
    EXPECT_EQ(Text(store), Text(unjournaled));
    EXPECT_TRUE(store.SameDocumentAs(unjournaled));
    EXPECT_TRUE(store.ReleaseRemovedNodes());
    EXPECT_EQ(Text(store), Text(unjournaled));
  }
}

TEST(XmlStoreChanges, RemovedNodesAreFreedOnlyWhenNothingReachesThem) {
  MSXML6StoreSTL store;
  ASSERT_TRUE(store.ParseXML(kDocument));
  ASSERT_TRUE(At(store, u"//Item[@ID='A']"));
  StoreContext* removed = store.SaveContext();
  ASSERT_TRUE(store.RemoveCurrentNode());
  ASSERT_TRUE(store.BeginChanges());
  EXPECT_FALSE(store.ReleaseRemovedNodes());  // a series is open
  ASSERT_TRUE(store.EndChanges());
  {
    MSXML6StoreSTL other;
    ASSERT_TRUE(other.CopyDocumentOf(store));  // a copy reaches nothing of this document
    EXPECT_FALSE(store.ReleaseRemovedNodes());  // the saved position reaches the removed item
  }
  store.RestoreContext(removed);
  store.FreeContext(removed);
  std::u16string id;
  ASSERT_TRUE(store.GetAttribute(u"ID", id));
  EXPECT_EQ(id, u"A");
  ASSERT_TRUE(store.SeekFirstChild());  // the removed subtree is whole
  EXPECT_TRUE(store.ReleaseRemovedNodes());
  EXPECT_FALSE(At(store, u"//Item[@ID='A']"));
  EXPECT_TRUE(At(store, u"//Item[@ID='B']"));
}

}  // namespace
