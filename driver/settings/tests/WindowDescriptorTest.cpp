/*
 * Checks how a current-settings document becomes the engine's window record, with its margins,
 * tone tables and colour matrix. A test sets the driver's description and the inquiry first, since
 * Init builds the master from them, then passes an edited copy of the current settings to
 * ConvertXmlToSettings and reads the result back through Window, Byte and the record set. A
 * refused conversion leaves the previous window in place, so a result may be read only after a
 * successful one. Black-and-white streams get extra attention, because some are scanned as gray
 * and converted per side afterwards.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "WindowDescriptorComputation.h"
#include "WindowSettingsFixture.h"

namespace window_test {
namespace {

namespace off = window_offset;

// Reads the window straight after Init, with no conversion call, so it covers the settings the
// master starts with. Other tests in this file compare their edits against these values.
TEST_F(WindowSettingsTest, ShippedDefaultsGiveTheFeederDuplexColourJpegWindow) {
  ASSERT_TRUE(Init());
  ASSERT_FALSE(settings.HasSecondRecordSet());
  ASSERT_FALSE(settings.HasThirdRecordSet());
  EXPECT_EQ(settings.GetImageSourceID(), u"ADF");

  const WindowDescription w = Window();
  EXPECT_EQ(w.VendorSP, 0xFF);
  EXPECT_EQ(w.VSPLength, 29);
  // The unary plus makes a plain number of the field, so the macro compares and prints a value
  // instead of binding a reference to a member of the record.
  EXPECT_EQ(+w.XRes, 300);
  EXPECT_EQ(+w.YRes, 300);
  EXPECT_EQ(w.SetCapEx1, 0x90);  // continuous, both sides
  EXPECT_EQ(w.PagesPerJob, 0);
  EXPECT_EQ(w.MFDenable, 0x08);  // "StopAndContinue" with detection off
  EXPECT_EQ(w.MFDlevel, 0);      // no sensitivity: 1
  EXPECT_EQ(Byte(off::kCropDeskew), 3);
  EXPECT_EQ(w.CompressType, 2);
  EXPECT_EQ(w.CompressArg, 2);
  // The default ratio is 80, which is 30 above the middle. The upper half of the scale runs from
  // 50 to 87, a span of 37, so 37 * 30 / 50 is 22 in whole numbers and the result is 72.
  EXPECT_EQ(Byte(off::kJpegQuality), 72);  // 50 + 37 * 30 / 50
  EXPECT_EQ(w.ImageComp, 5);
  EXPECT_EQ(w.BitsPerChannel, 8);
  EXPECT_EQ(+w.HalftoneNum, 127);
  EXPECT_EQ(w.RIF, 3);
  EXPECT_EQ(w.Threshold, 128);
  EXPECT_EQ(w.ADF, 0xE0);
  EXPECT_EQ(+w.RExposure, 100);
  EXPECT_EQ(w.Highlight, 255);
  EXPECT_EQ(w.Shadow, 0);
  EXPECT_EQ(w.Reserved2[0], 0);  // length detection on

  // Overscan both ways: the frame is centred, widened by the extension, then capped by the
  // overscan maximum width (12160 thousandths); the length grows by both margins.
  EXPECT_EQ(+w.XStart, 0u);
  EXPECT_EQ(+w.YStart, 0u);
  // Window sizes are in 1/1200 inch: 12160 thousandths x 1200 / 1000 = 14592.
  EXPECT_EQ(+w.Width, 14592u);
  EXPECT_EQ(settings.GetRecordSet(0).TopMargin, 200);
  EXPECT_EQ(settings.GetRecordSet(0).BottomMargin, 200);
  EXPECT_EQ(Le32(settings.GetWindowDescription(), off::kExpectedLines), 0u);
  // 11666 thousandths at 300 dpi on two sides, rounded up to 2 x 8 lines.
  EXPECT_EQ(corvex::WindowLineCount(w), 7008u);
  // 12.160 inches at 300 dpi is 3648 pixels, with three bytes for each colour pixel.
  EXPECT_EQ(corvex::WindowBytesPerLine(w), 3648u * 3);
  // Length is per side while the line count covers both. 7008 lines are 3504 a side, or 14016
  // units of 1/1200 inch, so the rounding of the lines carries over into the length.
  EXPECT_EQ(+w.Length, 7008u * 1200 / 300 / 2);

  // The identity tables pass the tone curve unchanged up to the white level 235.
  platform::BYTE *red, *green, *blue;
  platform::WORD size = 0;
  settings.GetGammaTable(&red, &green, &blue, &size);
  EXPECT_EQ(size, 256);
  for (int i = 0; i < 256; ++i) {
    // Inputs from 236 up are all driven to 255. ASSERT ends the test at the first wrong entry,
    // where EXPECT could report up to 256 failures.
    ASSERT_EQ(red[i], i <= 235 ? i : 255) << i;
    ASSERT_EQ(blue[i], red[i]);
  }
  // Entries are two bytes, low byte first, so 00 04 is 0x0400, the 0x400 of the description's
  // matrix. Bytes 8 and 9 hold entry 4, the middle of the 3x3 diagonal.
  const ColorMatrix matrix = settings.GetMartix();
  EXPECT_EQ(matrix.bytes[0], 0x00);
  EXPECT_EQ(matrix.bytes[1], 0x04);
  EXPECT_EQ(matrix.bytes[8], 0x00);
  EXPECT_EQ(matrix.bytes[9], 0x04);
}

// The edits member does not own its elements. Their array lives as long as the table that the case
// is written in, so a case copied out of the table must not outlive it.
struct ByteCase {
  const char* name;
  std::initializer_list<Edit> edits;
  std::size_t offset;
  int expected;
};

TEST_F(WindowSettingsTest, ImageSourceAndStreamOptionBytes) {
  ASSERT_TRUE(Init());
  const std::u16string discard = kFront + u"/DiscardBlankPages/Enum/Value";
  // A percentage scaled to 255: 20 gives 20 x 255 / 100 = 51. A threshold of 0 gives 1 and not 0,
  // because 0 in this byte is what the window holds when blank pages are kept.
  const std::u16string threshold = kFront + u"/BlankPageThreshold/Range/Value";
  const std::u16string filter = kColor1 + u"//ImageFilters/Enum/Value";
  // The expected bytes fit mask x 17 with a mask of 0 raised to 1: 0 gives 17, 2 gives 34 and 15
  // gives 255. A switched-on filter therefore differs from the 0 of one that is off.
  const std::u16string mask = kColor1 + u"//FilterMask/Range/Value";
  // The quality runs in two parts that meet at 50: ratio 0 gives 24, 50 gives 50 and 100 gives 87.
  const std::u16string ratio = kColor1 + u"//CompressionRatio/Range/Value";
  // Where an edit has a third member, it names the attribute to change instead of the element's
  // text, as for OverScan. The kCropDeskew byte is a sum, 1 for cropping and 2 for straightening;
  // at 400 dpi, above MaxDPI, both are dropped although the settings still ask for them. Rotation
  // counts quarter turns, so 270 is 3. Turning length detection off is combined with switching off
  // overscan, cropping and straightening.
  const ByteCase cases[] = {
      {"blank pages kept", {}, off::kBlankPageThreshold, 0},
      {"threshold 20", {{discard, u"On"}, {threshold, u"20"}}, off::kBlankPageThreshold, 51},
      {"threshold 0", {{discard, u"On"}, {threshold, u"0"}}, off::kBlankPageThreshold, 1},
      {"threshold 100", {{discard, u"On"}, {threshold, u"100"}}, off::kBlankPageThreshold, 255},
      {"sharpen mask 0", {{filter, u"Sharpen"}, {mask, u"0"}}, off::kSharpenFilter, 17},
      {"sharpen mask 15", {{filter, u"Sharpen"}, {mask, u"15"}}, off::kSharpenFilter, 255},
      {"blur mask 2", {{filter, u"Blur"}, {mask, u"2"}}, off::kBlurFilter, 34},
      {"blur mask 2 leaves sharpen", {{filter, u"Blur"}, {mask, u"2"}}, off::kSharpenFilter, 0},
      {"ratio 0", {{ratio, u"0"}}, off::kJpegQuality, 24},
      {"ratio 50", {{ratio, u"50"}}, off::kJpegQuality, 50},
      {"ratio 100", {{ratio, u"100"}}, off::kJpegQuality, 87},
      {"rotation 270", {{kFront + u"/Rotations/Enum/Value", u"270"}}, off::kRotation, 3},
      {"rotation auto", {{kFront + u"/Rotations/Enum/Value", u"Auto"}}, off::kAutoRotation, 1},
      {"text enhanced", {{kColor1 + u"//TextEnhanced/Enum/Value", u"On"}}, off::kTextEnhancement, 1},
      {"blur on", {{kColor1 + u"//Blur/Enum/Value", u"On"}}, off::kBlur, 1},
      {"crop only", {{kFront + u"/Straighten/Enum/Value", u"Off"}}, off::kCropDeskew, 1},
      {"deskew only", {{kFront + u"/AutoCrop/Enum/Value", u"Off"}}, off::kCropDeskew, 2},
      {"above MaxDPI", {{kColor1 + u"//Resolutions/Enum/Value", u"400"}}, off::kCropDeskew, 0},
      {"subsampling 1", {{kColor1 + u"//CompressionSubSamping/Enum/Value", u"1"}}, 33, 3},
      {"subsampling 4", {{kColor1 + u"//CompressionSubSamping/Enum/Value", u"4"}}, 33, 1},
      {"single sheet", {{u"//OperatingModes/Enum/Value", u"Single"}}, 62, 1},
      {"double feed on", {{u"//Item[@ID='Ultrasonic']/IsEnabled/Enum/Value", u"On"}}, 63, 0x18},
      {"double feed action None", {{u"//Item[@ID='Ultrasonic']/Action/Enum/Value", u"None"}}, 57, 0xD0},
      {"no length detection", {{u"//LengthDetection/Enum/Value", u"Off"},
                               {kColor1 + u"/Frame/*", u"Off", u"OverScan"},
                               {kFront + u"/AutoCrop/Enum/Value", u"Off"},
                               {kFront + u"/Straighten/Enum/Value", u"Off"}}, 32, 3},
      {"uncompressed without length detection", {{u"//LengthDetection/Enum/Value", u"Off"},
                                                 {kColor1 + u"/Frame/*", u"Off", u"OverScan"},
                                                 {kColor1 + u"//JPEGTransfer/Enum/Value", u"Off"},
                                                 {kFront + u"/AutoCrop/Enum/Value", u"Off"},
                                                 {kFront + u"/Straighten/Enum/Value", u"Off"}},
       off::kLengthDetectionOff, 1},
  };
  for (const auto& c : cases) {
    // Edits do not add up from case to case. "deskew only" expects 2, which holds only because
    // Straighten, turned off by the case before it, is on again.
    ASSERT_TRUE(settings.ConvertXmlToSettings(Edited(c.edits).c_str())) << c.name;
    EXPECT_EQ(Byte(c.offset), c.expected) << c.name;
  }
}

TEST_F(WindowSettingsTest, WidthAboveTheEngineMaximumWithoutOverscan) {
  ASSERT_TRUE(Init());
  // Overscan, cropping and straightening are all switched off, so the frame's own size reaches the
  // window without extensions or margins.
  ASSERT_TRUE(settings.ConvertXmlToSettings(Edited({{kColor1 + u"/Frame/*", u"Off", u"OverScan"},
                                                    {kFront + u"/AutoCrop/Enum/Value", u"Off"},
                                                    {kFront + u"/Straighten/Enum/Value", u"Off"},
                                                    {kColor1 + u"/Frame/Width", u"12000"}})
                                                .c_str()));
  const WindowDescription w = Window();
  EXPECT_EQ(+w.XStart, 0u);
  // 12000 mils would be 14400 units. The feeder takes 2592 pixels at 300 dpi, and each is 4 units
  // of 1/1200 inch, so the width stops at 10368 and there is no room left to centre it.
  EXPECT_EQ(+w.Width, 2592u * 4);  // the feeder's maximum, not the overscan maximum
  EXPECT_EQ(settings.GetRecordSet(0).TopMargin, 0);
  // Without the automatic size the expected line count is filled in: 11 inches at 300 dpi is 3300
  // lines. In the default window, which uses overscan, this field is 0.
  EXPECT_EQ(Le32(settings.GetWindowDescription(), off::kExpectedLines), 11000u * 300 / 1000);

  // A narrower frame is centred in the feeder.
  ASSERT_TRUE(settings.ConvertXmlToSettings(Edited({{kColor1 + u"/Frame/*", u"Off", u"OverScan"},
                                                    {kFront + u"/AutoCrop/Enum/Value", u"Off"},
                                                    {kFront + u"/Straighten/Enum/Value", u"Off"},
                                                    {kColor1 + u"/Frame/Width", u"4000"}})
                                                .c_str()));
  // 4000 mils are 4800 units, so (10368 - 4800) / 2 = 2784 units remain on each side.
  EXPECT_EQ(+Window().XStart, (2592u * 4 - 4800) / 2);
  EXPECT_EQ(+Window().Width, 4800u);
}

TEST_F(WindowSettingsTest, PerChannelToneParametersShapeEachTable) {
  ASSERT_TRUE(Init());
  // Main applies to all three channels and is multiplied by the channel's own gamma, so green ends
  // at 2.0 x 0.5 = 1. The white level goes to 255 so that the default of 235 does not flatten the
  // upper end of the tables.
  ASSERT_TRUE(settings.ConvertXmlToSettings(
      Edited({{kColor1 + u"//Brightness[@DependsOnValue='Red']/Range/Value", u"192"},
              {kColor1 + u"//Contrast[@DependsOnValue='Blue']/Range/Value", u"192"},
              {kColor1 + u"//GammaCorrection[@DependsOnValue='Main']/Range/Value", u"2.0"},
              {kColor1 + u"//GammaCorrection[@DependsOnValue='Green']/Range/Value", u"0.5"},
              {kColor1 + u"//WhiteLevel/Range/Value", u"255"},
              {kColor1 + u"//BlackLevel/Range/Value", u"10"}})
          .c_str()));
  platform::BYTE *red, *green, *blue;
  platform::WORD size = 0;
  settings.GetGammaTable(&red, &green, &blue, &size);
  // Red: brightness 192 with gamma 2.0; green: gamma 2.0 x 0.5; blue: contrast 192 with gamma 2.0.
  EXPECT_EQ(red[0], 180);  // 127 at gamma 1, then the square root
  // With gamma 1 and neutral brightness and contrast, green passes its input through, which makes
  // it the channel on which the black level of 10 can be seen alone.
  EXPECT_EQ(green[64], 64);
  EXPECT_EQ(green[5], 0);  // below the black level
  // Extra contrast leaves the middle value 128 where it is, so only the gamma moves it: 255 x
  // sqrt(128 / 255) is about 181.
  EXPECT_EQ(blue[128], 181);
  // Entry 300 lies beyond the 256 entries in use. It equals red[0], the result for a source value
  // of 0.
  EXPECT_EQ(red[300], 180);  // the unused upper half of the area runs through the curve too
}

TEST_F(WindowSettingsTest, BlackAndWhiteScansAsGrayJpegAndCapsOverscannedLines) {
  // The front Mono stream current, at 600 dpi and 61 inches long.
  driver.description = FrontMonoDescription();
  // Init must follow the change of description, because it is what reads it.
  ASSERT_TRUE(Init());
  ASSERT_TRUE(settings.ConvertXmlToSettings(Edited({{u"//Item[@ID='Mono1']//Resolutions/Enum/Value", u"600"},
                                                    {u"//Item[@ID='Mono1']/Frame/Length", u"61000"},
                                                    {u"//Item[@ID='Color2']//Resolutions/Enum/Value", u"600"}})
                                                .c_str()));
  const WindowDescription w = Window();
  EXPECT_EQ(w.ImageComp, 2);
  EXPECT_EQ(w.BitsPerChannel, 8);
  EXPECT_EQ(w.CompressArg, 4);
  EXPECT_EQ(w.CompressType, 2);
  // The top of the quality scale, the value a ratio of 100 gives for a colour stream.
  EXPECT_EQ(Byte(off::kJpegQuality), 87);
  EXPECT_EQ(w.Reserved2[0], 0);
  // Gray bytes per line: (Width x 10 / 12) x 600 / 1000, rounded up to the gray pixel bound.
  EXPECT_EQ(corvex::WindowBytesPerLine(w), (w.Width * 10 / 12 * 600 / 1000 + 7) / 8 * 8);
  // The margins shrink from the usual 200 to 20 lines once the length is cut, and the long-frame
  // test below uses this to recognise a cut.
  EXPECT_EQ(settings.GetRecordSet(0).TopMargin, 20);
  EXPECT_EQ(settings.GetRecordSet(0).BottomMargin, 20);
  // 61 inches would need 73200 lines for both sides; the limit of 59 inches leaves 59 x 600 x 2 =
  // 70800.
  EXPECT_EQ(corvex::WindowLineCount(w), 59u * 600 * 2);
  // Per side that is 59 inches x 1200 = 70800 units. It equals the line count because 600 dpi on
  // two sides happens to give 1200 lines an inch.
  EXPECT_EQ(+w.Length, 59u * 600 * 2 * 1200 / 600 / 2);

  // The gray window carries the threshold in the side's metadata settings.
  MSXML6StoreBSTR result;
  ASSERT_TRUE(result.Initialize());
  ASSERT_TRUE(result.ParseXML(u"<Result/>"));
  // The call adds its output below the node the store stands on, so the store has to be on Result
  // for the threshold to appear at /Result/ConvertToBWThreshold.
  result.SeekRootNode();
  // Attach takes over the returned string, so the BStr releases it.
  platform::BStr forSide = platform::BStr::Attach(settings.GetCurrentForSource(u"ADF", u"Front", result));
  // The side's settings name the gray stream that was really scanned: Gray1 becomes the set
  // stream, and Mono1 stays in the document marked 'false'. The threshold in the output tells the
  // receiver where to split gray into black and white.
  EXPECT_EQ(settings_test::CountIn(forSide.Str(), u"//Item[@ID='Gray1'][@IsSet='true']"), 1);
  EXPECT_EQ(settings_test::CountIn(forSide.Str(), u"//Item[@ID='Mono1'][@IsSet='true']"), 0);
  EXPECT_EQ(settings_test::CountIn(forSide.Str(), u"//Item[@ID='Mono1'][@IsSet='false']"), 1);
  // -1 is the fallback for a missing node, so 128 shows that the element was written, and the -1
  // expected for the back side shows that it was not.
  EXPECT_EQ(result.GetInt(u"/Result/ConvertToBWThreshold", -1), 128);

  // The back side's colour stream gives the current settings unchanged, and nothing in the output.
  MSXML6StoreBSTR other;
  ASSERT_TRUE(other.Initialize());
  ASSERT_TRUE(other.ParseXML(u"<Result/>"));
  other.SeekRootNode();
  platform::BStr back = platform::BStr::Attach(settings.GetCurrentForSource(u"ADF", u"Back", other));
  EXPECT_EQ(back.Str(), Current());
  EXPECT_EQ(other.GetInt(u"/Result/ConvertToBWThreshold", -1), -1);
}

// The longest side the engine takes changes its rule at 300 dpi: 240 inches below it, 65400 lines at
// it, 59 inches above it. A longer frame is cut to that many lines per side, with 20-line margins.
TEST_F(WindowSettingsTest, LongFramesAreCutToTheLinesOfTheirResolution) {
  // A frame exactly at the limit is not cut: 218000 mils at 300 dpi is 65400 lines, while 218100
  // would be 65430 and is. The other limits follow from the inches: 240 x 200 = 48000 and 59 x 400
  // = 23600.
  struct Case {
    const char* resolution;
    const char* length;  // mils
    unsigned linesPerSide;
    bool cut;
  } const cases[] = {
      {"300", "218000", 65400, false}, {"400", "59000", 23600, false}, {"300", "218100", 65400, true},
      {"400", "59100", 23600, true},   {"200", "250000", 48000, true}, {"300", "250000", 65400, true},
      {"400", "250000", 23600, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.resolution) + " dpi, " + c.length + " mils");
    driver.description = FrontMonoDescription();
    ASSERT_TRUE(Init());
    // Widens the characters one by one, which is enough because the strings hold digits only.
    const std::u16string res(c.resolution, c.resolution + std::strlen(c.resolution));
    const std::u16string len(c.length, c.length + std::strlen(c.length));
    ASSERT_TRUE(settings.ConvertXmlToSettings(Edited({{u"//Item[@ID='Mono1']//Resolutions/Enum/Value", res},
                                                      {u"//Item[@ID='Mono1']/Frame/Length", len},
                                                      {u"//Item[@ID='Color2']//Resolutions/Enum/Value", res}})
                                                  .c_str()));
    const WindowDescription w = Window();
    // The line count alone cannot tell the two outcomes apart at the limit, where cut and uncut
    // frames both give 2 x 65400 lines. For a cut frame the margin of 20 is therefore checked as
    // well.
    if (c.cut) {
      EXPECT_EQ(corvex::WindowLineCount(w), 2u * c.linesPerSide);
      EXPECT_EQ(settings.GetRecordSet(0).TopMargin, 20);
    } else {
      // As long as the frame: the count its length gives at the resolution.
      EXPECT_EQ(corvex::WindowLineCount(w), 2ull * std::stoul(c.length) * std::stoul(c.resolution) / 1000);
    }
  }
}

TEST_F(WindowSettingsTest, ABlackAndWhiteStreamSetInTheMasterInPlaceIsSeenByTheNextSide) {
  // The front colour stream: the side's settings are the current settings, known to need no gray
  // stream for as long as the master stays as it is.
  ASSERT_TRUE(Init());
  // Uses a new output store for each call, so a threshold left by an earlier call cannot be
  // mistaken for a new one. The checks inside are EXPECT because ASSERT returns without a value
  // and does not compile in a lambda that returns one.
  auto forFront = [&](platform::LONG& threshold) {
    MSXML6StoreBSTR result;
    EXPECT_TRUE(result.ParseXML(u"<Result/>"));
    result.SeekRootNode();
    platform::BStr side = platform::BStr::Attach(settings.GetCurrentForSource(u"ADF", u"Front", result));
    threshold = result.GetInt(u"/Result/ConvertToBWThreshold", -1);
    return side.Str();
  };
  platform::LONG threshold = 0;
  // Asked twice on an unchanged master, so the second answer may come from what the first one
  // established. Both must be the current settings with no threshold written.
  EXPECT_EQ(forFront(threshold), Current());
  EXPECT_EQ(threshold, -1);
  EXPECT_EQ(forFront(threshold), Current());

  // The front Mono stream set in the master itself, between two blocks.
  MSXML6StoreBSTR& master = settings.GetSupportedStore();
  master.SeekRootNode();
  ASSERT_TRUE(master.SetContext(u"//Item[@ID='Front1']//Item[@ID='Mono1']"));
  ASSERT_TRUE(master.SetAttribute(u"IsSet", u"true"));
  const std::u16string side = forFront(threshold);
  EXPECT_EQ(threshold, 128);
  EXPECT_EQ(settings_test::CountIn(side, u"//Item[@ID='Gray1'][@IsSet='true']"), 1);
  EXPECT_EQ(settings_test::CountIn(side, u"//Item[@ID='Mono1'][@IsSet='false']"), 1);
}

TEST_F(WindowSettingsTest, BitDepthReductions) {
  driver.description = FrontMonoDescription();
  ASSERT_TRUE(Init());
  const std::u16string reduction = u"//Item[@ID='Mono1']//BitDepthReductions/Enum/Value";
  // Threshold is scanned as gray, composition 2, and split later. The other accepted methods give
  // a 1-bit window, composition 1, and the halftone number tells them apart: 0, 1 and 2. Dither is
  // a value the conversion refuses.
  struct Case {
    const char16_t* value;
    bool ok;
    int comp;
    int halftone;
  } const cases[] = {
      {u"Threshold", true, 2, 0}, {u"ErrorDiffusion", true, 1, 0}, {u"Halftone", true, 1, 1},
      {u"Bayer", true, 1, 2},     {u"Dither", false, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(settings.ConvertXmlToSettings(Edited({{reduction, c.value}}).c_str()), c.ok) << platform::ToUtf8(c.value);
    if (!c.ok) {
      EXPECT_TRUE(log.HasError(u"ConvertXmlToSettings failed because of unsupported Bitdepth reduction"));
      // A refused conversion keeps the earlier records, so the window still describes the Bayer
      // case and says nothing about this one.
      continue;
    }
    EXPECT_EQ(Window().ImageComp, c.comp) << platform::ToUtf8(c.value);  // composition 0 becomes gray JPEG
    EXPECT_EQ(+Window().HalftoneNum, c.halftone) << platform::ToUtf8(c.value);
  }
}

// A 1-bit window's pixels are rounded up to the engine's line-art bound, and its bytes per line are
// the pixels in whole bytes: a last byte that holds fewer than 8 pixels still counts.
TEST_F(WindowSettingsTest, OneBitLinesHoldEveryPixelInWholeBytes) {
  // For 4021 mils: 5021 mils with the added inch is 1506 pixels at 300 dpi, or 188.25 bytes, which
  // needs 189. A bound of 4 makes it 1508 pixels and still 189 bytes. With a bound of 32, 1510
  // pixels become 1536, exactly 192 bytes. A bound of 0 means no rounding of the pixels.
  struct Case {
    int bound;              // the engine's line-art pixel bound
    const char16_t* width;  // mils; the automatic size adds half an inch each side
    unsigned bytes;         // at 300 dpi
  } const cases[] = {
      {1, u"4001", 188},   // 1500 pixels
      {1, u"4005", 188},   // 1501
      {1, u"4015", 188},   // 1504
      {1, u"4021", 189},   // 1506
      {0, u"4021", 189},   // no bound
      {1, u"4034", 189},   // 1510
      {4, u"4005", 188},   // 1501 up to 1504
      {4, u"4021", 189},   // 1506 up to 1508
      {32, u"4034", 192},  // 1510 up to 1536
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("bound " + std::to_string(c.bound) + ", " + platform::ToUtf8(c.width) + " mils");
    // The bound has to be in the inquiry before Init, which takes the device records over.
    inquiry.LineartPixelBound = static_cast<platform::WORD>(c.bound);
    driver.description = FrontMonoDescription();
    ASSERT_TRUE(Init());
    // ErrorDiffusion is used because it keeps the window at 1 bit; Threshold would turn it into a
    // gray window.
    ASSERT_TRUE(settings.ConvertXmlToSettings(
        Edited({{u"//Item[@ID='Mono1']//BitDepthReductions/Enum/Value", u"ErrorDiffusion"},
                {u"//Item[@ID='Mono1']//Resolutions/Enum/Value", u"300"},
                {u"//Item[@ID='Mono1']/Frame/Width", c.width}})
            .c_str()));
    const WindowDescription w = Window();
    // A gray window counts a byte for each pixel, so the byte counts below make sense for
    // composition 1 only.
    ASSERT_EQ(w.ImageComp, 1);
    EXPECT_EQ(corvex::WindowBytesPerLine(w), c.bytes);
  }
}

TEST_F(WindowSettingsTest, MissingCurrentValuesEndTheConversionAndKeepTheRecords) {
  ASSERT_TRUE(Init());
  // A copy taken before the first failure. Each case is compared with it, so a single field
  // written before a failing lookup would show, even for elements such as CompressionRatio that
  // the conversion looks for late.
  const WindowDescription before = Window();
  struct Case {
    std::u16string path;
    const char16_t* text;
  } const cases[] = {
      {u"//OperatingModes", u"ConvertXmlToSettings cannot find current Operation mode for main source"},
      {u"//Item[@ID='Ultrasonic']/Action", u"ConvertXmlToSettings cannot find DFD action mode"},
      {kColor1 + u"//Resolutions", u"ConvertXmlToSettings cannot find current resolution"},
      {kColor1 + u"/Frame", u"ConvertXmlToSettings cannot find Frame"},
      {kColor1 + u"/Frame/Width", u"ConvertXmlToSettings cannot find Frame.Width"},
      {kColor1 + u"//Gamma/EightBit/Green", u"ConvertXmlToSettings cannot find green gamma table"},
      {kColor1 + u"//Matrix", u"ConvertXmlToSettings failed to find 3x3 matrix"},
      {kColor1 + u"//Invert", u"ConvertXmlToSettings failed to find current Invert value"},
      {kColor1 + u"//Contrast[@DependsOnValue='Blue']", u"ConvertXmlToSettings failed to find current Contrast value"},
      {kColor1 + u"//Exposure/Green", u"ConvertXmlToSettings failed to find current Exposure Green value"},
      {kColor1 + u"//Filters", u"ConvertXmlToSettings failed to find current Filter value"},
      {kColor1 + u"//CompressionRatio", u"ConvertXmlToSettings failed to find current CompressionRatio value"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(settings.ConvertXmlToSettings(Without(c.path).c_str())) << platform::ToUtf8(c.path);
    // HasError searches for part of a text in all the records kept so far, and nothing clears them
    // between cases. The order of the cases matters for this reason: "cannot find Frame" is also
    // contained in the Frame.Width message, so the Frame case must run first.
    EXPECT_TRUE(log.HasError(c.text)) << platform::ToUtf8(c.path);
    // The record starts with an 8-byte header that GetWindowDescription leaves out, so the
    // comparison skips it in the copy.
    EXPECT_EQ(std::memcmp(settings.GetWindowDescription(), reinterpret_cast<const platform::BYTE*>(&before) + 8,
                          kWindowDescriptorSize),
              0);
  }
  // Unparsable tables fail with their own texts.
  EXPECT_FALSE(settings.ConvertXmlToSettings(Edited({{kColor1 + u"//Gamma/EightBit/Blue", u"0x00 0x01"}}).c_str()));
  // Two items stand where a full table of 256 is needed. The parser logs the reason and the
  // conversion then adds which table it was, so both texts are expected.
  EXPECT_TRUE(log.HasError(u"ParseGamma failed because of wrong string length"));
  EXPECT_TRUE(log.HasError(u"ConvertXmlToSettings failed to parse blue gamma table"));
  // Text that is not well-formed is refused before any setting is looked up, with a message of its
  // own.
  EXPECT_FALSE(settings.ConvertXmlToSettings(u"<Scanner><unclosed></Scanner>"));
  EXPECT_TRUE(log.HasError(u"ConvertXmlToSettings failed to parse strCurrentSettings"));
}

}  // namespace
}  // namespace window_test
