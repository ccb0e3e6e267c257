// The service's answers read as XML within fixed bounds: what a well-formed answer holds is read by
// element, and an answer that is broken, oversized or hostile (entities that expand a thousand
// million times, an external entity, nesting far past any real document) is refused with a reason
// and without a crash, so the front end reads nothing from it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SettingsAnswers.h"
#include "XmlAnswer.h"

namespace frontend {
namespace {

TEST(XmlAnswerTest, TheLastElementOfANameIsReadWithItsEntitiesAndCharacterData) {
  XmlAnswer answer;
  ASSERT_TRUE(answer.Read(u"<Operation><Result><ErrorCode>0</ErrorCode><Description>first</Description></Result>"
                          u"<Result><ErrorCode>70</ErrorCode><Description>Double &amp; <![CDATA[fed]]></Description>"
                          u"</Result></Operation>"))
      << answer.why();
  EXPECT_EQ(LastText(answer, u"ErrorCode"), u"70");
  EXPECT_EQ(LastText(answer, u"Description"), u"Double & fed");
  EXPECT_EQ(LastText(answer, u"EstimateLength"), u"");
  EXPECT_EQ(answer.Elements().size(), 7u);
}

TEST(XmlAnswerTest, ABrokenOrHostileAnswerIsRefusedWithAReason) {
  // Each entity holds ten of the one before it: 10^10 characters once expanded.
  std::u16string laughs = u"<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\">";
  for (char c = 'b'; c <= 'j'; ++c) {
    std::u16string body;
    for (int i = 0; i < 10; ++i) body += u"&" + std::u16string(1, static_cast<char16_t>(c - 1)) + u";";
    laughs += u"<!ENTITY " + std::u16string(1, static_cast<char16_t>(c)) + u" \"" + body + u"\">";
  }
  laughs += u"]><Result><Description>&j;</Description></Result>";
  std::u16string deep;
  for (int i = 0; i < 100000; ++i) deep += u"<a>";
  std::u16string wide = u"<Result><Description>";
  wide += std::u16string(XmlAnswer::kMaxCharacters, u'x');
  wide += u"</Description></Result>";
  struct Case {
    const char* what;
    std::u16string text;
  } cases[] = {
      {"empty", u""},
      {"not XML", u"ErrorCode=70"},
      {"cut short", u"<Result><ErrorCode>70</ErrorCode><Descr"},
      {"two roots", u"<Result/><Result/>"},
      {"an undeclared entity", u"<Result><Description>&nope;</Description></Result>"},
      {"entities that expand a thousand million times", laughs},
      {"an external entity", u"<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><Result>&x;</Result>"},
      {"100 000 levels of nesting", deep},
      {"more characters than the bound", wide},
      {"a character that XML does not allow", u"<Result>\u0001</Result>"},
  };
  for (const Case& c : cases) {
    XmlAnswer answer;
    EXPECT_FALSE(answer.Read(c.text)) << c.what;
    EXPECT_FALSE(answer.why().empty()) << c.what;
    EXPECT_TRUE(answer.Elements().empty()) << c.what;
  }
}

TEST(XmlAnswerTest, ASettingsDocumentThatCannotBeReadOffersNothingAndNamesNoAdjustment) {
  const std::u16string broken =
      u"<Scanner><Item ID=\"Color1\"><Resolutions><Enum><Value IsCurrent=\"true\">600</Value></Enum></Resolutions>";
  EXPECT_EQ(OfferedResolutions(broken, ColourMode::kColour), std::vector<std::string>{});
  ScanSettings asked;
  asked.dpi = 300;
  EXPECT_EQ(Adjustments(asked, broken), std::vector<std::string>{});
  // The same document whole answers both.
  const std::u16string whole = broken + u"</Item></Scanner>";
  EXPECT_EQ(OfferedResolutions(whole, ColourMode::kColour), std::vector<std::string>{"600"});
  EXPECT_EQ(Adjustments(asked, whole), std::vector<std::string>{"resolution 300 dpi became 600 dpi"});
}

}  // namespace
}  // namespace frontend
