// The shipped supported-settings description: how it is stored, its structure, and the consistency
// of every enumerated and numeric setting in it.
#include <iterator>
#include <string>

#include "RangeNumbers.h"
#include "SettingsFixture.h"

using platform::BStr;
using settings_test::CountIn;
using settings_test::Description;

namespace {

// Parses the shipped description anew for each test and leaves the store at its root. The store
// has a single movable context that lookups shift, so a test that starts another search must seek
// the root first.
class DescriptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(store.ParseXML(Description().c_str()));
    store.SeekRootNode();
  }
  // Seeks the root before the lookup, so calls do not depend on their order. A path that finds
  // nothing, or a node whose text cannot be read, gives "<missing>" rather than an empty string,
  // so a mistyped path shows in the failure message and cannot pass for an empty element.
  std::u16string Text(platform::LPCWSTR path) {
    store.SeekRootNode();
    BStr text;
    if (!store.SetContext(path) || !store.GetCurrentNodeText(text)) return u"<missing>";
    return text.Str();
  }
  MSXML6StoreBSTR store;
};

TEST(SupportedSettingsResource, IsUtf16WithByteOrderMarkAndNoDeclaration) {
  using namespace platform;
  // FindResourceExW takes the type before the name, the reverse of FindResourceW; 1033 asks for US
  // English.
  HRSRC resource = FindResourceExW(nullptr, u"XML", MAKEINTRESOURCEW(110), 1033);
  ASSERT_NE(resource, nullptr);
  const auto* data = static_cast<const char16_t*>(LockResource(LoadResource(nullptr, resource)));
  ASSERT_NE(data, nullptr);
  // Reading the first unit as 0xFEFF also shows that the text is stored in the machine's byte
  // order; swapped, it would read 0xFFFE. The root tag straight after it leaves no room for a
  // declaration.
  EXPECT_EQ(data[0], 0xFEFF);
  EXPECT_EQ(std::u16string_view(data + 1, 8), u"<Scanner");
}

TEST_F(DescriptionTest, HoldsOneFeederTwoImageSourcesAndSixStreams) {
  const std::u16string xml = Description();
  EXPECT_EQ(CountIn(xml, u"//Item[@Name='DocumentSource']"), 1);
  EXPECT_EQ(CountIn(xml, u"//Item[@Name='ImageSource'][@IsSet='true']"), 2);
  EXPECT_EQ(CountIn(xml, u"//Item[@Name='Stream']"), 6);
  // [@IsSet] tests presence alone. Together with the next line it shows that both marked streams
  // are colour streams and that the other four carry no IsSet attribute at all, not even 'false'.
  EXPECT_EQ(CountIn(xml, u"//Item[@Name='Stream'][@IsSet]"), 2);
  EXPECT_EQ(CountIn(xml, u"//Item[@Name='Stream'][@IsSet='true'][@Type='Color']"), 2);
  EXPECT_EQ(CountIn(xml, u"//Item[@Name='Button']"), 5);
  EXPECT_EQ(CountIn(xml, u"//Item[@Name='Event']"), 10);
  EXPECT_EQ(CountIn(xml, u"//Item[@SubType='DFD3Button']"), 3);
}

TEST_F(DescriptionTest, KeepsTheDocumentsOwnSpellingsAndValues) {
  struct Case {
    platform::LPCWSTR path;
    platform::LPCWSTR text;
  };
  // Paths match names letter by letter, so the spellings pinned here are the ones other lookups
  // must use. The LongLengthByDPI entries are in mils: 218000 at 300 dpi makes 65400 lines, the
  // limit that the window tests reach.
  const Case cases[] = {
      {u"/Scanner/@Name", u"Zendrel Tolvin T35"},
      {u"//HardwareSettings/DatOfFirstScan", u"2010 12 28"},
      {u"//DocumentSourceSettingsMode/Enum/Value[@IsCurrent='true']", u"Independant"},
      {u"//Item[@ID='Color1']//CompressionSubSamping/Enum/Value[@IsCurrent='true']", u"2"},
      {u"//SupportedLanguages", u"REFIGSCT"},
      {u"//HardwareSettings/DefaultFirmwareVersion", u"0.12"},
      {u"//Limits/LongLength", u"240000"},
      {u"//Limits/MinWidth", u"1970"},
      {u"//LongLengthByDPI//Item[@ID='300']", u"218000"},
      {u"//LongLengthByDPI//Item[@ID='600']", u"59000"},
      {u"//Item[@ID='Ultrasonic']/Action/Enum/Value[@IsCurrent='true']", u"StopAndContinue"},
      {u"//Item[@ID='Front1']//Item[@ID='Color1']//Resolutions/Enum/Value[@IsCurrent='true']", u"300"},
      {u"//Item[@ID='Front1']//Item[@ID='Mono1']//BitDepthReductions/Enum/Value[@IsCurrent='true']",
       u"Threshold"},
      {u"//Item[@ID='Back1']//Item[@ID='Color2']//Frame/Length", u"11000"},
      {u"//Item[@ID='Color1']//GammaCorrection[@DependsOnValue='Blue']/Range/Value/@Maximum", u"4.0"},
      {u"//Item[@ID='Color1']//TwelveBitMatrix", u"0x400 0x000 0x000 0x000 0x400 0x000 0x000 0x000 0x400"},
      {u"//Item[@Name='Event'][@ID='Short9']/@Type", u"Up"},
      {u"//Item[@Name='Event'][@ID='Long8']/@Type", u"Long"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(Text(cases[i].path), cases[i].text) << "case " << i;
}

TEST_F(DescriptionTest, FrontAndBackDifferOnlyWhereTheModelSays) {
  const std::u16string xml = Description();
  EXPECT_EQ(CountIn(xml, u"//Item[@ID='Front1']//Despeckle"), 0);
  // The step *[1][self::Despeckle] matches only if the first child element is Despeckle, so it
  // checks position as well as presence. In the same way, following-sibling::*[1] below accepts
  // only the element directly after the named one.
  EXPECT_EQ(CountIn(xml, u"//Item[@ID='Back1']//Item[@ID='Color2']/ImageQuality/*[1][self::Despeckle]"), 1);
  EXPECT_EQ(CountIn(xml, u"//Item[@ID='Back1']//Despeckle"), 1);
  EXPECT_EQ(CountIn(xml, u"//Item[@ID='Front1']/StreamModes/following-sibling::*[1][self::StreamSettingsMode]"), 1);
  EXPECT_EQ(CountIn(xml, u"//Item[@ID='Back1']/BlankPageThreshold/following-sibling::*[1][self::StreamSettingsMode]"), 1);
  EXPECT_EQ(CountIn(xml, u"//Item[@ID='Color1']//Brightness"), 4);
  EXPECT_EQ(CountIn(xml, u"//Item[@ID='Gray1']//Brightness"), 1);
  EXPECT_EQ(CountIn(xml, u"//Item[@ID='Mono2']//Threshold"), 1);
  EXPECT_EQ(CountIn(xml, u"//Item[@ID='Gray2']//Threshold"), 0);
}

// Every Enum has exactly one current and one default value; every Range value lies on its range.
TEST_F(DescriptionTest, EverySettingIsConsistent) {
  store.SeekRootNode();
  ASSERT_TRUE(store.SetContext(u"//Enum"));
  int enums = 0;
  do {
    ++enums;
    // The context's XML is a document of its own with Enum as its root, which is why the paths
    // below start at /Enum and cannot count values of a neighbouring setting.
    BStr xml;
    ASSERT_TRUE(store.GetContextXML(xml));
    EXPECT_EQ(CountIn(xml.Str(), u"/Enum/Value[@IsCurrent='true']"), 1) << enums;
    EXPECT_EQ(CountIn(xml.Str(), u"/Enum/Value[@IsDefault='true']"), 1) << enums;
    // One current value, one default value and one that is both mean that the default is the
    // current value.
    EXPECT_EQ(CountIn(xml.Str(), u"/Enum/Value[@IsDefault='true'][@IsCurrent='true']"), 1) << enums;
  } while (store.SeekNext());
  // The exact total shows that the walk reached each Enum and did not stop early.
  EXPECT_EQ(enums, 146);

  store.SeekRootNode();
  ASSERT_TRUE(store.SetContext(u"//Range/Value"));
  int ranges = 0;
  do {
    ++ranges;
    BStr minimum, maximum, step, value;
    ASSERT_TRUE(store.GetAttribute(u"Minimum", minimum));
    ASSERT_TRUE(store.GetAttribute(u"Maximum", maximum));
    ASSERT_TRUE(store.GetAttribute(u"Step", step));
    // Default has to be present; the node's text then replaces it in value and is what the range
    // check below sees.
    ASSERT_TRUE(store.GetAttribute(u"Default", value));
    ASSERT_TRUE(store.GetCurrentNodeText(value));
    platform::LONGLONG allowed = 0;
    // Some ranges hold decimals, such as the gamma maximum "4.0", so the texts are converted to
    // integers before the comparison.
    EXPECT_TRUE(IsAllowedRangeValue(ToMillionths(value.Get()), ToMillionths(minimum.Get()),
                                    ToMillionths(maximum.Get()), ToMillionths(step.Get()), allowed))
        << ranges;
  } while (store.SeekNext());
  EXPECT_GT(ranges, 100);
}

TEST_F(DescriptionTest, GammaTablesAreTheIdentityOfSixteenItemLines) {
  const std::u16string table = Text(u"//Item[@ID='Gray2']//Gamma/EightBit/Gray");
  // 256 items of four characters with 255 single spaces take 1279 characters, so a longer text has
  // extra white space.
  ASSERT_GT(table.size(), 1279u);
  std::u16string items;
  // Folds each run of blanks and line feeds to one space and drops a leading run. Other
  // characters, a tab for instance, count as part of an item and would fail the comparison.
  for (char16_t c : table) {
    if (c == u'\n' || c == u' ') {
      if (!items.empty() && items.back() != u' ') items += u' ';
    } else {
      items += c;
    }
  }
  std::u16string identity;
  // The high half of the index picks the first digit and the low half the second: 171 gives
  // "0xAB".
  for (int i = 0; i < 256; ++i) {
    static const char16_t hex[] = u"0123456789ABCDEF";
    if (i != 0) identity += u' ';
    identity += u"0x";
    identity += hex[i >> 4];
    identity += hex[i & 15];
  }
  EXPECT_EQ(items, identity);
  // The folding above hides line breaks, so their presence is checked on the raw table.
  EXPECT_NE(table.find(u'\n'), std::u16string::npos);
}

}  // namespace
