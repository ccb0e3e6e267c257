// A tree may stand for the parse of its own text only when it is that parse node for node; the
// document's revision moves with every change, through any store, and only then.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "common/MSXML6StoreSTL.h"

namespace {

// A failed GetXML is recorded and an unfilled string returned, so callers can use the result in
// one expression.
std::u16string Text(MSXML6StoreSTL& s) {
  std::u16string xml;
  EXPECT_TRUE(s.GetXML(xml));
  return xml;
}

// What the store shows of a subtree: each node's depth, name and markup in document order, and
// for elements the default namespace declaration they carry (none, or its value).
void Signature(MSXML6StoreSTL& s, int depth, std::u16string& out) {
  // The calls below ignore their results, so a value that cannot be read stays empty in the
  // signature. The cursor must be back on the starting node when this returns, because the caller
  // goes on with SeekNextSibling from there.
  std::u16string name, markup, xmlns;
  s.GetCurrentNodeName(name);
  s.GetContextXML(markup);
  // The depth becomes leading spaces, so the same nodes nested differently give different
  // signatures.
  out += std::u16string(static_cast<std::size_t>(depth), u' ') + name + u" " + markup;
  // A missing declaration adds nothing and an empty one adds " xmlns=[]", so the two stay apart.
  if (s.GetAttribute(u"xmlns", xmlns)) out += u" xmlns=[" + xmlns + u"]";
  out += u"\n";
  // A failed step has not moved the cursor, so this return needs no SeekParent to match it.
  if (!s.SeekFirstChild()) return;
  do {
    Signature(s, depth + 1, out);
  } while (s.SeekNextSibling());
  // The loop ends on the last child, and one step up restores the node this call began with.
  s.SeekParent();
}

std::u16string Signature(MSXML6StoreSTL& s) {
  std::u16string out;
  // The walk starts at the document element, so a comment in front of it is not part of the
  // signature.
  if (!s.SetContext(u"/*")) return u"<no element>";
  Signature(s, 0, out);
  return out;
}

// Moves the store onto the first child of the node at path.
void OnFirstChild(MSXML6StoreSTL& s, const char16_t* path) {
  // A failed ASSERT leaves this helper and not the test that called it. The caller's next steps
  // then run on whatever node the store has.
  ASSERT_TRUE(s.SetContext(path));
  ASSERT_TRUE(s.SeekFirstChild());
}

struct Case {
  // A case parses text, applies change unless it is null, and expects ReparsesUnchanged to answer
  // reparses. The name also picks out one case in the loop below.
  const char* name;
  const char16_t* text;
  std::function<void(MSXML6StoreSTL&)> change;
  bool reparses;
};

TEST(XmlStoreRoundTrip, ATreeStandsForItsReparseOnlyWhenItIsThatParse) {
  // The cases expected to be false hold trees that are legal in memory but come back differently
  // from their text. A blank text, for example, is dropped by the parse unless
  // xml:space="preserve" is in force, so that case appears twice with opposite answers.
  const Case kCases[] = {
      {"parsed settings", u"<Scanner Name=\"S\"><Indicators xmlns=\"\"><List><Item ID=\"a\" IsSet=\"true\"/></List>"
                          u"</Indicators><!-- note --><V IsCurrent=\"true\">300</V><?pi some data?>"
                          u"<W><![CDATA[<raw & text>]]>tail</W></Scanner>",
       nullptr, true},
      {"namespaces as parsed", u"<p:R xmlns:p=\"urn:a\" xmlns=\"urn:b\"><p:C q:x=\"1\" xmlns:q=\"urn:c\"><D xml:lang=\"en\"/>"
                               u"</p:C><E xmlns=\"\"/></p:R>",
       nullptr, true},
      {"attributes, texts and removals",
       u"<R><A a=\"1\" b=\"2\">x</A><B>y</B><C/></R>",
       [](MSXML6StoreSTL& s) {
         ASSERT_TRUE(s.SetContext(u"/R/A"));
         // A parser turns raw tabs and line breaks in an attribute value into spaces, so these
         // survive only when written as character references.
         ASSERT_TRUE(s.SetAttribute(u"a", u"tab\there \"q\" & <new>\r\nline"));
         ASSERT_TRUE(s.RemoveAttribute(u"b"));
         ASSERT_TRUE(s.SetAttribute(u"c", u""));
         // A parser also reads CR LF in text as a single LF, so the CR needs a reference. The
         // blanks at both ends stay because the text as a whole is not blank.
         ASSERT_TRUE(s.SetString(u"/R/B", u" a < b & \"c\" >\r\n\u00e9\U0001F600 "));
         ASSERT_TRUE(s.SetContext(u"/R/C"));
         ASSERT_TRUE(s.RemoveCurrentNode());
         ASSERT_TRUE(s.SetInt(u"N", -42));
         ASSERT_TRUE(s.CreateNode(u"New"));
       },
       true},
      {"a text emptied", u"<R><A>x</A></R>",
       [](MSXML6StoreSTL& s) {
         ASSERT_TRUE(s.SetContext(u"/R/A"));
         // An element without content has no text node after a parse, so emptying A must not leave
         // a node that the signature would show.
         ASSERT_TRUE(s.SetCurrentNodeText(u""));
       },
       true},
      {"a copy from another store", u"<R><A/></R>",
       [](MSXML6StoreSTL& s) {
         // This store ends with the lambda, before the comparison runs, so the copied nodes must
         // not depend on it.
         MSXML6StoreSTL other;
         ASSERT_TRUE(other.ParseXML(u"<X k=\"v\"><Y>1</Y><!--c--></X>"));
         ASSERT_TRUE(other.SetContext(u"/X"));
         ASSERT_TRUE(s.SetContext(u"/R/A"));
         ASSERT_TRUE(s.AppendNodeFrom(other));
       },
       true},
      {"blank text kept where space is preserved", u"<R xml:space=\"preserve\"><A>x</A></R>",
       [](MSXML6StoreSTL& s) { ASSERT_TRUE(s.SetContext(u"/R") && s.SetString(u"A", u"  ")); }, true},
      {"a blank text", u"<R><A>x</A></R>", [](MSXML6StoreSTL& s) { ASSERT_TRUE(s.SetContext(u"/R") && s.SetString(u"A", u" \r\n\t")); },
       false},
      {"two texts side by side", u"<R>t<B/>u</R>",
       [](MSXML6StoreSTL& s) {
         ASSERT_TRUE(s.SetContext(u"/R/B"));
         // With B gone, t and u are two adjacent text nodes. They are written as "tu", which a
         // parser reads back as one.
         ASSERT_TRUE(s.RemoveCurrentNode());
       },
       false},
      {"a redundant namespace declaration", u"<R xmlns=\"urn:a\"/>",
       [](MSXML6StoreSTL& s) {
         ASSERT_TRUE(s.SetContext(u"/*"));
         // R already puts urn:a in force as the default, so a declaration on C would add nothing
         // to its meaning. The tree still does not count as the parse of its text.
         ASSERT_TRUE(s.CreateNodeNS(u"C", u"urn:a"));
       },
       false},
      {"an element outside the default namespace it sits in", u"<R xmlns=\"urn:a\"/>",
       [](MSXML6StoreSTL& s) {
         ASSERT_TRUE(s.SetContext(u"/*"));
         // C has no namespace, so its text needs xmlns="" to escape urn:a. The parse then holds a
         // declaration that this tree does not.
         ASSERT_TRUE(s.CreateNode(u"C"));
       },
       false},
      {"a comment that cannot be written", u"<R><!--c--></R>",
       [](MSXML6StoreSTL& s) {
         OnFirstChild(s, u"/R");
         // Two hyphens may not stand inside a comment. The store accepts the text all the same,
         // and only the answer about reparsing changes.
         ASSERT_TRUE(s.SetCurrentNodeText(u"a--b"));
       },
       false},
      {"a CDATA section that cannot be written", u"<R><![CDATA[c]]></R>",
       [](MSXML6StoreSTL& s) {
         OnFirstChild(s, u"/R");
         // The first "]]>" would end the section early, so this content does not fit into a single
         // section.
         ASSERT_TRUE(s.SetCurrentNodeText(u"x]]>y"));
       },
       false},
      {"an instruction that cannot be written", u"<R><?pi c?></R>",
       [](MSXML6StoreSTL& s) {
         OnFirstChild(s, u"/R");
         // The same holds for "?>", which closes an instruction at its first occurrence.
         ASSERT_TRUE(s.SetCurrentNodeText(u"a?>b"));
       },
       false},
      {"a comment before the element", u"<!--first--><R/>", nullptr, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    MSXML6StoreSTL tree;
    ASSERT_TRUE(tree.ParseXML(c.text));
    if (c.change) c.change(tree);
    EXPECT_EQ(tree.ReparsesUnchanged(), c.reparses);
    MSXML6StoreSTL reparsed;
    // The result is kept and not asserted, because some of these trees are written as text that
    // does not parse.
    const bool parses = reparsed.ParseXML(Text(tree).c_str());
    // A true answer needs both a successful parse and an equal signature. For a false one, failing
    // to parse is proof enough, and otherwise the signatures must differ. The comment before the
    // element is exempt, since the signature starts below the point where it would show.
    if (c.reparses) {
      ASSERT_TRUE(parses);
      EXPECT_EQ(Signature(tree), Signature(reparsed));
    } else if (parses && std::string(c.name) != "a comment before the element") {
      // The parse would not give this tree back.
      EXPECT_NE(Signature(tree), Signature(reparsed));
    }
  }

  MSXML6StoreSTL empty;
  // A store without a document has no text to stand for, and the answer is false.
  EXPECT_FALSE(empty.ReparsesUnchanged());
}

TEST(XmlStoreRoundTrip, TakingADocumentMovesItWithTheStateOfAParse) {
  MSXML6StoreSTL from;
  ASSERT_TRUE(from.ParseXML(u"<R><A>1</A><A>2</A></R>"));
  ASSERT_TRUE(from.SetContext(u"/R/A"));
  ASSERT_TRUE(from.SetCurrentNodeText(u"3"));
  // The revision is read after the text was changed, so the comparison below shows that the
  // changed state is carried over and not that of the first parse.
  const std::uint64_t revision = from.DocumentRevision();

  MSXML6StoreSTL into;
  ASSERT_TRUE(into.ParseXML(u"<Old/>"));
  // The receiving store gets a document and a context of its own first, to show that both are
  // dropped by the move.
  ASSERT_TRUE(into.SetContext(u"/Old"));
  ASSERT_TRUE(into.TakeDocumentOf(from));
  EXPECT_EQ(Text(into), u"<R><A>3</A><A>2</A></R>");
  // The revision travels with the document, so a caller that remembered it can still recognise the
  // same state in another store.
  EXPECT_EQ(into.DocumentRevision(), revision);
  EXPECT_FALSE(into.SeekNext());  // no selection left, as after a parse
  std::u16string none;
  EXPECT_FALSE(into.GetContextXML(none));
  EXPECT_FALSE(from.GetXML(none));
  // 0 is the revision of a store without a document. A parsed one has another value, as the next
  // test checks.
  EXPECT_EQ(from.DocumentRevision(), 0u);

  // Nothing to take: both stay as they were.
  MSXML6StoreSTL empty;
  EXPECT_FALSE(into.TakeDocumentOf(empty));
  // Taking from itself is refused before the document is given up, so the text below is still
  // complete.
  EXPECT_FALSE(into.TakeDocumentOf(into));
  EXPECT_EQ(Text(into), u"<R><A>3</A><A>2</A></R>");
}

TEST(XmlStoreRoundTrip, TheRevisionMovesWithEveryChangeAndOnlyThen) {
  // Each change selects its node first and answers true only if both steps worked. Setting an
  // attribute to the value it already has counts as a change too, so a new revision does not prove
  // that the content differs.
  const std::pair<const char*, std::function<bool(MSXML6StoreSTL&)>> kChanges[] = {
      {"SetAttribute (new)", [](MSXML6StoreSTL& s) { return s.SetContext(u"/R/A") && s.SetAttribute(u"n", u"1"); }},
      {"SetAttribute (same value)", [](MSXML6StoreSTL& s) { return s.SetContext(u"/R/A") && s.SetAttribute(u"a", u"1"); }},
      {"RemoveAttribute", [](MSXML6StoreSTL& s) { return s.SetContext(u"/R/A") && s.RemoveAttribute(u"a"); }},
      {"SetCurrentNodeText", [](MSXML6StoreSTL& s) { return s.SetContext(u"/R/A") && s.SetCurrentNodeText(u"x"); }},
      {"SetCurrentNodeInt", [](MSXML6StoreSTL& s) { return s.SetContext(u"/R/A") && s.SetCurrentNodeInt(7); }},
      {"SetString (new element)", [](MSXML6StoreSTL& s) { return s.SetContext(u"/R") && s.SetString(u"Z", u"z"); }},
      {"CreateNode", [](MSXML6StoreSTL& s) { return s.SetContext(u"/R") && s.CreateNode(u"Z"); }},
      {"RemoveCurrentNode", [](MSXML6StoreSTL& s) { return s.SetContext(u"/R/B") && s.RemoveCurrentNode(); }},
      {"AppendNodeFrom",
       [](MSXML6StoreSTL& s) {
         MSXML6StoreSTL other;
         // Both stores need a context before the append: the source's names the node to copy, the
         // target's the parent that receives it.
         return other.ParseXML(u"<X/>") && other.SetContext(u"/X") && s.SetContext(u"/R") && s.AppendNodeFrom(other);
       }},
      {"ReplaceNodeFrom",
       [](MSXML6StoreSTL& s) {
         MSXML6StoreSTL other;
         // Here the target's context is the node that gives way, so B is selected and not R.
         return other.ParseXML(u"<X/>") && other.SetContext(u"/X") && s.SetContext(u"/R/B") &&
                s.ReplaceNodeFrom(other);
       }},
  };
  for (const auto& [name, change] : kChanges) {
    SCOPED_TRACE(name);
    MSXML6StoreSTL s;
    ASSERT_TRUE(s.ParseXML(u"<R><A a=\"1\">t</A><B/></R>"));
    const std::uint64_t before = s.DocumentRevision();
    EXPECT_NE(before, 0u);
    // This is asserted so that a change that never took place is not mistaken for one the revision
    // missed.
    ASSERT_TRUE(change(s));
    EXPECT_NE(s.DocumentRevision(), before);
  }

  // Reading, moving and writing the text out leave it; a second store on the same document sees
  // the first one's change.
  MSXML6StoreSTL s;
  ASSERT_TRUE(s.ParseXML(u"<R><A a=\"1\">t</A><B/></R>"));
  const std::uint64_t before = s.DocumentRevision();
  std::u16string text;
  ASSERT_TRUE(s.SetContext(u"/R/A"));
  EXPECT_TRUE(s.GetString(u".", text));
  EXPECT_TRUE(s.GetAttribute(u"a", text));
  // The step up to R and the step down again end on A, so A is the position saved below.
  EXPECT_TRUE(s.SeekParent());
  EXPECT_TRUE(s.SeekFirstChild());
  EXPECT_TRUE(s.GetXML(text));
  // The question about reparsing is a read like the others and must leave the revision alone.
  EXPECT_TRUE(s.ReparsesUnchanged());
  StoreContext* saved = s.SaveContext();
  MSXML6StoreSTL copy;
  // The copy is a document of its own with its own revision, even though its content is equal at
  // this moment.
  ASSERT_TRUE(copy.CopyDocumentOf(s));
  EXPECT_EQ(s.DocumentRevision(), before);
  EXPECT_NE(copy.DocumentRevision(), before);
  ASSERT_TRUE(s.SetContext(u"/R/B"));
  // The removal moves the context to R, so the attribute set further down would go there without
  // the restore.
  ASSERT_TRUE(s.RemoveCurrentNode());
  const std::uint64_t removed = s.DocumentRevision();
  EXPECT_NE(removed, before);
  // A position saved before is still a position on this document: a change made there counts.
  s.RestoreContext(saved);
  // The restored context does not need the saved position any more, so it can be freed before the
  // change to A.
  s.FreeContext(saved);
  ASSERT_TRUE(s.SetAttribute(u"b", u"2"));
  EXPECT_NE(s.DocumentRevision(), removed);

  // A new parse is a new document, even of the same text.
  MSXML6StoreSTL again;
  ASSERT_TRUE(again.ParseXML(u"<R><A a=\"1\">t</A><B/></R>"));
  // Equal revisions therefore mean the same document in the same state, while different ones say
  // nothing about the content.
  EXPECT_NE(again.DocumentRevision(), before);
}

TEST(XmlStoreRoundTrip, DocumentsAreTheSameOnlyWhenNothingTheStoreShowsDiffers) {
  // The base has one node of each kind the comparison must tell apart: element, text, CDATA
  // section, comment, instruction and an empty declaration.
  const char16_t* const kBase =
      u"<p:R xmlns:p=\"urn:a\" a=\"1\" b=\"2\"><C>t</C><![CDATA[d]]><!--c--><?pi x?><E xmlns=\"\"/></p:R>";
  // Each text departs from the base in one respect. The order of attributes counts, although XML
  // gives it no meaning. E is in no namespace with or without xmlns="", so that case rests on the
  // declaration itself. Moving the CDATA section into C keeps the document order and changes the
  // depth alone.
  const std::pair<const char*, const char16_t*> kOthers[] = {
      {"an attribute's value", u"<p:R xmlns:p=\"urn:a\" a=\"1\" b=\"3\"><C>t</C><![CDATA[d]]><!--c--><?pi x?><E xmlns=\"\"/></p:R>"},
      {"the attributes' order", u"<p:R xmlns:p=\"urn:a\" b=\"2\" a=\"1\"><C>t</C><![CDATA[d]]><!--c--><?pi x?><E xmlns=\"\"/></p:R>"},
      {"a missing attribute", u"<p:R xmlns:p=\"urn:a\" a=\"1\"><C>t</C><![CDATA[d]]><!--c--><?pi x?><E xmlns=\"\"/></p:R>"},
      {"the prefix", u"<q:R xmlns:q=\"urn:a\" a=\"1\" b=\"2\"><C>t</C><![CDATA[d]]><!--c--><?pi x?><E xmlns=\"\"/></q:R>"},
      {"the namespace", u"<p:R xmlns:p=\"urn:b\" a=\"1\" b=\"2\"><C>t</C><![CDATA[d]]><!--c--><?pi x?><E xmlns=\"\"/></p:R>"},
      {"a declaration", u"<p:R xmlns:p=\"urn:a\" a=\"1\" b=\"2\"><C>t</C><![CDATA[d]]><!--c--><?pi x?><E/></p:R>"},
      {"a text", u"<p:R xmlns:p=\"urn:a\" a=\"1\" b=\"2\"><C>u</C><![CDATA[d]]><!--c--><?pi x?><E xmlns=\"\"/></p:R>"},
      {"CDATA for text", u"<p:R xmlns:p=\"urn:a\" a=\"1\" b=\"2\"><C>t</C>d<!--c--><?pi x?><E xmlns=\"\"/></p:R>"},
      {"a comment", u"<p:R xmlns:p=\"urn:a\" a=\"1\" b=\"2\"><C>t</C><![CDATA[d]]><!--e--><?pi x?><E xmlns=\"\"/></p:R>"},
      {"an instruction", u"<p:R xmlns:p=\"urn:a\" a=\"1\" b=\"2\"><C>t</C><![CDATA[d]]><!--c--><?pi y?><E xmlns=\"\"/></p:R>"},
      {"an element's name", u"<p:R xmlns:p=\"urn:a\" a=\"1\" b=\"2\"><D>t</D><![CDATA[d]]><!--c--><?pi x?><E xmlns=\"\"/></p:R>"},
      {"one child more", u"<p:R xmlns:p=\"urn:a\" a=\"1\" b=\"2\"><C>t</C><![CDATA[d]]><!--c--><?pi x?><E xmlns=\"\"/><F/></p:R>"},
      {"one child less", u"<p:R xmlns:p=\"urn:a\" a=\"1\" b=\"2\"><C>t</C><![CDATA[d]]><!--c--><?pi x?></p:R>"},
      {"a child moved down", u"<p:R xmlns:p=\"urn:a\" a=\"1\" b=\"2\"><C>t<![CDATA[d]]></C><!--c--><?pi x?><E xmlns=\"\"/></p:R>"},
  };
  MSXML6StoreSTL base;
  ASSERT_TRUE(base.ParseXML(kBase));
  MSXML6StoreSTL again;
  // Two parses have different revisions, so a comparison by revision would fail here; the content
  // has to be compared.
  ASSERT_TRUE(again.ParseXML(kBase));
  EXPECT_TRUE(base.SameDocumentAs(again));
  MSXML6StoreSTL copy;
  ASSERT_TRUE(copy.CopyDocumentOf(base));
  EXPECT_TRUE(copy.SameDocumentAs(base));
  // An attribute set to the value it had is no change.
  ASSERT_TRUE(copy.SetContext(u"/*"));
  // This call does move the revision, as the test above shows, and still the documents must
  // compare as equal.
  ASSERT_TRUE(copy.SetAttribute(u"a", u"1"));
  EXPECT_TRUE(copy.SameDocumentAs(base));
  for (const auto& [name, text] : kOthers) {
    SCOPED_TRACE(name);
    MSXML6StoreSTL other;
    ASSERT_TRUE(other.ParseXML(text));
    // Both directions are checked because a walk led by one side could overlook a child or
    // attribute that only the other side has.
    EXPECT_FALSE(base.SameDocumentAs(other));
    EXPECT_FALSE(other.SameDocumentAs(base));
  }
  MSXML6StoreSTL empty;
  // A document is not the same as none, and the call has to cope with a store that was never
  // initialized.
  EXPECT_FALSE(base.SameDocumentAs(empty));
}

}  // namespace
