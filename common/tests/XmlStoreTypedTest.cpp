// Typed access of the XML store, run on both flavours (wide strings and BSTR holders), which must
// give the same texts.
#include <gtest/gtest.h>

#include <string>

#include "XmlTestSupport.h"
#include "common/MSXML6StoreBSTR.h"
#include "common/MSXML6StoreSTL.h"
#include "platform/faults.h"
#include "platform/text.h"

namespace {

using platform::LONG;
using xmltest::Text;

// The primary template has no definition, so a store without a specialization below fails to
// compile instead of running with the wrong string type.
template <class Store>
struct ValueOf;
template <>
struct ValueOf<MSXML6StoreSTL> {
  using type = std::u16string;
  static type Make(const char16_t* s) { return s; }
};
template <>
struct ValueOf<MSXML6StoreBSTR> {
  using type = platform::BStr;
  static type Make(const char16_t* s) { return platform::BStr(s); }
};

// Each test gets a fixture with a new store. Since the base depends on the template parameter, the
// tests must reach the members through this.
template <class Store>
class XmlStoreTyped : public ::testing::Test {
 protected:
  using T = typename ValueOf<Store>::type;

  // A fault a failed test did not use up would otherwise strike in the test that runs next.
  void TearDown() override { platform::test::ClearFaults(); }

  // Text turns either flavour's value into a u16string, so one expected literal serves both
  // stores.
  std::u16string Xml() {
    T xml{};
    EXPECT_TRUE(store.GetXML(xml));
    return Text(xml);
  }
  std::u16string String(const char16_t* path) {
    T value{};
    EXPECT_TRUE(store.GetString(path, value));
    return Text(value);
  }

  Store store;
};

using Flavours = ::testing::Types<MSXML6StoreSTL, MSXML6StoreBSTR>;
TYPED_TEST_SUITE(XmlStoreTyped, Flavours);

// The text opens with a byte order mark and uses CR LF, and both must get through the parse. An
// XML parser reads CR LF as LF, which is why the expected text of Gamma has a bare line feed
// followed by its four blanks.
const char16_t kSettings[] =
    u"\xFEFF<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n"
    u"<Scanner>\r\n"
    u"  <SleepTimeout>\r\n"
    u"    <Range><Min>1</Min><Max>240</Max><Value>15</Value></Range>\r\n"
    u"  </SleepTimeout>\r\n"
    u"  <Name>Tolvin \x00E9t\x00E9</Name>\r\n"
    u"  <Gamma>\r\n    0 16 32\r\n    48 64\r\n  </Gamma>\r\n"
    u"  <Mode>word</Mode>\r\n"
    u"</Scanner>\r\n";

TYPED_TEST(XmlStoreTyped, ReadsValuesByPathWithDefaults) {
  auto& s = this->store;
  ASSERT_TRUE(s.ParseXML(kSettings));
  ASSERT_TRUE(s.SetContext(u"/Scanner/SleepTimeout/Range"));
  EXPECT_EQ(s.GetInt(u"Max", -1), 240);
  // The default stands in for a node that is not found, and not for one whose text is no number.
  EXPECT_EQ(s.GetInt(u"Missing", -1), -1);
  EXPECT_EQ(s.GetInt(u"/Scanner/Mode", -1), 0);  // a word reads as 0, not as the default
  EXPECT_EQ(s.GetStringLength(u"Value"), 2u);
  EXPECT_EQ(s.GetStringLength(u"Missing"), 0u);
  // The value is filled first to show that a failed read does not clear it.
  typename TestFixture::T kept = ValueOf<TypeParam>::Make(u"kept");
  EXPECT_FALSE(s.GetString(u"Missing", kept));
  EXPECT_EQ(Text(kept), u"kept");
  EXPECT_EQ(this->String(u"/Scanner/Name"), u"Tolvin \x00E9t\x00E9");
  // The text of a node is its descendants' text, trimmed at both ends only.
  EXPECT_EQ(this->String(u"/Scanner/Gamma"), u"0 16 32\n    48 64");
  // The texts 1, 240 and 15 join without a separator, because the blanks between the elements were
  // not kept as nodes.
  EXPECT_EQ(this->String(u"/Scanner/SleepTimeout"), u"124015");
  // The declaration is a node of the document but not part of the document element's text.
  EXPECT_EQ(this->Xml().substr(0, 9), u"<Scanner>");
}

TYPED_TEST(XmlStoreTyped, MalformedTextFailsWithTheLineAndLeavesAnEmptyDocument) {
  auto& s = this->store;
  xmltest::LogBinding logging(s, xmltest::FeatureOf<TypeParam>());
  ASSERT_TRUE(s.ParseXML(u"<R><A/></R>"));
  ASSERT_TRUE(s.SetContext(u"/R/A"));
  // The closing tag B on the third line does not match A, and that line is the one the log must
  // name.
  EXPECT_FALSE(s.ParseXML(u"<R>\n<A>\n</B>\n</R>"));
  // The parse returns false while the last result is a success code, so FAILED on the result would
  // miss this failure.
  EXPECT_EQ(s.GetLastResult(), platform::S_FALSE);
  typename TestFixture::T xml{};
  // The earlier document is gone as well: a failed parse does not fall back to the text that was
  // loaded before.
  EXPECT_FALSE(s.GetXML(xml));
  EXPECT_FALSE(s.SetContext(u"/R"));
  ASSERT_TRUE(s.CreateNode(u"Fresh"));  // the empty document is usable
  EXPECT_EQ(this->Xml(), u"<Fresh/>");
  // One record shows that the parse alone was logged, not the failing GetXML and SetContext after
  // it.
  ASSERT_EQ(logging.log.records.size(), 1u);
  const auto& record = logging.log.records[0];
  EXPECT_EQ(record.level, 1u);
  EXPECT_EQ(record.feature, xmltest::FeatureOf<TypeParam>());
  // Only the start is compared, since the wording after the line number comes from the parser. A
  // result of 0 from rfind with position 0 means the text begins so.
  EXPECT_EQ(record.text.rfind(u"Parse error in line 3: ", 0), 0u);
  EXPECT_EQ(record.text.back(), u'\n');
}

TYPED_TEST(XmlStoreTyped, TextsWithADocumentTypeAreRefused) {
  // The first four are refused for the document type, however small. The entities of the fourth
  // would expand to 3 x 10 x 10 x 10 = 3000 characters. The rest lack an element, have a second
  // one or text after it, or use an undeclared prefix.
  const char16_t* const texts[] = {
      u"<!DOCTYPE R><R/>",
      u"<!DOCTYPE R SYSTEM \"r.dtd\"><R/>",
      u"<?xml version=\"1.0\"?><!DOCTYPE R [<!ENTITY e \"text\">]><R>&e;</R>",
      u"<!DOCTYPE R [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
      u"<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]><R>&c;&c;&c;</R>",
      u"",
      u"   ",
      u"<R/><S/>",
      u"<R/>trailing",
      u"<a:R/>",
  };
  for (const char16_t* text : texts) {
    SCOPED_TRACE(platform::ToUtf8(text));
    // The same store takes every text in turn, so a failure must leave nothing behind that the
    // next round could find.
    EXPECT_FALSE(this->store.ParseXML(text));
    EXPECT_FALSE(this->store.SetContext(u"/*"));
  }
}

TYPED_TEST(XmlStoreTyped, SetStringTargetsMatchContextOrNewChild) {
  auto& s = this->store;
  ASSERT_TRUE(s.ParseXML(u"<R><Leaf>old</Leaf><Sub><X>1</X></Sub></R>"));
  ASSERT_TRUE(s.SetContext(u"/R"));
  // The targets are tried in order: a node matching the path, then the context itself if it bears
  // that name, then a new child.
  EXPECT_TRUE(s.SetString(u"Leaf", u"a<b & \"c\""));
  EXPECT_TRUE(s.SetString(u"Added", u"v"));
  // Creating Added did not move the context, so Count becomes its sibling under R. CreateNode
  // differs here and does move.
  EXPECT_TRUE(s.SetInt(u"Count", -12));
  EXPECT_FALSE(s.SetString(u"Sub/Y", u"v"));  // neither a match nor a plain name
  // An XML name cannot begin with a digit, so no child can be made from this path.
  EXPECT_FALSE(s.SetString(u"1bad", u"v"));
  ASSERT_TRUE(s.SetContext(u"Sub"));
  // The new text replaces the whole content of Sub, including its child X.
  EXPECT_TRUE(s.SetString(u"Sub", u"own"));  // no match below, but the context's own name
  typename TestFixture::T name{};
  ASSERT_TRUE(s.GetCurrentNodeName(name));
  EXPECT_EQ(Text(name), u"Sub");
  // New children come last, in the order of the calls. In text the quotes stay as they are, unlike
  // in attributes, where they are escaped.
  EXPECT_EQ(this->Xml(), u"<R><Leaf>a&lt;b &amp; \"c\"</Leaf><Sub>own</Sub><Added>v</Added><Count>-12</Count></R>");
  // Characters XML cannot carry are replaced, so the document still parses.
  ASSERT_TRUE(s.SetContext(u"/R"));
  // The literal is split because the hex escape would otherwise take in the b as another digit.
  // U+0001 is not allowed in XML 1.0, and written as it is it would make the parse below fail.
  EXPECT_TRUE(s.SetString(u"Leaf", u"a\x0001" u"b"));
  const std::u16string xml = this->Xml();
  ASSERT_TRUE(s.ParseXML(xml.c_str()));
  ASSERT_TRUE(s.SetContext(u"/R"));
  EXPECT_EQ(this->String(u"Leaf"), u"a\xFFFD" u"b");
}

TYPED_TEST(XmlStoreTyped, BuildsADocumentFromNothing) {
  auto& s = this->store;
  ASSERT_TRUE(s.Initialize());
  ASSERT_TRUE(s.CreateNode(u"Root"));
  // CreateNode makes the new node the context, so successive calls nest: Child lands in Root and
  // Leaf in Child.
  ASSERT_TRUE(s.CreateNode(u"Child"));
  ASSERT_TRUE(s.SetInt(u"Leaf", 5));
  EXPECT_EQ(this->Xml(), u"<Root><Child><Leaf>5</Leaf></Child></Root>");
  // Going back to the root is what makes Second a sibling of Child and not its child.
  ASSERT_TRUE(s.SeekRootNode());
  ASSERT_TRUE(s.CreateNode(u"Second"));
  EXPECT_EQ(this->Xml(), u"<Root><Child><Leaf>5</Leaf></Child><Second/></Root>");
  // CreateNode takes a single name and not a path, so the slash is refused.
  EXPECT_FALSE(s.CreateNode(u"a/b"));
  EXPECT_FALSE(s.CreateNode(u""));
  EXPECT_FALSE(s.CreateNodeNS(u"p:x", u""));  // a prefix needs a namespace
  ASSERT_TRUE(s.CreateNodeNS(u"p:x", u"urn:p"));
  ASSERT_TRUE(s.CreateNodeNS(u"d", u"urn:d"));
  ASSERT_TRUE(s.CreateNode(u"plain"));  // no namespace under a default one
  // A declaration is written where the namespace first comes into force. The element plain needs
  // an empty one to leave urn:d, while p:x does not affect unprefixed names below it.
  EXPECT_EQ(this->Xml(),
            u"<Root><Child><Leaf>5</Leaf></Child><Second><p:x xmlns:p=\"urn:p\"><d xmlns=\"urn:d\">"
            u"<plain xmlns=\"\"/></d></p:x></Second></Root>");
  // Unprefixed paths match elements in no namespace only.
  ASSERT_TRUE(s.SetContext(u"//plain"));
  // The element d exists, but it is in urn:d, and an unprefixed step does not reach it.
  EXPECT_FALSE(s.SetContext(u"//d"));
  // A second document element is refused.
  s.Uninitialize();
  // ParseXML works straight after Uninitialize, without another Initialize.
  ASSERT_TRUE(s.ParseXML(u"<Only/>"));
  // A parse leaves no context, so the new node would have to go beside Only at the top level.
  EXPECT_FALSE(s.CreateNode(u"Another"));
  EXPECT_EQ(this->Xml(), u"<Only/>");
}

TYPED_TEST(XmlStoreTyped, Attributes) {
  auto& s = this->store;
  ASSERT_TRUE(s.ParseXML(u"<R xmlns=\"\" n=\"-12\" w=\"abc\"><!--c--></R>"));
  EXPECT_FALSE(s.SetAttribute(u"a", u"1"));  // no context
  ASSERT_TRUE(s.SetContext(u"/R"));
  EXPECT_EQ(s.GetAttributeInt(u"n", 3), -12);
  // The attribute is there but is no number, so it reads as 0; the default is kept for a missing
  // one.
  EXPECT_EQ(s.GetAttributeInt(u"w", 3), 0);
  EXPECT_EQ(s.GetAttributeInt(u"missing", 3), 3);
  EXPECT_EQ(s.GetAttributeLength(u"w"), 3u);
  EXPECT_EQ(s.GetAttributeLength(u"missing"), 0u);
  typename TestFixture::T value = ValueOf<TypeParam>::Make(u"kept");
  EXPECT_FALSE(s.GetAttribute(u"missing", value));
  EXPECT_EQ(Text(value), u"kept");
  ASSERT_TRUE(s.GetAttribute(u"xmlns", value));  // a declaration reads as an attribute
  EXPECT_EQ(Text(value), u"");
  EXPECT_TRUE(s.SetAttribute(u"w", u"<\"q\" & 'a'>\n"));
  EXPECT_TRUE(s.SetAttributeInt(u"z", 7));
  EXPECT_TRUE(s.RemoveAttribute(u"n"));
  // Removing an attribute that is not there succeeds, so callers need not check for it first.
  EXPECT_TRUE(s.RemoveAttribute(u"never"));
  EXPECT_FALSE(s.SetAttribute(u"bad name", u"1"));
  // A changed attribute keeps its place and a new one goes last. The line feed is written as &#xA;
  // because a parser would turn a raw one into a space.
  EXPECT_EQ(this->Xml(), u"<R xmlns=\"\" w=\"&lt;&quot;q&quot; &amp; 'a'&gt;&#xA;\" z=\"7\"><!--c--></R>");
  ASSERT_TRUE(s.GetAttribute(u"w", value));
  EXPECT_EQ(Text(value), u"<\"q\" & 'a'>\n");
  // From here the context is the comment, and the three attribute calls fail on the kind of node
  // and not on the name.
  ASSERT_TRUE(s.SeekFirstChild());  // the comment has no attributes
  EXPECT_FALSE(s.GetAttribute(u"w", value));
  EXPECT_FALSE(s.SetAttribute(u"w", u"1"));
  EXPECT_FALSE(s.RemoveAttribute(u"w"));
}

TYPED_TEST(XmlStoreTyped, SerialisationRoundTrips) {
  auto& s = this->store;
  const char16_t* const text =
      u"<?xml version=\"1.0\"?>\n<!-- head -->\n"
      u"<s:Doc xmlns:s=\"urn:s\" xmlns=\"urn:d\" s:id=\"1\" plain='it&apos;s'>\n"
      u"  <Item>a &lt; b &gt; c &amp; d</Item>\n"
      u"  <Item><![CDATA[<raw> & ]]></Item>\n"
      u"  <Empty></Empty>\n"
      u"  <Local xmlns=\"\"><Inner/></Local>\n"
      u"  <Keep xml:space=\"preserve\">  </Keep>\n"
      u"  <?pi data?>\n"
      u"</s:Doc>";
  ASSERT_TRUE(s.ParseXML(text));
  // What comes before the document element and the blanks between elements are gone. Quotes become
  // double, the apostrophe is plain and Empty is closed in short form. The CDATA section and the
  // preserved blanks stay.
  const std::u16string expected =
      u"<s:Doc xmlns:s=\"urn:s\" xmlns=\"urn:d\" s:id=\"1\" plain=\"it's\">"
      u"<Item>a &lt; b &gt; c &amp; d</Item>"
      u"<Item><![CDATA[<raw> & ]]></Item>"
      u"<Empty/>"
      u"<Local xmlns=\"\"><Inner/></Local>"
      u"<Keep xml:space=\"preserve\">  </Keep>"
      u"<?pi data?>"
      u"</s:Doc>";
  EXPECT_EQ(this->Xml(), expected);
  // Parsing the written form and writing it again gives the same text, so saving repeatedly does
  // not alter it further.
  ASSERT_TRUE(s.ParseXML(expected.c_str()));
  EXPECT_EQ(this->Xml(), expected);
  // A subtree carries the declarations it needs.
  ASSERT_TRUE(s.SetContext(u"/*/*[2]"));
  typename TestFixture::T xml{};
  // The second Item relies on the default namespace of its parent, so xmlns is added. The prefix s
  // is not used in it and is left out.
  ASSERT_TRUE(s.GetContextXML(xml));
  EXPECT_EQ(Text(xml), u"<Item xmlns=\"urn:d\"><![CDATA[<raw> & ]]></Item>");
  EXPECT_FALSE(s.SetContext(u"/*/@s:id"));  // prefixes are not bound for XPath
}

TYPED_TEST(XmlStoreTyped, SchemasValidateTheParsedDocument) {
  auto& s = this->store;
  const char16_t* const schema =
      u"<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" targetNamespace=\"urn:t\" "
      u"xmlns=\"urn:t\" elementFormDefault=\"qualified\">"
      u"<xs:element name=\"R\"><xs:complexType><xs:sequence>"
      u"<xs:element name=\"N\" type=\"xs:int\"/></xs:sequence></xs:complexType></xs:element>"
      u"</xs:schema>";
  EXPECT_FALSE(s.AddSchema(u"urn:t", schema));  // no document yet
  ASSERT_TRUE(s.Initialize());
  ASSERT_TRUE(s.AddSchema(u"urn:t", schema));
  ASSERT_TRUE(s.ParseXML(u"<R xmlns=\"urn:t\"><N>5</N></R>"));
  // The order has to be parse, add, validate: a schema added ahead of the parse no longer counts
  // after it.
  EXPECT_FALSE(s.Validate());  // the parse dropped the schemas
  // With no schemas left there is nothing to remove, and the call reports that as false.
  EXPECT_FALSE(s.RemoveSchemas());
  ASSERT_TRUE(s.AddSchema(u"urn:t", schema));
  EXPECT_TRUE(s.Validate());
  ASSERT_TRUE(s.ParseXML(u"<R xmlns=\"urn:t\"><N>five</N></R>"));
  ASSERT_TRUE(s.AddSchema(u"urn:t", schema));
  // The log is bound only now, so the failures above are not in the count that follows.
  xmltest::LogBinding logging(s, xmltest::FeatureOf<TypeParam>());
  EXPECT_FALSE(s.Validate());
  ASSERT_EQ(logging.log.records.size(), 1u);
  EXPECT_EQ(logging.log.records[0].text.rfind(u"Parse error in line 1: ", 0), 0u);
  EXPECT_TRUE(s.RemoveSchemas());
  // Validating without a schema fails but logs nothing: the three refused schemas below bring the
  // count from 1 to exactly 4.
  EXPECT_FALSE(s.Validate());
  // A schema for another namespace, or one that is not a schema, is refused.
  EXPECT_FALSE(s.AddSchema(u"urn:other", schema));
  EXPECT_FALSE(s.AddSchema(u"urn:t", u"<notaschema/>"));
  EXPECT_FALSE(s.AddSchema(u"urn:t", u"<broken"));
  ASSERT_EQ(logging.log.records.size(), 4u);
  // Record 0 is the failed validation, so the refusals start at 1. A namespace that does not fit
  // is reported by the schema cache, while malformed schema text is caught by the parse and gets a
  // line number.
  EXPECT_EQ(logging.log.records[1].text.rfind(u"Parse error in XMLSchemaCache60: ", 0), 0u);
  EXPECT_EQ(logging.log.records[3].text.rfind(u"Parse error in line 1: ", 0), 0u);
}

TYPED_TEST(XmlStoreTyped, CreationFailuresAreReported) {
  auto& s = this->store;
  xmltest::LogBinding logging(s, xmltest::FeatureOf<TypeParam>());
  // The fault strikes once. The Initialize further down succeeds without the fault being cleared.
  platform::test::InjectFault({"XmlCreateDocument", u"", static_cast<platform::DWORD>(platform::E_OUTOFMEMORY)});
  EXPECT_FALSE(s.Initialize());
  // No document was created, so there is nothing to add a node to, and this failure adds no
  // record.
  EXPECT_FALSE(s.CreateNode(u"R"));
  ASSERT_EQ(logging.log.records.size(), 1u);
  EXPECT_EQ(logging.log.records[0].text, u"MSXML6StoreBase::Initialize failed, hr=8007000e\n");
  ASSERT_TRUE(s.Initialize());
  platform::test::InjectFault({"XmlCreateSchemaCache", u"", static_cast<platform::DWORD>(platform::E_FAIL)});
  EXPECT_FALSE(s.AddSchema(u"urn:t", u"<x/>"));
  // The first AddSchema stopped at creating the cache. This one gets past that and fails on the
  // document for the schema text, so its message comes from another class.
  platform::test::InjectFault({"XmlCreateDocument", u"", static_cast<platform::DWORD>(platform::E_FAIL)});
  EXPECT_FALSE(s.AddSchema(u"urn:t", u"<x/>"));
  ASSERT_EQ(logging.log.records.size(), 3u);
  EXPECT_EQ(logging.log.records[1].text, u"MSXML6StoreTmpl::AddSchema failed, hr=80004005\n");
  EXPECT_EQ(logging.log.records[2].text, u"MSXML6Store::Initialize failed, hr=80004005\n");
}

TYPED_TEST(XmlStoreTyped, ConversionOperations) {
  auto& s = this->store;
  platform::LPWSTR buffer = nullptr;
  // The smallest value is written as a subtraction because 2147483648 does not fit an int and
  // cannot simply be negated. It is also the longest text, at 11 characters.
  s.IntToBuffer(buffer, -2147483647 - 1);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(std::u16string(buffer), u"-2147483648");
  s.IntToBuffer(buffer, 42);  // an existing buffer is reused
  EXPECT_EQ(std::u16string(buffer), u"42");
  // The caller owns the buffer until this call, which also sets the pointer to null. It must start
  // as null too, because IntToBuffer reuses whatever buffer it is given.
  s.FreeBuffer(buffer);
  EXPECT_EQ(buffer, nullptr);
  typename TestFixture::T value = ValueOf<TypeParam>::Make(u"old");
  s.BstrToValue(value, platform::BStr(u"text"));
  EXPECT_EQ(Text(value), u"text");
  platform::BStr bstr;
  s.ValueToBstr(bstr, value);
  EXPECT_EQ(bstr.Str(), u"text");
  s.WideToBstr(bstr, u"wide");
  EXPECT_EQ(bstr.Str(), u"wide");
  // The flag starts as true so that the false below must come from the call. It tells the caller
  // not to free the returned text.
  bool mustFree = true;
  EXPECT_EQ(std::u16string(s.ValueToWide(value, mustFree)), u"text");
  EXPECT_FALSE(mustFree);
}

}  // namespace
