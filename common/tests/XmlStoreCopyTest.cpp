// A store's document copied in memory is what parsing its text again gives, and lives apart from
// the store it came from.
#include <gtest/gtest.h>

#include <string>

#include "common/MSXML6StoreSTL.h"

namespace {

std::u16string Text(MSXML6StoreSTL& s) {
  std::u16string xml;
  EXPECT_TRUE(s.GetXML(xml));
  return xml;
}

TEST(XmlStoreCopy, CopyIsTheReparseOfTheTextAndIndependent) {
  const char16_t* const kCases[] = {
      u"<R/>",
      u"<R a=\"1 &amp; &lt;2&gt;\" b=\"&#10;&#9;x\"><C>t &amp; u</C><C/><![CDATA[<raw>]]><!--note--><?pi data?></R>",
      u"<p:R xmlns:p=\"urn:a\" xmlns=\"urn:b\"><p:C q:x=\"1\" xmlns:q=\"urn:c\"><D>\u00e9\u4e2d\U0001F600</D></p:C></p:R>",
      u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><R xml:space=\"preserve\"> <C> </C></R>",
  };
  for (const char16_t* text : kCases) {
    SCOPED_TRACE(std::u16string(text).size());
    MSXML6StoreSTL source;
    ASSERT_TRUE(source.ParseXML(text));
    MSXML6StoreSTL reparsed;
    ASSERT_TRUE(reparsed.ParseXML(Text(source).c_str()));
    MSXML6StoreSTL copy;
    ASSERT_TRUE(copy.CopyDocumentOf(source));
    EXPECT_EQ(Text(copy), Text(reparsed));
    // Like a parse: no context left, the first child of the root is reached from the top.
    ASSERT_TRUE(copy.SeekRootNode());
    std::u16string first, expected;
    ASSERT_TRUE(reparsed.SeekRootNode());
    EXPECT_TRUE(copy.GetContextXML(first));
    EXPECT_TRUE(reparsed.GetContextXML(expected));
    EXPECT_EQ(first, expected);
  }

  MSXML6StoreSTL source;
  ASSERT_TRUE(source.ParseXML(u"<R><C>1</C></R>"));
  MSXML6StoreSTL copy;
  ASSERT_TRUE(copy.CopyDocumentOf(source));
  ASSERT_TRUE(copy.SetContext(u"/R/C"));
  ASSERT_TRUE(copy.SetCurrentNodeText(u"2"));
  EXPECT_EQ(Text(source), u"<R><C>1</C></R>");
  ASSERT_TRUE(copy.CopyDocumentOf(copy));  // onto itself
  EXPECT_EQ(Text(copy), u"<R><C>2</C></R>");

  MSXML6StoreSTL empty;
  EXPECT_FALSE(copy.CopyDocumentOf(empty));
}

}  // namespace
