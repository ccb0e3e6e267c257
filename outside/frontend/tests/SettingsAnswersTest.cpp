// What the front end reads from the scanner's settings documents: the resolutions a stream offers
// and the settings that came out other than asked, in the document's own spellings (either quote
// style, blanks around "=", a Range's one value).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SettingsAnswers.h"

namespace frontend {
namespace {

// Puts `resolutions` in as ready-made Value elements. The JPEGTransfer list before it holds Value
// elements too, one marked current, so a reader that took values from the whole item would also
// pick up "Off" and "On".
std::u16string Stream(const char16_t* id, const char16_t* resolutions, const std::u16string& tone = u"") {
  return u"<Item Name=\"Stream\" ID=\"" + std::u16string(id) + u"\"><Format><JPEGTransfer><Enum><Value>Off</Value>"
         u"<Value IsCurrent=\"true\">On</Value></Enum></JPEGTransfer></Format><Resolutions><Enum>" +
         resolutions + u"</Enum></Resolutions><ImageQuality>" + tone + u"</ImageQuality></Item>";
}

TEST(SettingsAnswersTest, TheOfferedResolutionsAreTheChosenStreamsOwn) {
  const std::u16string doc =
      u"<Scanner><Item ID=\"Front1\"><Streams><List>" +
      Stream(u"Color1", u"<Value>100</Value><Value IsCurrent = 'true' IsDefault=\"true\">300</Value>") +
      Stream(u"Gray1", u"<Value>150</Value><Value>600</Value>") + u"</List></Streams></Item></Scanner>";
  EXPECT_EQ(OfferedResolutions(doc, ColourMode::kColour), (std::vector<std::string>{"100", "300"}));
  EXPECT_EQ(OfferedResolutions(doc, ColourMode::kGray), (std::vector<std::string>{"150", "600"}));
  // The document has no stream for this mode, so the list is empty rather than borrowed from
  // another stream.
  EXPECT_EQ(OfferedResolutions(doc, ColourMode::kBlackAndWhite), std::vector<std::string>{});
  // Text that does not parse gives an empty list as well.
  EXPECT_EQ(OfferedResolutions(u"<Scanner><broken", ColourMode::kColour), std::vector<std::string>{});
}

TEST(SettingsAnswersTest, EachSettingThatCameOutOtherwiseIsNamedWithWhatItBecame) {
  // The Red entry comes first with 2.0, yet the expected line below says 0.5: the Main entry is
  // the one compared.
  const std::u16string gamma =
      u"<GammaCorrection DependsOnValue=\"Red\"><Range><Value>2.0</Value></Range></GammaCorrection>"
      u"<GammaCorrection DependsOnValue=\"Main\"><Range><Value Minimum=\"0.5\">0.5</Value></Range></GammaCorrection>";
  // 300 is current and 250 merely offered, so asking for 250 must be reported although the stream
  // lists it.
  const std::u16string current =
      u"<Scanner><Item ID=\"Front1\"><AutoCrop><Enum><Value IsCurrent='true'>On</Value></Enum></AutoCrop>"
      u"<Rotations><Enum><Value IsCurrent=\"true\">0</Value></Enum></Rotations><Streams><List>" +
      Stream(u"Color1", u"<Value IsCurrent=\"true\">300</Value><Value>250</Value>", gamma) +
      u"</List></Streams></Item></Scanner>";
  struct Case {
    const char* name;
    ScanSettings asked;
    std::vector<std::string> lines;
  };
  // Only the resolution is set; the defaults of the other settings must give no line against this
  // document.
  ScanSettings same;
  same.dpi = 300;
  ScanSettings other = same;
  other.dpi = 250;
  other.gamma = u"0.55";
  // A fixed paper size asks for automatic cropping Off, while the document has it On.
  other.paper = PaperSize::kA4;
  ScanSettings equalNumber = same;
  // Gamma is compared as a number: "0.50" against "0.5" is no change.
  equalNumber.gamma = u"0.50";
  const Case cases[] = {
      {"AsAsked", same, {}},
      {"SameNumberWrittenOtherwise", equalNumber, {}},
      {"Changed", other,
       {"resolution 250 dpi became 300 dpi", "automatic size (crop) Off became On", "gamma 0.55 became 0.5"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Whole lists are compared, so an extra line or another order fails too.
    EXPECT_EQ(Adjustments(c.asked, current), c.lines);
  }
}

}  // namespace
}  // namespace frontend
