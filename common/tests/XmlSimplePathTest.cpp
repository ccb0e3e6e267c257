// The direct evaluation of the store's everyday paths gives what libxml2's XPath gives, node for
// node and in the same order, from every kind of context node, by walking the tree or through the
// index of its elements, also after the tree changed; it leaves every other form to XPath.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <memory>
#include <string>
#include <vector>

#include "XmlDocHolder.h"
#include "XmlDom.h"
#include "XmlSimplePath.h"

namespace {

// Nested same-name elements, namespaces (default, prefixed, undeclared), comments, PIs, CDATA,
// an entity reference whose replacement holds an element, and attributes that need decoding.
constexpr char kDocument[] = R"(<?xml version="1.0"?>
<!DOCTYPE Scanner [<!ENTITY part "<Item ID='inEntity'/>">]>
<!-- before -->
<Scanner Name="S">
  <List>
    <Item Name="Source" ID="A" IsSet="true">
      <Enum><Value IsCurrent="true" IsDefault="true">One</Value><Value>Two</Value></Enum>
      <List>
        <Item Name="Source" ID="A" IsSet="false"><Enum><Value IsCurrent="true">Inner</Value></Enum></Item>
        <Item Name="Stream" ID="x&amp;y" IsSet="true"/>
      </List>
    </Item>
    <Item Name="Source" ID="B" IsSet="true" ModuleID="m"><![CDATA[raw]]><?pi data?>&part;</Item>
    <Item xmlns="urn:other" Name="Source" ID="C"><Enum/></Item>
    <Item xmlns:p="urn:p" p:ID="A" Name="Prefixed"><Item xmlns="" ID="D"/></Item>
    <Enum ID=""><Value IsCurrent="false">Loose</Value></Enum>
  </List>
  <Limits><Width>1</Width></Limits>
</Scanner>
<!-- after -->)";

// Handled forms: absolute, relative, descendant, ".", "..", "*", presence and value tests, both
// quotes, a space before a predicate.
const char* const kHandled[] = {
    "/",
    "/.",
    "/Scanner",
    "/Scanner/List/Item",
    "/Scanner/List/Item[@ID='A']",
    "/Scanner/List/Item[@ID=\"A\"][@IsSet=\"true\"]/Enum/Value",
    "/Scanner/List/Item[@ID='A']/List/Item[@ID='A']",
    "//Item",
    "//Item[@ID='A']",
    "//Item[@ID='A']/.//Item",
    "//Item/.//Item[@Name='Source']",
    "//Enum",
    "//Enum/Value[@IsCurrent=\"true\"]",
    "//*[@ModuleID]",
    "/.//*[@ModuleID]",
    "//*[@ID]",
    "//*[@ID='']",
    "//Item[@ID='x&y']",
    "//Item[@ID='inEntity']",
    "//Limits",
    "Item",
    "Enum",
    "Value",
    ".",
    "..",
    "../..",
    "../Enum/Value",
    "./Enum",
    ".//Item [@Name='Source'][@IsSet='true']",
    ".//Value",
    "*",
    "*/*",
    "//Item/..",
    "//Value/../..",
    "//Item//Item",
    "//Item//Value[@IsCurrent='true']",
    "Missing/Path",
};

// Forms left to XPath: other axes, functions, positions, unions, namespaces, operators.
const char* const kLeft[] = {
    "//Item[1]",       "//Item[last()]",    "//text()",   "//node()", "//Item | //Enum", "child::Item",
    "//p:Item",        "//Item[@p:ID='A']", "//@ID",      "//.",      "Item/",           "//",
    "//Value[.='One']", "count(//Item)",    "//Item[@ID = 'A']", "[@ID]", "Item[@ID='A'",
};

std::vector<xmlNodePtr> ByXPath(xmlDocPtr doc, xmlNodePtr node, const char* expression, bool& isSet) {
  xmlXPathContextPtr ctx = xmlXPathNewContext(doc);
  ctx->node = node;
  xmlXPathObjectPtr result = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expression), ctx);
  std::vector<xmlNodePtr> out;
  isSet = result != nullptr && result->type == XPATH_NODESET;
  if (isSet && result->nodesetval != nullptr) {
    xmlXPathNodeSetSort(result->nodesetval);
    for (int i = 0; i < result->nodesetval->nodeNr; ++i) out.push_back(result->nodesetval->nodeTab[i]);
  }
  xmlXPathFreeObject(result);
  xmlXPathFreeContext(ctx);
  return out;
}

void Collect(xmlNodePtr n, std::vector<xmlNodePtr>& out) {
  for (; n != nullptr; n = n->next) {
    out.push_back(n);
    if (n->type == XML_ELEMENT_NODE) {
      for (xmlAttrPtr a = n->properties; a != nullptr; a = a->next) out.push_back(reinterpret_cast<xmlNodePtr>(a));
      Collect(n->children, out);
    }
  }
}

class SimplePathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    xmlDocPtr doc = xmlReadMemory(kDocument, sizeof kDocument - 1, "doc.xml", nullptr, XML_PARSE_NONET);
    ASSERT_NE(doc, nullptr);
    holder_ = std::make_unique<XmlDocHolder>(doc);
    doc_ = doc;
  }
  std::vector<xmlNodePtr> Contexts() const {
    std::vector<xmlNodePtr> contexts{reinterpret_cast<xmlNodePtr>(doc_)};
    Collect(doc_->children, contexts);
    return contexts;
  }
  // Every handled path from every context node (the document, every node, every attribute),
  // walked (the arrangement of elements moves before each search, so no index is made) or
  // through the index.
  void ExpectEveryHandledPathAsXPath(bool walked) {
    std::size_t nonEmpty = 0;
    const std::vector<xmlNodePtr> contexts = Contexts();
    for (const char* expression : kHandled) {
      for (xmlNodePtr context : contexts) {
        SCOPED_TRACE(std::string(expression) + " from a node of type " + std::to_string(context->type) +
                     (walked ? ", walked" : ", indexed"));
        bool isSet = false;
        const std::vector<xmlNodePtr> expected = ByXPath(doc_, context, expression, isSet);
        ASSERT_TRUE(isSet);
        if (walked) holder_->Changed(true);
        std::vector<xmlNodePtr> got;
        ASSERT_TRUE(xmlstore::SelectSimplePath(*holder_, context, expression, got));
        EXPECT_EQ(got, expected);
        nonEmpty += expected.empty() ? 0 : 1;
      }
    }
    EXPECT_GT(nonEmpty, contexts.size());  // the table selects something, not only empty sets
  }

  std::unique_ptr<XmlDocHolder> holder_;
  xmlDocPtr doc_ = nullptr;
};

TEST_F(SimplePathTest, EveryHandledPathGivesTheXPathNodeSetWalkedOrIndexed) {
  ExpectEveryHandledPathAsXPath(true);
  ExpectEveryHandledPathAsXPath(false);
}

TEST_F(SimplePathTest, TheIndexFollowsElementsAddedAndRemovedAndAttributesChanged) {
  ExpectEveryHandledPathAsXPath(false);  // the index is made
  xmlNodePtr root = xmlDocGetRootElement(doc_);
  xmlNodePtr list = xmlFirstElementChild(root);
  xmlNodePtr first = xmlFirstElementChild(list);
  // An attribute changed: a value test sees the new value.
  ASSERT_EQ(xmlstore::SetAttributeValue(*holder_, first, u"ID", u"B"), platform::S_OK);
  ExpectEveryHandledPathAsXPath(false);
  // Each alone after the index was made again: an element removed, a text set where elements
  // were, an element appended at the end.
  ASSERT_EQ(xmlstore::RemoveChild(*holder_, list, xmlNextElementSibling(first)), platform::S_OK);
  ExpectEveryHandledPathAsXPath(false);
  ASSERT_EQ(xmlstore::SetNodeText(*holder_, xmlFirstElementChild(first), u"no enum"), platform::S_OK);
  ExpectEveryHandledPathAsXPath(false);
  xmlNodePtr added = nullptr;
  ASSERT_EQ(xmlstore::CreateElement(*holder_, u"Item", u"", &added), platform::S_OK);
  ASSERT_EQ(xmlstore::SetAttributeValue(*holder_, added, u"ID", u"A"), platform::S_OK);
  ASSERT_EQ(xmlstore::AppendChild(*holder_, root, added), platform::S_OK);
  ExpectEveryHandledPathAsXPath(false);
}

TEST_F(SimplePathTest, OtherFormsAreLeftToXPath) {
  for (const char* expression : kLeft) {
    SCOPED_TRACE(expression);
    std::vector<xmlNodePtr> got;
    EXPECT_FALSE(xmlstore::SelectSimplePath(*holder_, xmlDocGetRootElement(doc_), expression, got));
  }
}

TEST_F(SimplePathTest, ARemovedNodeIsSearchedAsXPathSearchesIt) {
  // XPath answers the document for the parent of a node in no tree; the store keeps removed
  // nodes alive and may start from them.
  ExpectEveryHandledPathAsXPath(false);
  xmlNodePtr list = xmlFirstElementChild(xmlDocGetRootElement(doc_));
  xmlNodePtr item = xmlFirstElementChild(list);
  ASSERT_EQ(xmlstore::RemoveChild(*holder_, list, item), platform::S_OK);
  std::vector<xmlNodePtr> got;
  EXPECT_FALSE(xmlstore::SelectSimplePath(*holder_, item, "..", got));
  for (const char* expression : {"Enum/Value", ".//Item[@ID='A']", ".", ".//Value"}) {
    for (int round = 0; round < 2; ++round) {  // the second is offered the index
      SCOPED_TRACE(expression);
      bool isSet = false;
      const std::vector<xmlNodePtr> expected = ByXPath(doc_, item, expression, isSet);
      ASSERT_TRUE(xmlstore::SelectSimplePath(*holder_, item, expression, got));
      EXPECT_EQ(got, expected);
      EXPECT_FALSE(expected.empty());
    }
  }
}

}  // namespace
