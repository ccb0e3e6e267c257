// A driver result read in one pass must answer exactly what the XML store answers for the same
// text, and make the same Operation document; every text it cannot vouch for goes to the store.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OperationResults.h"
#include "ResultText.h"
#include "common/MSXML6StoreSTL.h"

namespace {

// A block's metadata as the driver library writes it (shortened).
const std::u16string kDriverResult =
    u"<Result><Address><Page>1</Page><Image>1</Image><Side>Both</Side><ScanMode>Duplex</ScanMode>"
    u"<ImageSource/><LineOffset>0</LineOffset><NumberOfLines>34</NumberOfLines><LinesPerSide>16</LinesPerSide>"
    u"<SideOrder>0</SideOrder><ImageFromTheStream>1</ImageFromTheStream><USB_VID>1E7A</USB_VID></Address>"
    u"<Format><Pixels>RGB</Pixels><Interleave>Plane</Interleave><Alignment>1</Alignment>"
    u"<Compression>None</Compression><BytesPerLine>7656</BytesPerLine><BitsPerPixel>24</BitsPerPixel></Format>"
    u"<ImageDimensions><Top>0</Top><Left>0</Left><Width>2552</Width><Length>0</Length></ImageDimensions>"
    u"<Resolutions><X>300</X><Y>300</Y></Resolutions><EstimateLength>3312</EstimateLength></Result>";

// The paths the service reads, and some that name nothing or name an inner element.
const std::vector<std::u16string> kPaths = {
    u"/Result/Address/Side",        u"/Result/Address/ScanMode",   u"/Result/Address/LinesPerSide",
    u"/Result/Address/NumberOfLines", u"/Result/Format/Compression", u"/Result/Format/BytesPerLine",
    u"/Result/Format/BitOrder",     u"/Result/ImageDimensions/Width", u"/Result/ErrorCode",
    u"/Result/Description",         u"/Result/Address/ImageSource", u"/Result/Address",
    u"/Result",                     u"/Result/Format/Pixels",      u"/Other/Side",
};

// What the store says about one path. It is the yardstick that the one-pass reader is held to in
// the test below.
struct StoreAnswer {
  bool found;
  std::u16string text;
  platform::LONG number;
};

// Asks the store for one path both ways. The -77 fallback is the one the test also hands to
// ResultText::GetInt, so a path without a number has to come out the same from both readers.
StoreAnswer FromStore(MSXML6StoreSTL& store, const std::u16string& path) {
  StoreAnswer a{};
  a.found = store.GetString(path.c_str(), a.text);
  a.number = store.GetInt(path.c_str(), -77);
  return a;
}

// A text passes through two stages. Scan must first give the verdict listed in the table; a
// refused text ends there, while a plain one is also parsed by the store, and the two readers are
// compared for every entry of kPaths, including paths that match nothing.
TEST(ResultTextTest, PlainTextsAnswerAsTheStoreAndOthersAreRefused) {
  struct Case {
    const char* name;
    std::u16string text;
    bool plain;
  };
  // The expected answers are not listed, because the store supplies them at run time; only the
  // plain or refused verdict is fixed here. In the case of several matches, /Result/Address/Side
  // fits both Back and Front. The first in document order is Back, although the first Address has
  // no Side, so a reader that gave up after the first Address would differ from the store.
  const std::vector<Case> cases = {
      {"the driver's result", kDriverResult, true},
      {"an error result", u"<Result><ErrorCode>32775</ErrorCode><Description>Scanner 'A' is \"busy\"</Description></Result>",
       true},
      {"text with spaces inside and at its ends", u"<Result><Side> Front </Side><Description>two  words\tand\nlines</Description></Result>",
       true},
      {"text beyond ASCII", u"<Result><Description>K\u00F6nig \u4E2D \uFFFD</Description></Result>", true},
      {"numbers the store reads its own way",
       u"<Result><Address><LinesPerSide>+12abc</LinesPerSide><NumberOfLines>-7</NumberOfLines></Address>"
       u"<Format><BytesPerLine>99999999999</BytesPerLine><Compression>0x10</Compression></Format></Result>",
       true},
      {"the first of several matches in document order",
       u"<Result><Address><Page>1</Page></Address><Address><Side>Back</Side></Address><Address><Side>Front</Side></Address></Result>",
       true},
      {"an inner element's text is its leaves' text", u"<Result><Address><Side>Fr</Side><X>ont</X></Address></Result>", true},
      {"another root", u"<Other><Side>Front</Side></Other>", true},
      {"names with digits, dots, dashes", u"<Result><Format><Pixels>RGB</Pixels><a.b-c_1>x</a.b-c_1></Format></Result>", true},
      // Texts the store reads or writes back in another form.
      {"a declaration", u"<?xml version=\"1.0\"?><Result><Side>Front</Side></Result>", false},
      {"white space between elements", u"<Result>\r\n  <Side>Front</Side>\r\n</Result>", false},
      {"white space after the root", u"<Result><Side>Front</Side></Result>\r\n", false},
      {"an attribute", u"<Result a=\"1\"><Side>Front</Side></Result>", false},
      {"an empty element with an end tag", u"<Result><ImageSource></ImageSource></Result>", false},
      {"a blank leaf", u"<Result><Side> </Side></Result>", false},
      {"an entity", u"<Result><Description>a &amp; b</Description></Result>", false},
      {"a raw greater-than", u"<Result><Description>a > b</Description></Result>", false},
      {"a carriage return", u"<Result><Description>a\rb</Description></Result>", false},
      {"CDATA", u"<Result><Description><![CDATA[x]]></Description></Result>", false},
      {"a comment", u"<Result><!--c--><Side>Front</Side></Result>", false},
      {"mixed content", u"<Result>x<Side>Front</Side></Result>", false},
      {"a namespace prefix", u"<Result><p:Side xmlns:p=\"urn:x\">Front</p:Side></Result>", false},
      {"a reserved name", u"<Result><xmlSide>Front</xmlSide></Result>", false},
      {"a surrogate pair", u"<Result><Description>\U0001F600</Description></Result>", false},
      {"white space in a tag", u"<Result ><Side>Front</Side></Result>", false},
      // Not well formed: refused here, and the store does not parse them either.
      {"mismatched end tag", u"<Result><Side>Front</Sode></Result>", false},
      {"unclosed", u"<Result><Address>", false},
      {"empty", u"", false},
      {"two roots", u"<A/><B/>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new reader for every case, so values found in one text cannot answer for the next.
    ResultText plain;
    // ASSERT rather than EXPECT: with a wrong verdict the comparisons below would mean nothing, so
    // the test ends here.
    ASSERT_EQ(plain.Scan(c.text), c.plain);
    if (!c.plain) continue;
    MSXML6StoreSTL store;
    ASSERT_TRUE(store.ParseXML(c.text.c_str()) && store.SetContext(u"/*")) << "a plain text is well formed";
    std::u16string written;
    ASSERT_TRUE(store.GetXML(written));
    // Unchanged output is part of what plain means: a plain text can stand in a larger document as
    // it is, without going through the parser. That is why texts with a declaration or with white
    // space between elements are listed as refused.
    EXPECT_EQ(written, c.text) << "the store writes a plain text back unchanged";
    for (const std::u16string& path : kPaths) {
      // Copying char16_t to char one by one is enough here, since the paths are pure ASCII.
      SCOPED_TRACE(std::string(path.begin(), path.end()));
      const StoreAnswer expected = FromStore(store, path);
      std::u16string text;
      EXPECT_EQ(plain.GetString(path, text), expected.found);
      // The text is compared only for a path that was found; what either reader leaves in the
      // string after a miss is not part of the agreement.
      if (expected.found) {
        EXPECT_EQ(text, expected.text);
      }
      // Compared even when the path is missing, where the -77 fallback counts. It also pins odd
      // numbers such as +12abc, 99999999999 and 0x10 to whatever the store makes of them.
      EXPECT_EQ(plain.GetInt(path, -77), expected.number);
    }
  }
}

// A well-formed text can still be refused by Scan, and loading it must work all the same: Load
// succeeds with the help of the store, and Plain then reports false.
TEST(ResultTextTest, DeepAndLongTextsAreLeftToTheStore) {
  std::u16string deep;
  // Forty nested elements around one letter make 40 * 3 + 1 + 40 * 4 = 281 characters. That is
  // shorter than kDriverResult, which is accepted, so it is the depth that is put to the test
  // here.
  for (int i = 0; i < 40; ++i) deep += u"<a>";
  deep += u"x";
  for (int i = 0; i < 40; ++i) deep += u"</a>";
  ResultText plain;
  EXPECT_FALSE(plain.Scan(deep));
  DriverResult result;
  MSXML6StoreSTL store;
  ASSERT_TRUE(result.Load(deep.c_str(), store));
  EXPECT_FALSE(result.Plain());
}

// The Operation document built the way the store builds it: each result parsed and appended.
std::u16string OperationByStore(const std::vector<std::u16string>& texts, std::u16string* scanMode, bool* haveMode) {
  // The reference for OperationResults::Describe. A text that does not parse is skipped, the
  // others keep their order, and the context is put on /Operation before each append so that the
  // result lands under that element.
  MSXML6StoreSTL operation;
  operation.Initialize();
  operation.CreateNode(u"Operation");
  for (const std::u16string& t : texts) {
    MSXML6StoreSTL one;
    if (one.ParseXML(t.c_str()) && one.SetContext(u"/*") && operation.SetContext(u"/Operation"))
      operation.AppendNodeFrom(one);
  }
  std::u16string text;
  operation.GetXML(text);
  *haveMode = operation.SetContext(u"/Operation/Result") && operation.GetString(u"Address/ScanMode", *scanMode);
  // The mode comes from the first child named Result, not from the first child. With {other,
  // simplex} that gives Simplex, although the Other element before it holds Duplex. Without a
  // Result the second call is skipped and scanMode stays as the caller left it.
  return text;
}

// Loads the same texts into OperationResults and compares its document and scan mode with those of
// OperationByStore.
TEST(ResultTextTest, OperationDocumentAsTheStoreMakesIt) {
  const std::u16string simplex = u"<Result><Address><ScanMode>Simplex</ScanMode><Side>Back</Side></Address></Result>";
  // The declaration and the line breaks between elements make this text one that Scan refuses, yet
  // it is well formed. It has no ScanMode, so on its own it also covers a Result without a mode.
  const std::u16string declared = u"<?xml version=\"1.0\"?>\r\n<Result>\r\n <ErrorCode>2</ErrorCode>\r\n</Result>\r\n";
  const std::u16string other = u"<Other><Address><ScanMode>Duplex</ScanMode></Address></Other>";
  struct Case {
    const char* name;
    std::vector<std::u16string> texts;
  };
  // The order inside a case matters for the mode: {kDriverResult, simplex, kDriverResult} has to
  // give Duplex from its first entry, and {simplex, declared, kDriverResult} has to give Simplex.
  const std::vector<Case> cases = {
      {"no result", {}},
      {"plain results", {kDriverResult, simplex, kDriverResult}},
      {"a first root that is not a Result", {other, simplex}},
      {"a result that is not plain among plain ones", {simplex, declared, kDriverResult}},
      {"only results that are not plain", {declared}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OperationResults results;
    // One store serves all loads of a case, so a result that needed it must not disturb the
    // results before or after it.
    MSXML6StoreSTL store;
    for (const std::u16string& t : c.texts) {
      // This object ends with each turn of the loop, while Describe runs after the loop. Append
      // therefore has to leave in results whatever the document needs.
      DriverResult r;
      ASSERT_TRUE(r.Load(t.c_str(), store));
      results.Append(r);
    }
    std::u16string expectedMode;
    bool expectedHaveMode = false;
    const std::u16string expected = OperationByStore(c.texts, &expectedMode, &expectedHaveMode);
    MSXML6StoreSTL scratch;
    std::u16string text, scanMode, side;
    bool haveMode = false, haveSide = false;
    results.Describe(scratch, &text, &scanMode, &haveMode, &side, &haveSide);
    EXPECT_EQ(text, expected);
    EXPECT_EQ(haveMode, expectedHaveMode);
    if (haveMode) {
      EXPECT_EQ(scanMode, expectedMode);
    }
  }
}

}  // namespace
