// The master a settings request leaves is the parse of its own text, and the current settings and
// windows it leaves are those that text gives: pruned as the current settings are, and converted
// by a second settings object from the current text alone. Holds request after request, also when
// the master was edited in place between them. The master a request leaves is the one merging it
// into a parse of the master's text gives, and a refused request leaves the master as it was.
#include <algorithm>
#include <iterator>
#include <string>

#include "CSettingsRequestMerge.h"
#include "SettingsResult.h"
#include "WindowSettingsFixture.h"
#include "common/FormatC.h"

using platform::BStr;
using settings_test::CountIn;

namespace {

std::u16string AtFrontColor(std::u16string_view inner) {
  return u"<Scanner><DocumentSources><List><Item Name=\"DocumentSource\" ID=\"ADF\" IsSet=\"true\"><ImageSources><List>"
         u"<Item Name=\"ImageSource\" ID=\"Front1\" IsSet=\"true\"><Streams><List>"
         u"<Item Name=\"Stream\" ID=\"Color1\" IsSet=\"true\">" + std::u16string(inner) +
         u"</Item></List></Streams></Item></List></ImageSources></Item></List></DocumentSources></Scanner>";
}

// Both sides: which stream is set and with what transfer, resolution and frame.
std::u16string BothSides(std::u16string_view stream, std::u16string_view jpeg, std::u16string_view dpi) {
  std::u16string request =
      u"<Scanner><DocumentSources><List><Item Name=\"DocumentSource\" ID=\"ADF\" IsSet=\"true\"><ImageSources><List>";
  for (const char16_t* side : {u"1", u"2"}) {
    request += u"<Item Name=\"ImageSource\" ID=\"" + std::u16string(side[0] == u'1' ? u"Front1" : u"Back1") +
               u"\" IsSet=\"true\"><Streams><List><Item Name=\"Stream\" ID=\"" + std::u16string(stream) + side +
               u"\" IsSet=\"true\"><Format><JPEGTransfer><Enum><Value IsCurrent=\"true\">" + std::u16string(jpeg) +
               u"</Value></Enum></JPEGTransfer></Format><Frame><Top>100</Top><Left>50</Left><Width>8000</Width>"
               u"<Length>10000</Length></Frame><Resolutions><Enum><Value IsCurrent=\"true\">" + std::u16string(dpi) +
               u"</Value></Enum></Resolutions></Item></List></Streams></Item>";
  }
  return request + u"</List></ImageSources></Item></List></DocumentSources></Scanner>";
}

// What the store shows of a subtree: each node's depth, name and markup in document order.
void Walk(MSXML6StoreBSTR& s, int depth, std::u16string& out) {
  BStr name, markup;
  s.GetCurrentNodeName(name);
  s.GetContextXML(markup);
  out += std::u16string(static_cast<std::size_t>(depth), u' ') + name.Str() + u" " +
         (markup.IsNull() ? std::u16string() : markup.Str()) + u"\n";
  if (!s.SeekFirstChild()) return;
  do {
    Walk(s, depth + 1, out);
  } while (s.SeekNextSibling());
  s.SeekParent();
}
std::u16string Walk(MSXML6StoreBSTR& s) {
  std::u16string out;
  if (s.SetContext(u"/*")) Walk(s, 0, out);
  return out;
}

class RequestCommitTest : public window_test::WindowSettingsTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Init());
    reference.SetIdentity(u"Zendrel Tolvin T35", u"Zendrel Incorporated", u"TT35", 0x0135, 0x0A1B);
    reference.SetDescriptorConstants(29, 127, 87, 24);
    reference.SetKeepPixelBoundWhenCompressed(true);
    ASSERT_TRUE(reference.Init(inquiry, nvm, u"2, 0, 0, 1", u"3, 1, 0, 7", &referenceDriver));
    reference.SetLineMultiples(16, 16, 8, 8);
  }

  // The master is its text's parse; the current settings and windows are what that text gives.
  void ExpectMadeFromTheTexts() {
    BStr master = BStr::Attach(settings.GetSupported());
    ASSERT_FALSE(master.IsNull());
    MSXML6StoreBSTR parsed;
    ASSERT_TRUE(parsed.ParseXML(master.Get()));
    EXPECT_TRUE(Walk(settings.GetSupportedStore()) == Walk(parsed));

    parsed.SeekRootNode();
    ASSERT_TRUE(reference.RemoveNonCurrentItems(parsed));
    while (parsed.SetContext(u"//Limits"))
      if (!parsed.RemoveCurrentNode()) break;
    parsed.SeekRootNode();
    BStr pruned;
    ASSERT_TRUE(parsed.GetXML(pruned));
    const std::u16string current = Current();
    EXPECT_TRUE(current == pruned.Str());

    ASSERT_TRUE(reference.ConvertXmlToSettings(current.c_str()));
    EXPECT_EQ(settings.HasSecondRecordSet(), reference.HasSecondRecordSet());
    EXPECT_EQ(settings.HasThirdRecordSet(), reference.HasThirdRecordSet());
    auto same = [](const WindowRecordSet& a, const WindowRecordSet& b) {
      return std::equal(std::begin(a.Descriptor), std::end(a.Descriptor), std::begin(b.Descriptor)) &&
             std::equal(std::begin(a.Gamma), std::end(a.Gamma), std::begin(b.Gamma)) &&
             std::equal(std::begin(a.Matrix), std::end(a.Matrix), std::begin(b.Matrix)) && a.ID == b.ID &&
             a.TopMargin == b.TopMargin && a.BottomMargin == b.BottomMargin;
    };
    EXPECT_TRUE(same(settings.GetRecordSet(0), reference.GetRecordSet(0)));
    if (settings.HasSecondRecordSet()) {
      EXPECT_TRUE(same(settings.GetRecordSet(1), reference.GetRecordSet(1)));
    }
    if (settings.HasThirdRecordSet()) {
      EXPECT_TRUE(same(settings.GetThirdRecordSet(), reference.GetThirdRecordSet()));
    }
  }

  settings_test::FakeDriver referenceDriver;
  CTT35ScannerSettings reference;
};

TEST_F(RequestCommitTest, EachRequestLeavesWhatItsTextsGive) {
  std::u16string inverted;
  for (int i = 0; i < 256; ++i) inverted += (i ? u" " : u"") + FormatStringC(u"0x%02X", 255 - i);
  struct Case {
    const char* name;
    std::u16string request;
    platform::DWORD result;
  };
  const Case cases[] = {
      {"raster colour both sides", BothSides(u"Color", u"Off", u"300"), kSettingsAccepted},
      {"the same again", BothSides(u"Color", u"Off", u"300"), kSettingsAccepted},
      {"JPEG gray at 200 dpi", BothSides(u"Gray", u"On", u"200"), kSettingsAccepted},
      {"a resolution no value has", AtFrontColor(u"<Resolutions><Enum><Value IsCurrent=\"true\">250</Value></Enum>"
                                                 u"</Resolutions>"),
       kSettingsValueAdjusted},
      {"ranges and tables", AtFrontColor(u"<ImageQuality><Brightness DependsOnValue=\"Main\"><Range><Value>300</Value>"
                                         u"</Range></Brightness><Gamma><EightBit><Green>" + inverted +
                                         u"</Green></EightBit></Gamma></ImageQuality>"),
       kSettingsValueAdjusted},
      {"a frame without overscan marks", AtFrontColor(u"<Frame><Top>-5</Top><Left>0</Left><Width>9999</Width>"
                                                      u"<Length>500000</Length></Frame>"),
       kSettingsValueAdjusted},
      {"a refused request", AtFrontColor(u"<Resolutions><Enum/></Resolutions>"), kSettingsInvalidXml},
      {"an unparsable request", u"<Scanner>", kSettingsInvalidXml},
      {"nothing asked", u"<Scanner/>", kSettingsAccepted},
      {"back to the bench's settings", BothSides(u"Color", u"Off", u"300"), kSettingsAccepted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(settings.SetCurrent(c.request.c_str()), c.result);
    ExpectMadeFromTheTexts();
  }
}

TEST_F(RequestCommitTest, AMasterEditedInPlaceIsTheMasterTheNextRequestStartsFrom) {
  ASSERT_EQ(settings.SetCurrent(BothSides(u"Color", u"Off", u"300").c_str()), kSettingsAccepted);
  const struct {
    const char* name;
    const char16_t* path;
    const char16_t* text;  // the node's new text
  } kEdits[] = {
      // The front colour resolution is a value the requests below do not name.
      {"a value", u"//Item[@ID='Front1']//Item[@ID='Color1']/Resolutions/Enum/Value[@IsCurrent='true']", u"600"},
      // A text of blanks: the master is then no longer its own text's parse.
      {"a blank text", u"//Item[@ID='Front1']//Item[@ID='Color1']//Brightness[@DependsOnValue='Main']/Range/Value",
       u"   "},
  };
  for (const auto& edit : kEdits) {
    SCOPED_TRACE(edit.name);
    MSXML6StoreBSTR& master = settings.GetSupportedStore();
    master.SeekRootNode();
    ASSERT_TRUE(master.SetContext(edit.path));
    ASSERT_TRUE(master.SetCurrentNodeText(edit.text));
    EXPECT_EQ(settings.SetCurrent(AtFrontColor(u"<Format><JPEGTransfer><Enum><Value IsCurrent=\"true\">On</Value>"
                                               u"</Enum></JPEGTransfer></Format>").c_str()),
              kSettingsAccepted);
    ExpectMadeFromTheTexts();
  }
  EXPECT_EQ(CountIn(Current(), u"//Item[@ID='Color1']/Resolutions/Enum/Value[.='600']"), 1);
}

// The shipped description with what it lacks for some steps of a merge: a stream option on the
// front colour stream, an element of a module, and an enumeration without values.
std::u16string DescriptionWithOptionModuleAndEmptyEnum() {
  MSXML6StoreBSTR store;
  EXPECT_TRUE(store.ParseXML(settings_test::Description().c_str()));
  MSXML6StoreBSTR part;
  auto append = [&](const char16_t* at, const char16_t* xml) {
    EXPECT_TRUE(part.ParseXML(xml));
    part.SeekRootNode();
    store.SeekRootNode();
    EXPECT_TRUE(store.SetContext(at));
    EXPECT_TRUE(store.AppendNodeFrom(part));
  };
  append(u"//Item[@ID='Front1']//Item[@ID='Color1']",
         u"<LucettaStreamRequestOption><Quality>1</Quality></LucettaStreamRequestOption>");
  append(u"/Scanner", u"<Extra ModuleID=\"M1\"><Enum><Value IsCurrent=\"true\">x</Value></Enum></Extra>");
  append(u"/Scanner", u"<Broken><Enum/></Broken>");
  BStr text;
  store.SeekRootNode();
  EXPECT_TRUE(store.GetXML(text));
  return text.Str();
}

TEST_F(RequestCommitTest, EachRequestLeavesTheMasterThatMergingItIntoTheMastersParseGives) {
  const std::u16string resolution200 = u"<Resolutions><Enum><Value IsCurrent=\"true\">200</Value></Enum></Resolutions>";
  struct Case {
    const char* name;
    std::u16string request;
    platform::DWORD result;
  };
  const Case cases[] = {
      {"raster colour both sides", BothSides(u"Color", u"Off", u"300"), kSettingsAccepted},
      {"the same again", BothSides(u"Color", u"Off", u"300"), kSettingsAccepted},
      // Refused after the enumerations were merged, at each later step.
      {"a range without a value", AtFrontColor(resolution200 + u"<ImageQuality><Brightness DependsOnValue=\"Main\">"
                                                               u"<Range/></Brightness></ImageQuality>"),
       kSettingsInvalidXml},
      {"a gamma table that does not parse",
       AtFrontColor(resolution200 + u"<Frame><Top>0</Top><Left>0</Left><Width>8000</Width><Length>9000</Length>"
                                    u"</Frame><ImageQuality><Gamma><EightBit><Red>zz</Red></EightBit></Gamma>"
                                    u"</ImageQuality>"),
       kSettingsInvalidXmlValue},
      {"an enumeration the master has without values",
       u"<Scanner><Broken><Enum><Value IsCurrent=\"true\">x</Value></Enum></Broken></Scanner>", kSettingsUnexpected},
      {"JPEG gray at 200 dpi", BothSides(u"Gray", u"On", u"200"), kSettingsAccepted},
      {"a stream option replaced",
       AtFrontColor(u"<LucettaStreamRequestOption><Quality>2</Quality></LucettaStreamRequestOption>"), kSettingsAccepted},
      {"a request with a module element",
       u"<Scanner ModuleID=\"M2\"><HardwareSettings><SleepTimeout><Range><Value>30</Value></Range></SleepTimeout>"
       u"</HardwareSettings></Scanner>",
       kSettingsAccepted},
      {"a time-out raised to the sleep time-out",
       u"<Scanner><HardwareSettings><ERPTimeout><Range><Value>10</Value></Range></ERPTimeout></HardwareSettings>"
       u"</Scanner>",
       kSettingsValueAdjusted},
      {"an unparsable request", u"<Scanner", kSettingsInvalidXml},
      {"back to the bench's settings", BothSides(u"Color", u"Off", u"300"), kSettingsAccepted},
  };
  for (const bool variant : {false, true}) {
    SCOPED_TRACE(variant ? "with a stream option, a module and an empty enumeration" : "the shipped description");
    if (variant) {
      driver.description = DescriptionWithOptionModuleAndEmptyEnum();
      ASSERT_TRUE(Init());
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const BStr before = BStr::Attach(settings.GetSupported());
      ASSERT_FALSE(before.IsNull());
      MSXML6StoreBSTR merged, request;
      ASSERT_TRUE(merged.ParseXML(before.Get()));
      merged.SeekRootNode();
      ASSERT_TRUE(reference.RemoveModuleNodes(merged));
      std::u16string expected = before.Str();
      platform::DWORD expectedResult = kSettingsInvalidXml;
      if (request.ParseXML(c.request.c_str())) {
        request.SeekRootNode();
        CSettingsRequestMerge merge(reference, request, merged);
        const bool through = merge.Run();
        expectedResult = merge.Result();
        BStr text;
        merged.SeekRootNode();
        ASSERT_TRUE(merged.GetXML(text));
        if (through) expected = text.Str();
      }
      if (variant || c.result != kSettingsUnexpected) {
        EXPECT_EQ(expectedResult, c.result);
      }
      EXPECT_EQ(settings.SetCurrent(c.request.c_str()), expectedResult);
      const BStr after = BStr::Attach(settings.GetSupported());
      EXPECT_TRUE(after.Str() == expected);
      ExpectMadeFromTheTexts();
    }
  }
}

}  // namespace
