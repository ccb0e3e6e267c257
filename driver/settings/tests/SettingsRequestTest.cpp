// Settings requests merged into the master document: enumerations, lists, ranges, frames, tables,
// time-outs, the results they answer, and requests that must leave the master untouched.
#include <iterator>
#include <string>

#include "SettingsFixture.h"
#include "SettingsRequestBounds.h"
#include "SettingsResult.h"
#include "common/FormatC.h"

using platform::BStr;
using settings_test::CountIn;
using settings_test::SettingsTest;

namespace {

// The request text around `inner`, placed in the stream `stream` of image source `source`.
std::u16string AtStream(std::u16string_view source, std::u16string_view stream, std::u16string_view inner) {
  return u"<Scanner><DocumentSources><List><Item Name=\"DocumentSource\" ID=\"ADF\" IsSet=\"true\"><ImageSources><List>"
         u"<Item Name=\"ImageSource\" ID=\"" + std::u16string(source) + u"\" IsSet=\"true\"><Streams><List>"
         u"<Item Name=\"Stream\" ID=\"" + std::u16string(stream) + u"\" IsSet=\"true\">" + std::u16string(inner) +
         u"</Item></List></Streams></Item></List></ImageSources></Item></List></DocumentSources></Scanner>";
}

std::u16string Front(std::u16string_view inner) { return AtStream(u"Front1", u"Color1", inner); }

constexpr char16_t kFrontColor[] = u"//Item[@ID='Front1']//Item[@ID='Color1']";

class RequestTest : public SettingsTest {
 protected:
  void SetUp() override { ASSERT_TRUE(InitSettings()); }
  std::u16string FrontColor(std::u16string_view rest) {
    const std::u16string path = kFrontColor + std::u16string(rest);
    return Master(path.c_str());
  }
  std::u16string SupportedText() {
    BStr text = BStr::Attach(settings.GetSupported());
    return text.Str();
  }
};

TEST_F(RequestTest, EnumValuesBecomeCurrentOrFallBackToTheDefault) {
  struct Case {
    std::u16string_view values;
    platform::DWORD result;
    std::u16string_view current;
  };
  const Case cases[] = {
      {u"<Value IsCurrent=\"true\">200</Value>", kSettingsAccepted, u"200"},
      {u"<Value IsCurrent=\"true\">250</Value>", kSettingsValueAdjusted, u"300"},
      {u"<Value>600</Value>", kSettingsValueAdjusted, u"300"},
      {u"<Value IsCurrent=\"true\">150</Value><Value IsCurrent=\"true\">400</Value>", kSettingsValueAdjusted, u"150"},
      {u"<Value>100</Value><Value IsCurrent=\"true\">500</Value>", kSettingsAccepted, u"500"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::u16string request =
        Front(u"<Resolutions><Enum>" + std::u16string(cases[i].values) + u"</Enum></Resolutions>");
    EXPECT_EQ(settings.SetCurrent(request.c_str()), cases[i].result) << "case " << i;
    EXPECT_EQ(FrontColor(u"/Resolutions/Enum/Value[@IsCurrent='true']"), cases[i].current) << "case " << i;
    EXPECT_EQ(MasterCount(u"//Item[@ID='Front1']//Item[@ID='Color1']/Resolutions/Enum/Value[@IsCurrent]"), 1);
  }
}

TEST_F(RequestTest, MalformedRequestsChangeNothing) {
  ASSERT_EQ(settings.SetCurrent(Front(u"<Resolutions><Enum><Value IsCurrent=\"true\">200</Value></Enum>"
                                      u"</Resolutions>").c_str()),
            kSettingsAccepted);
  const std::u16string before = SupportedText();
  BStr current = BStr::Attach(settings.GetCurrent());
  struct Case {
    std::u16string request;
    platform::DWORD result;
  };
  const Case cases[] = {
      {u"<Scanner><Unclosed></Scanner>", kSettingsInvalidXml},
      {u"", kSettingsInvalidXml},
      {Front(u"<Resolutions><Enum/></Resolutions>"), kSettingsInvalidXml},
      {Front(u"<Resolutions><Enum><Value IsCurrent=\"true\">100</Value></Enum></Resolutions>"
             u"<ImageQuality><Blur><Enum/></Blur></ImageQuality>"),
       kSettingsInvalidXml},
      {Front(u"<Format><Alignments><Range/></Alignments></Format>"), kSettingsInvalidXml},
      {Front(u"<ImageQuality><Gamma><EightBit><Red>0x00 0x01</Red></EightBit></Gamma></ImageQuality>"),
       kSettingsInvalidXmlValue},
      {Front(u"<ImageQuality><Matrix><TwelveBitMatrix>0x400 0x000</TwelveBitMatrix></Matrix></ImageQuality>"),
       kSettingsInvalidXmlValue},
      {u"<Scanner><DocumentSources><List><Item Name=\"DocumentSource\" ID=\"Flatbed\" IsSet=\"true\"/></List>"
       u"</DocumentSources></Scanner>",
       kSettingsInvalidXml},
  };
  const int conversions = settings.conversions;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(settings.SetCurrent(cases[i].request.c_str()), cases[i].result) << "case " << i;
    EXPECT_TRUE(SupportedText() == before) << "case " << i;
  }
  EXPECT_EQ(settings.conversions, conversions);
  BStr after = BStr::Attach(settings.GetCurrent());
  EXPECT_TRUE(after.Str() == current.Str());
}

TEST_F(RequestTest, RangeValuesMoveToTheNearestAllowedValue) {
  struct Case {
    std::u16string_view element;
    std::u16string_view value;
    platform::DWORD result;
    std::u16string_view stored;
  };
  const Case cases[] = {
      {u"GammaCorrection", u"4.25", kSettingsValueAdjusted, u"4.0"},
      {u"GammaCorrection", u"1.05", kSettingsValueAdjusted, u"1.0"},
      {u"GammaCorrection", u"0.2", kSettingsValueAdjusted, u"0.5"},
      {u"GammaCorrection", u"2.5", kSettingsAccepted, u"2.5"},
      {u"GammaCorrection", u"1e300", kSettingsValueAdjusted, u"4.0"},
      {u"GammaCorrection", u"-1e300", kSettingsValueAdjusted, u"0.5"},
      {u"GammaCorrection", u"nan", kSettingsValueAdjusted, u"0.5"},
      {u"Brightness", u"300", kSettingsValueAdjusted, u"255"},
      {u"Brightness", u"99999999999999999999999", kSettingsValueAdjusted, u"255"},
      {u"Brightness", u"0", kSettingsValueAdjusted, u"1"},
      {u"Brightness", u"  200xyz", kSettingsAccepted, u"  200xyz"},
      {u"Brightness", u"12.5", kSettingsValueAdjusted, u"12"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::u16string element(cases[i].element);
    const std::u16string request = Front(u"<ImageQuality><" + element + u" DependsOnValue=\"Main\"><Range><Value>" +
                                         std::u16string(cases[i].value) + u"</Value></Range></" + element +
                                         u"></ImageQuality>");
    EXPECT_EQ(settings.SetCurrent(request.c_str()), cases[i].result) << "case " << i;
    const std::u16string path = u"/ImageQuality/" + element + u"[@DependsOnValue='Main']/Range/Value";
    EXPECT_EQ(FrontColor(path), std::u16string(cases[i].stored).substr(cases[i].stored.find_first_not_of(u' ')))
        << "case " << i;
  }
}

TEST_F(RequestTest, FramesStayInsideTheFeedersLimits) {
  struct Case {
    long top, left, width, length;
    platform::DWORD result;
    long storedTop, storedLeft, storedWidth, storedLength;
  };
  const Case cases[] = {
      {0, 0, 8500, 11000, kSettingsAccepted, 0, 0, 8500, 11000},
      {0, 5000, 8000, 11000, kSettingsValueAdjusted, 0, 5000, 7160, 11000},
      {0, 0, 8500, 300000, kSettingsValueAdjusted, 0, 0, 8500, 240000},
      {-5, 0, 8500, 11000, kSettingsValueAdjusted, 0, 0, 8500, 11000},
      {0, 0, 100, 100, kSettingsValueAdjusted, 0, 0, 1970, 2560},
      {1, 0, 8500, 2147483647, kSettingsValueAdjusted, 1, 0, 8500, 239999},
      {0, 2147483647, 2147483647, 11000, kSettingsValueAdjusted, 0, 0, 12160, 11000},
      {2147483647, 0, 8500, 11000, kSettingsValueAdjusted, 0, 0, 8500, 11000},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const std::u16string frame = u"<Frame><Top>" + FormatStringC(u"%ld", c.top) + u"</Top><Left>" +
                                 FormatStringC(u"%ld", c.left) + u"</Left><Width>" + FormatStringC(u"%ld", c.width) +
                                 u"</Width><Length>" + FormatStringC(u"%ld", c.length) + u"</Length></Frame>";
    EXPECT_EQ(settings.SetCurrent(Front(frame).c_str()), c.result) << "case " << i;
    EXPECT_EQ(FrontColor(u"/Frame/Top"), FormatStringC(u"%ld", c.storedTop)) << "case " << i;
    EXPECT_EQ(FrontColor(u"/Frame/Left"), FormatStringC(u"%ld", c.storedLeft)) << "case " << i;
    EXPECT_EQ(FrontColor(u"/Frame/Width"), FormatStringC(u"%ld", c.storedWidth)) << "case " << i;
    EXPECT_EQ(FrontColor(u"/Frame/Length"), FormatStringC(u"%ld", c.storedLength)) << "case " << i;
  }
}

TEST_F(RequestTest, FrameOverScanMarksFollowTheRequest) {
  const std::u16string request = Front(
      u"<Frame><Top OverScan=\"On\">0</Top><Left>0</Left><Width OverScan=\"Bogus\">8500</Width>"
      u"<Length OverScan=\"\">11000</Length></Frame>");
  EXPECT_EQ(settings.SetCurrent(request.c_str()), kSettingsAccepted);
  EXPECT_EQ(FrontColor(u"/Frame/Top/@OverScan"), u"On");
  EXPECT_EQ(FrontColor(u"/Frame/Left/@OverScan"), u"Off");
  EXPECT_EQ(FrontColor(u"/Frame/Width/@OverScan"), u"Auto");
  EXPECT_EQ(FrontColor(u"/Frame/Length/@OverScan"), u"Off");
}

TEST_F(RequestTest, ListsSetTheRequestedItemsOrTheDefaultOne) {
  std::u16string request =
      u"<Scanner><DocumentSources><List><Item Name=\"DocumentSource\" ID=\"ADF\" IsSet=\"true\"><ImageSources><List>"
      u"<Item Name=\"ImageSource\" ID=\"Front1\" IsSet=\"true\"><Streams><List>"
      u"<Item Name=\"Stream\" ID=\"Gray1\" IsSet=\"true\" IsSelected=\"true\"/></List></Streams></Item>"
      u"<Item Name=\"ImageSource\" ID=\"Back1\" IsSet=\"true\"/></List></ImageSources></Item></List>"
      u"</DocumentSources></Scanner>";
  EXPECT_EQ(settings.SetCurrent(request.c_str()), kSettingsAccepted);
  EXPECT_EQ(MasterCount(u"//Item[@ID='Front1']//Item[@Name='Stream'][@IsSet='true']"), 1);
  EXPECT_EQ(MasterCount(u"//Item[@ID='Gray1'][@IsSet='true'][@IsSelected='true']"), 1);
  EXPECT_EQ(MasterCount(u"//Item[@Name='ImageSource'][@IsSet='true']"), 2);

  // No item set: the list's default item is set again, without an adjustment.
  request = u"<Scanner><DocumentSources><List><Item Name=\"DocumentSource\" ID=\"ADF\" IsSet=\"true\"><ImageSources>"
            u"<List><Item Name=\"ImageSource\" ID=\"Front1\" IsSet=\"true\"><Streams><List>"
            u"<Item Name=\"Stream\" ID=\"Gray1\"/></List></Streams></Item>"
            u"<Item Name=\"ImageSource\" ID=\"Back1\" IsSet=\"true\"/></List></ImageSources></Item></List>"
            u"</DocumentSources></Scanner>";
  EXPECT_EQ(settings.SetCurrent(request.c_str()), kSettingsAccepted);
  EXPECT_EQ(Master(u"//Item[@ID='Front1']//Item[@Name='Stream'][@IsSet='true']/@ID"), u"Color1");
}

TEST_F(RequestTest, OffAndErpTimeoutsAreNeverShorterThanTheSleepTimeout) {
  struct Case {
    int sleep, off, erp;
    platform::DWORD result;
    int storedOff, storedErp;
  };
  const Case cases[] = {
      {15, 10, 0, kSettingsValueAdjusted, 15, 0},
      {15, 0, 0, kSettingsAccepted, 0, 0},
      {15, 30, 5, kSettingsValueAdjusted, 30, 15},
      {20, 240, 60, kSettingsAccepted, 240, 60},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const std::u16string request =
        u"<Scanner><HardwareSettings><SleepTimeout><Range><Value>" + FormatStringC(u"%d", c.sleep) +
        u"</Value></Range></SleepTimeout><OffTimeout><Range><Value>" + FormatStringC(u"%d", c.off) +
        u"</Value></Range></OffTimeout><ERPTimeout><Range><Value>" + FormatStringC(u"%d", c.erp) +
        u"</Value></Range></ERPTimeout></HardwareSettings></Scanner>";
    EXPECT_EQ(settings.SetCurrent(request.c_str()), c.result) << "case " << i;
    EXPECT_EQ(Master(u"//OffTimeout/Range/Value"), FormatStringC(u"%d", c.storedOff)) << "case " << i;
    EXPECT_EQ(Master(u"//ERPTimeout/Range/Value"), FormatStringC(u"%d", c.storedErp)) << "case " << i;
    EXPECT_EQ(g_CorvexNVMData.PowerSavingTime, c.sleep) << "case " << i;
    EXPECT_EQ(g_CorvexNVMData.PowerOffTime, c.storedOff) << "case " << i;
    EXPECT_EQ(g_CorvexNVMData.ERPTime, c.storedErp) << "case " << i;
  }
}

TEST_F(RequestTest, TablesAreCheckedAndTaken) {
  std::u16string inverted;
  for (int i = 0; i < 256; ++i) inverted += (i ? u" " : u"") + FormatStringC(u"0x%02X", 255 - i);
  const std::u16string matrix = u"0x200 0x000 0x000 0x000 0x300 0x000 0x000 0x000 0x400";
  const std::u16string request = Front(u"<ImageQuality><Matrix><TwelveBitMatrix>" + matrix +
                                       u"</TwelveBitMatrix></Matrix><Gamma><EightBit><Green>" + inverted +
                                       u"</Green></EightBit></Gamma></ImageQuality>");
  EXPECT_EQ(settings.SetCurrent(request.c_str()), kSettingsAccepted);
  EXPECT_EQ(FrontColor(u"//Gamma/EightBit/Green"), inverted);
  EXPECT_EQ(FrontColor(u"//Matrix/TwelveBitMatrix"), matrix);
  EXPECT_EQ(FrontColor(u"//Gamma/EightBit/Red").substr(0, 9), u"0x00 0x01");
}

// Attribute values of a request are literals of the paths: quotes in an ID address no other node.
TEST_F(RequestTest, QuotesInRequestIdsReachNoOtherNode) {
  const std::u16string sleepBefore = Master(u"//SleepTimeout/Range/Value");
  const char16_t* injections[] = {
      u"ADF\"]/../../../HardwareSettings/SleepTimeout/Range/Value | /x[@y=\"",
      u"ADF']/../../../HardwareSettings/SleepTimeout/Range/Value | /x[@y='",
      u"ADF\"]/../../../HardwareSettings/SleepTimeout/Range/Value | /x[@y='\"",
  };
  for (const char16_t* id : injections) {
    MSXML6StoreBSTR request;
    ASSERT_TRUE(request.ParseXML(u"<Scanner><DocumentSources><List><Item><PrinterEscString>999</PrinterEscString>"
                                 u"</Item></List></DocumentSources></Scanner>"));
    request.SetContext(u"//Item");
    request.SetAttribute(u"ID", id);
    BStr text;
    ASSERT_TRUE(request.GetXML(text));
    EXPECT_EQ(settings.SetCurrent(text.Get()), kSettingsAccepted);
    EXPECT_EQ(Master(u"//SleepTimeout/Range/Value"), sleepBefore);
    EXPECT_EQ(g_CorvexNVMData.PowerSavingTime, 20);
  }
}

TEST_F(RequestTest, TheCurrentSettingsSentBackChangeNothing) {
  BStr current = BStr::Attach(settings.GetCurrent());
  ASSERT_FALSE(current.IsNull());
  const std::u16string before = SupportedText();
  const int currentMarks = MasterCount(u"//*[@IsCurrent='true']");
  const int setMarks = MasterCount(u"//*[@IsSet='true']");
  EXPECT_EQ(settings.SetCurrent(current.Get()), kSettingsAccepted);
  // Marks removed and set again move to the end of their element and tables lose their indentation,
  // so the text is compared by what it holds.
  EXPECT_EQ(CountIn(SupportedText(), u"//*"), CountIn(before, u"//*"));
  EXPECT_EQ(FrontColor(u"/Resolutions/Enum/Value[@IsCurrent='true']"), u"300");
  EXPECT_EQ(FrontColor(u"/Frame/Length"), u"11000");
  EXPECT_EQ(FrontColor(u"/Frame/Width/@OverScan"), u"Auto");
  EXPECT_EQ(Master(u"//OffTimeout/Range/Value"), u"240");
  EXPECT_EQ(MasterCount(u"//*[@IsCurrent='true']"), currentMarks);
  EXPECT_EQ(MasterCount(u"//*[@IsSet='true']"), setMarks);
  EXPECT_EQ(MasterCount(u"//Item[@Name='ImageSource'][@IsSet='true']"), 2);
}

TEST_F(RequestTest, AFailedConversionKeepsTheMergedMasterAndTheOldCurrentSettings) {
  BStr current = BStr::Attach(settings.GetCurrent());
  settings.convertResult = false;
  EXPECT_EQ(settings.SetCurrent(Front(u"<Resolutions><Enum><Value IsCurrent=\"true\">600</Value></Enum>"
                                      u"</Resolutions>").c_str()),
            kSettingsUnexpected);
  EXPECT_EQ(FrontColor(u"/Resolutions/Enum/Value[@IsCurrent='true']"), u"600");
  BStr after = BStr::Attach(settings.GetCurrent());
  EXPECT_TRUE(after.Str() == current.Str());
}

TEST_F(RequestTest, ModuleElementsOfTheMasterNeverReachTheNewMaster) {
  MSXML6StoreBSTR& master = settings.GetSupportedStore();
  master.SeekRootNode();
  ASSERT_TRUE(master.SetContext(u"//HardwareSettings"));
  ASSERT_TRUE(master.CreateNode(u"Plugin"));
  master.SetAttribute(u"ModuleID", u"m1");
  ASSERT_TRUE(master.CreateNode(u"Inner"));
  master.SetAttribute(u"ModuleID", u"m2");
  EXPECT_EQ(settings.SetCurrent(u"<Scanner/>"), kSettingsAccepted);
  EXPECT_EQ(MasterCount(u"//*[@ModuleID]"), 0);
  EXPECT_EQ(MasterCount(u"//HardwareSettings"), 1);
}

// A request beyond the size or per-element attribute bound is refused before it is parsed, as a
// malformed one, and the next request goes through; markup the parser never sees as attributes
// counts for nothing, and the whole description sent back stays within both bounds.
TEST_F(RequestTest, RequestsBeyondTheBoundsAreRefusedBeforeTheyAreParsed) {
  auto attributes = [](std::size_t count, std::u16string_view prefix = u" a") {
    std::u16string out;
    for (std::size_t i = 0; i < count; ++i) {
      const std::string n = std::to_string(i);
      out += std::u16string(prefix) + std::u16string(n.begin(), n.end()) + u"=\"1\"";
    }
    return out;
  };
  const std::u16string resolution =
      Front(u"<Resolutions><Enum><Value IsCurrent=\"true\">200</Value></Enum></Resolutions>");
  struct Case {
    const char* name;
    std::u16string request;
    bool refused;
  };
  const Case cases[] = {
      {"a million-character request", resolution + u"<!--" + std::u16string(1 << 20, u'x') + u"-->", true},
      {"one character past the size bound",
       u"<Scanner/>" + std::u16string(kMaxSettingsRequestChars - 10 + 1, u' '), true},
      {"at the size bound", u"<Scanner/>" + std::u16string(kMaxSettingsRequestChars - 10, u' '), false},
      {"100 000 attributes on one element", u"<Scanner" + attributes(100000) + u"/>", true},
      {"one attribute past the bound", u"<Scanner" + attributes(kMaxSettingsRequestAttributes + 1) + u"/>", true},
      {"one attribute past the bound deep in the request",
       Front(u"<Resolutions" + attributes(kMaxSettingsRequestAttributes + 1) + u"/>"), true},
      {"namespace declarations past the bound",
       u"<Scanner" + attributes(kMaxSettingsRequestAttributes + 1, u" xmlns:n") + u"/>", true},
      {"attributes at the bound", u"<Scanner" + attributes(kMaxSettingsRequestAttributes) + u"/>", false},
      {"'=' in values", u"<Scanner a=\"" + std::u16string(200, u'=') + u"\" b='\"=\"'/>", false},
      {"'=' in comments", u"<Scanner><!--" + std::u16string(200, u'=') + u"--></Scanner>", false},
      {"'=' in CDATA", u"<Scanner><![CDATA[" + std::u16string(200, u'=') + u"]]></Scanner>", false},
      {"'=' in instructions", u"<?pi " + std::u16string(200, u'=') + u"?><Scanner/>", false},
      {"the whole description", SupportedText(), false},
  };
  for (const Case& c : cases) {
    const std::u16string master = SupportedText();
    const platform::DWORD result = settings.SetCurrent(c.request.c_str());
    if (c.refused) {
      EXPECT_EQ(result, kSettingsInvalidXml) << c.name;
      EXPECT_TRUE(SupportedText() == master) << c.name;
    } else {
      EXPECT_NE(result, kSettingsInvalidXml) << c.name;
    }
    EXPECT_EQ(settings.SetCurrent(resolution.c_str()), kSettingsAccepted) << "after " << c.name;
  }
}

}  // namespace
