/*
 * Covers how the document sources of a settings document are spread over up to three record sets
 * and how one of them is selected. The first test checks the ordering function alone. The others
 * build documents with several sources, convert them and look at the record sets through the
 * getters, which follow the two selection flags. Later tests check what a failed conversion leaves
 * behind, which errors are recorded, and that imprinter parameters depend on the driver.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DocumentSourceOrder.h"
#include "WindowSettingsFixture.h"

namespace window_test {
namespace {

TEST(DocumentSourceOrder, FeedersFirstRearTrayBeforeAnotherFeeder) {
  // A kind is a type followed by an identifier. The last one has the rear tray's identifier
  // without being a feeder, which separates the two criteria.
  const DocumentSourceKind adf{u"ADF", u"ADF"}, flatbed{u"Flatbed", u"Flatbed1"}, feeder{u"Feeder", u"Tray"},
      rear{u"Feeder", u"RearTray"}, rearFlatbed{u"Flatbed", u"RearTray"};
  struct Case {
    const char* name;
    std::vector<DocumentSourceKind> sources;
    // Each expected entry is the index of the source that goes into that record set, or -1 if the
    // set stays empty. For ADF, rear tray and tray the result {2, 1, 0} puts the tray first, the
    // rear tray second and the ADF third.
    std::array<int, 3> expected;
  } const cases[] = {
      {"one", {adf}, {0, -1, -1}},
      {"B feeder", {adf, feeder}, {1, 0, -1}},
      {"B not feeder", {feeder, adf}, {0, 1, -1}},
      {"C, B feeders, B rear", {adf, rear, feeder}, {2, 1, 0}},
      {"C, B feeders", {adf, feeder, rear}, {1, 2, 0}},
      {"C feeder rear, B not", {adf, flatbed, rear}, {0, 2, 1}},
      {"C feeder, B not", {adf, flatbed, feeder}, {2, 0, 1}},
      {"C not feeder, B rear", {adf, rearFlatbed, flatbed}, {0, 1, 2}},
      {"C not feeder", {adf, flatbed, flatbed}, {1, 0, 2}},
  };
  for (const auto& c : cases) EXPECT_EQ(AssignDocumentSources(c.sources), c.expected) << c.name;
}

// Describes one source to build. Without its frame the source cannot be converted, which lets a
// test make a chosen record fail.
struct SourceSpec {
  std::u16string type;
  std::u16string id;
  std::u16string resolution;
  bool withFrame = true;
};

class RecordSetsTest : public WindowSettingsTest {
 protected:
  // The current settings with the shipped feeder item repeated once per source given (in document order).
  std::u16string Sources(const std::vector<SourceSpec>& specs) {
    const std::u16string base = Current();
    // Two copies of the same document are needed: the item is removed from one, while the other
    // keeps it as the template for each new source.
    MSXML6StoreBSTR doc, item;
    EXPECT_TRUE(doc.Initialize() && doc.ParseXML(base.c_str()));
    EXPECT_TRUE(item.Initialize() && item.ParseXML(base.c_str()));
    doc.SeekRootNode();
    EXPECT_TRUE(doc.SetContext(u"//DocumentSources/List/Item"));
    EXPECT_TRUE(doc.RemoveCurrentNode());  // the List
    // The list position is saved once, since building each source moves the store away from it.
    StoreContext* list = doc.SaveContext();
    for (const SourceSpec& spec : specs) {
      item.SeekRootNode();
      EXPECT_TRUE(item.SetContext(u"//DocumentSources/List/Item"));
      // The previous round left the store inside the source it had just built, so without this
      // step the next one would be appended there.
      doc.RestoreContext(list);
      EXPECT_TRUE(doc.AppendNodeFrom(item));
      doc.SetAttribute(u"Type", spec.type.c_str());
      doc.SetAttribute(u"ID", spec.id.c_str());
      // The new source is saved as the starting point for the relative searches below, so they
      // stay clear of sources added earlier.
      StoreContext* source = doc.SaveContext();
      while (doc.SetContext(u".//Resolutions/Enum/Value")) {
        doc.SetCurrentNodeText(spec.resolution.c_str());
        if (!doc.SeekNext()) break;
      }
      doc.RestoreContext(source);
      if (!spec.withFrame) {
        // Removing a node moves the current position, so the source is restored before the next
        // search. The loop ends when the source has no frame left.
        while (doc.SetContext(u".//Frame")) {
          doc.RemoveCurrentNode();
          doc.RestoreContext(source);
        }
      }
      doc.FreeContext(source);
    }
    doc.FreeContext(list);
    // Back to the root, so that the whole document is written out and not just the list.
    doc.SeekRootNode();
    platform::BStr text;
    doc.GetXML(text);
    return text.Str();
  }
};

// Three different resolutions identify the sources after reordering: the tray with 150 comes
// first, the rear tray with 200 second and the ADF with 300 third.
TEST_F(RecordSetsTest, ThreeSourcesFillTheRecordSetsAndTheSelectionFlagsPickOne) {
  ASSERT_TRUE(Init());
  ASSERT_TRUE(settings.ConvertXmlToSettings(
      Sources({{u"ADF", u"ADF", u"300"}, {u"Feeder", u"RearTray", u"200"}, {u"Feeder", u"Tray", u"150"}}).c_str()));
  ASSERT_TRUE(settings.HasSecondRecordSet());
  ASSERT_TRUE(settings.HasThirdRecordSet());
  EXPECT_FALSE(settings.IsSecondSelected());
  EXPECT_FALSE(settings.IsThirdSelected());

  struct Selection {
    bool second, third;
    const char16_t* id;
    int resolution;
    const WindowRecordSet* set;
  } const selections[] = {
      {false, false, u"Tray", 150, &settings.GetRecordSet(0)},
      {true, false, u"RearTray", 200, &settings.GetRecordSet(1)},
      {false, true, u"ADF", 300, &settings.GetThirdRecordSet()},
      {true, true, u"ADF", 300, &settings.GetThirdRecordSet()},
  };
  for (const auto& s : selections) {
    settings.SetSecondSelected(s.second);
    settings.SetThirdSelected(s.third);
    EXPECT_EQ(settings.GetImageSourceID(), s.id);
    // The unary plus passes a promoted copy of the field instead of a reference to it.
    EXPECT_EQ(+Window().XRes, s.resolution);
    EXPECT_EQ(settings.GetWindowDescription(), s.set->Descriptor);
    platform::BYTE *red = nullptr, *green = nullptr, *blue = nullptr;
    platform::WORD size = 0;
    settings.GetGammaTable(&red, &green, &blue, &size);
    // The pointers lead straight into the selected record set, not to a copy, so they belong to
    // the settings object. The blue table starts 1024 bytes in, and the size counts entries per
    // colour.
    EXPECT_EQ(red, s.set->Gamma);
    EXPECT_EQ(blue, s.set->Gamma + 1024);
    EXPECT_EQ(size, 256);
    EXPECT_EQ(std::memcmp(settings.GetMartix().bytes, s.set->Matrix, kMatrixSize), 0);
  }
  // Every conversion starts with no source selected.
  ASSERT_TRUE(settings.ConvertXmlToSettings(Current().c_str()));
  EXPECT_FALSE(settings.IsSecondSelected());
  EXPECT_FALSE(settings.IsThirdSelected());
  EXPECT_FALSE(settings.HasSecondRecordSet());
  EXPECT_EQ(settings.GetImageSourceID(), u"ADF");
}

TEST_F(RecordSetsTest, AFailedSourceLeavesTheFirstSetAndTheSetsCopiedBefore) {
  ASSERT_TRUE(Init());
  // A good conversion first gives all three sets known old values. The failing documents below use
  // 100 and 400, so old and new contents can be told apart.
  ASSERT_TRUE(settings.ConvertXmlToSettings(
      Sources({{u"ADF", u"ADF", u"300"}, {u"Feeder", u"RearTray", u"200"}, {u"Feeder", u"Tray", u"150"}}).c_str()));

  // Record 2 (the rear tray) fails: nothing is copied, the presence flags are clear.
  EXPECT_FALSE(settings.ConvertXmlToSettings(
      Sources({{u"ADF", u"ADF", u"300"}, {u"Feeder", u"RearTray", u"200", false}, {u"Feeder", u"Tray", u"100"}})
          .c_str()));
  EXPECT_TRUE(log.HasError(u"ConvertXmlToSettings cannot find Frame"));
  // The first set still has the old 150, although the tray in the failed document was valid and
  // asked for 100.
  EXPECT_EQ(+Window().XRes, 150);
  EXPECT_FALSE(settings.HasSecondRecordSet());
  EXPECT_FALSE(settings.HasThirdRecordSet());

  // Record 3 (the feeder) fails: record 2 is already new, record 1 still old.
  EXPECT_FALSE(settings.ConvertXmlToSettings(
      Sources({{u"ADF", u"ADF", u"300", false}, {u"Feeder", u"RearTray", u"400"}, {u"Feeder", u"Tray", u"100"}})
          .c_str()));
  // The second set is stored before the third is converted, and the first is replaced last. A
  // failure in between therefore leaves a mix: 400 is new in the second set, while the first keeps
  // 150.
  EXPECT_TRUE(settings.HasSecondRecordSet());
  EXPECT_FALSE(settings.HasThirdRecordSet());
  EXPECT_EQ(Fields(settings.GetRecordSet(1).Descriptor).XRes, 400);
  EXPECT_EQ(+Window().XRes, 150);
}

TEST_F(RecordSetsTest, SourcesNeedTypesAndIdentifiers) {
  ASSERT_TRUE(Init());
  const std::u16string twoSources = Sources({{u"ADF", u"ADF", u"300"}, {u"Flatbed", u"Flatbed1", u"300"}});
  struct Case {
    std::u16string xml;
    const char16_t* text;
  } const cases[] = {
      {Replaced(twoSources, u" ID=\"Flatbed1\"", u""), u"ConvertXmlToSettings cannot find DocumentSource type"},
      {Replaced(Current(), u" Type=\"ADF\"", u""), u"ConvertXmlToSettings cannot find DocumentSource type"},
      {Replaced(Current(), u" ID=\"ADF\"", u""), u"ConvertXmlToSettings cannot find second image source type"},
      {Replaced(Current(), u"Name=\"DocumentSource\"", u"Name=\"Source\""),
       u"ConvertXmlToSettings cannot find current DocumentSource"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(settings.ConvertXmlToSettings(c.xml.c_str())) << platform::ToUtf8(c.text);
    EXPECT_TRUE(log.HasError(c.text)) << platform::ToUtf8(c.text);
  }
}

// Reports an imprinter as present and counts the queries, so a test can show that the settings
// really asked the driver.
class ImprinterDriver : public settings_test::FakeDriver {
 public:
  platform::DWORD FindImprinter(platform::BYTE& present) override {
    ++findCalls;
    present = 1;
    return 0;
  }
  int findCalls = 0;
};

// Adds a switched-on imprinter item just before the closing root tag. Passing empty digits leaves
// out the element that reading requires.
std::u16string WithImprinter(const std::u16string& digits) {
  return Replaced(settings_test::Description(), u"</Scanner>",
                  u"<Imprinters><List><Item Name=\"Imprinter\" ID=\"Impr1\" IsSet=\"true\">"
                  u"<PrinterEscString>{#d/}Box {#0b}</PrinterEscString>" +
                      digits + u"</Item></List></Imprinters></Scanner>");
}

TEST_F(RecordSetsTest, ImprinterParametersOnlyWhenTheDriverReportsAnImprinter) {
  const std::u16string digits =
      u"<CounterDigits><Range><Value Minimum=\"1\" Maximum=\"9\" Step=\"1\" Default=\"1\">4</Value></Range></CounterDigits>";
  // The description has the imprinter switched on, but the fixture's own driver reports none. The
  // imprinter part must then be skipped and its members left at their defaults.
  driver.description = WithImprinter(digits);
  ASSERT_TRUE(Init());
  EXPECT_FALSE(settings.m_Imprinter.m_bImprinterOn);
  EXPECT_TRUE(settings.m_Imprinter.m_strPrintText.empty());

  ImprinterDriver withImprinter;
  withImprinter.description = WithImprinter(digits);
  // Initialising also converts the driver's description, so the members can be checked without a
  // separate conversion. The date escape with a slash and no time gives format 0 + 3 = 3.
  ASSERT_TRUE(settings.Init(inquiry, nvm, u"2, 0, 0, 1", u"3, 1, 0, 7", &withImprinter));
  EXPECT_GT(withImprinter.findCalls, 0);
  EXPECT_TRUE(settings.m_Imprinter.m_bImprinterOn);
  EXPECT_EQ(settings.m_Imprinter.m_strPrintText, u"Box ");
  EXPECT_EQ(settings.m_Imprinter.m_byCounterDigits, 4);
  EXPECT_EQ(settings.m_Imprinter.m_byDateTimeFormat, 3);

  // Once the driver reports an imprinter, an unreadable imprinter part makes the whole
  // initialisation fail instead of being ignored.
  ImprinterDriver noDigits;
  noDigits.description = WithImprinter(u"");
  EXPECT_FALSE(settings.Init(inquiry, nvm, u"2, 0, 0, 1", u"3, 1, 0, 7", &noDigits));
  EXPECT_TRUE(log.HasError(u"ConvertXmlToSettings failed becasue of ConvertXmlToImprinterParam"));
}

}  // namespace
}  // namespace window_test
