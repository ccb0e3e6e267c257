// The Result document of a block: addressing, format and sizes for simplex, duplex, interleaved,
// raster and JPEG blocks, the additions under Result, and failures that give no document.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "CImageMetadata.h"
#include "ScannerErrors.h"
#include "common/LogClient.h"
#include "common/MSXML6StoreBSTR.h"

using namespace platform;

namespace {

// Current settings of the feeder: front and back image sources, each with a colour stream (set) and
// a gray one. Values that are not current are kept, as the model's gray answer for black-and-white
// keeps them, so the generator must go by the marks.
const char16_t kCurrent[] = uR"(<Scanner>
  <DocumentSources>
    <List>
      <Item Name="DocumentSource" ID="ADF" Type="ADF" IsSet="true">
        <ImageSources>
          <List>
            <Item Name="ImageSource" Type="Front" ID="Front1" IsSet="true">
              <Streams>
                <List>
                  <Item Name="Stream" Type="Gray" ID="Gray1" BitDepth="8">
                    <Format><Pixels><Enum><Value IsCurrent="true">SingleChannel</Value></Enum></Pixels></Format>
                  </Item>
                  <Item Name="Stream" Type="Color" ID="Color1" BitDepth="24" IsSet="true">
                    <Format>
                      <Pixels><Enum><Value>BGR</Value><Value IsCurrent="true">RGB</Value></Enum></Pixels>
                      <Interleaves><Enum><Value>Pixel</Value><Value IsCurrent="true">Plane</Value></Enum></Interleaves>
                      <Alignments><Range><Value Minimum="1" Maximum="4">0</Value></Range></Alignments>
                      <LineOrders><Enum><Value>BottomUp</Value><Value IsCurrent="true">TopDown</Value></Enum></LineOrders>
                      <PixelOrders><Enum><Value IsCurrent="true">LeftRight</Value></Enum></PixelOrders>
                      <PixelGenders><Enum><Value IsCurrent="true">WhiteIsZero</Value></Enum></PixelGenders>
                      <BitOrders><Enum><Value IsCurrent="true">LSBFirst</Value></Enum></BitOrders>
                    </Format>
                    <Frame><Top>500</Top><Left>1000</Left><Width>8500</Width><Length>11000</Length></Frame>
                    <UseVRSGammaTable><Enum><Value IsCurrent="true">On</Value><Value>Off</Value></Enum></UseVRSGammaTable>
                  </Item>
                </List>
              </Streams>
            </Item>
            <Item Name="ImageSource" Type="Back" ID="Back1" IsSet="true">
              <Streams>
                <List>
                  <Item Name="Stream" Type="Gray" ID="Gray2" BitDepth="8" IsSet="true">
                    <Format>
                      <Pixels><Enum><Value IsCurrent="true">SingleChannel</Value></Enum></Pixels>
                      <Alignments><Range><Value>2</Value></Range></Alignments>
                      <LineOrders><Enum><Value IsCurrent="true">TopDown</Value></Enum></LineOrders>
                      <PixelOrders><Enum><Value IsCurrent="true">RightLeft</Value></Enum></PixelOrders>
                      <PixelGenders><Enum><Value IsCurrent="true">BlackIsZero</Value></Enum></PixelGenders>
                      <BitOrders><Enum><Value IsCurrent="true">MSBFirst</Value></Enum></BitOrders>
                    </Format>
                    <Frame><Top>0</Top><Left>0</Left></Frame>
                    <UseVRSGammaTable><Enum><Value>On</Value><Value IsCurrent="true">Off</Value></Enum></UseVRSGammaTable>
                  </Item>
                </List>
              </Streams>
            </Item>
          </List>
        </ImageSources>
      </Item>
    </List>
  </DocumentSources>
</Scanner>)";

// These are byte offsets from the start of WindowDescription, 95 and 104. MakeWindow writes
// through them with a byte pointer, so the compiler does not notice when a member before them is
// added or resized; the test would then set some other byte.
constexpr std::size_t kCropDeskewAt = 8 + 87;
constexpr std::size_t kRotationAt = 8 + 96;

// What a test may vary in a window. The tests fill it by position, as in {200, 4400, 1700, 2, 0,
// true} for resolution, lines, bytes per line, composition, compression and duplex, so members
// must keep their order and new ones belong at the end. The defaults describe a simplex feeder
// page in colour: 5100 bytes per line are 1700 pixels of 3 bytes.
struct Window {
  WORD res = 200;
  DWORD lines = 2200;
  DWORD bytesPerLine = 5100;
  BYTE composition = 5;
  BYTE compressType = 0;
  bool duplex = false;
  bool autoSize = false;
  BYTE rotation = 0;
  bool adf = true;
};

// Turns the short test form into the driver's window structure. Bits that stand for yes or no are
// written as the generator reads them: 0x10 in SetCapEx1 for duplex and 0x80 in ADF for the
// feeder.
WindowDescription MakeWindow(const Window& w) {
  WindowDescription d;
  // Members not set below must read as 0, since the structure is a plain local with no initial
  // values of its own.
  std::memset(&d, 0, sizeof d);
  d.XRes = d.YRes = w.res;
  // Line and byte counts are held as a low word and a high byte, 24 bits in all. A count of 70000
  // (0x11170) would become 0x1170 and 1; bits above the 24th are dropped. The windows in these
  // tests stay below 65536, so their high bytes are 0.
  d.LineNum = static_cast<WORD>(w.lines);
  d.HiByteLineNum = static_cast<BYTE>(w.lines >> 16);
  d.PixelNum = static_cast<WORD>(w.bytesPerLine);
  d.HiBytePixelNum = static_cast<BYTE>(w.bytesPerLine >> 16);
  d.ImageComp = w.composition;
  d.CompressType = w.compressType;
  d.CompressArg = w.compressType != 0 ? 2 : 0;
  d.SetCapEx1 = w.duplex ? 0x10 : 0;
  d.ADF = w.adf ? 0x80 : 0;
  reinterpret_cast<BYTE*>(&d)[kCropDeskewAt] = w.autoSize ? 3 : 0;
  reinterpret_cast<BYTE*>(&d)[kRotationAt] = w.rotation;
  return d;
}

// One block as the driver hands it to the generator, also filled by position. The default 510000
// bytes are 100 lines of 5100. An engineWidth of 0 stands for a width the engine did not report,
// and a JPEG block has 0 lines because its size is known in bytes alone.
struct Block {
  DWORD lines = 100;
  ULONGLONG bytes = 510000;
  bool end = false;
  DWORD engineWidth = 0, engineLength = 0;
  bool blank = false;
  DWORD mcu = 0;
};

class MetadataTest : public ::testing::Test {
 protected:
  // Gives inputs for an image on the given side, 0 for front and 1 for back. The counts sideLines
  // and sideBytes are left to the test, which has to include the block itself in them, because the
  // generator subtracts the block to find where it starts.
  MetadataInputs Inputs(DWORD side = 0) {
    MetadataInputs in;
    in.pageCounter = 7;
    in.imageInJob = 1;
    in.currentSide = side;
    in.bytesPerLine = 5100;
    // Stands in for the scanner model. It captures the fixture and reads currentText and
    // bwThreshold when it is called, so a test may still change either after Inputs() has
    // returned. The source and type asked for are kept, a later request replacing the earlier one.
    in.currentForSource = [this](LPCWSTR sourceId, LPCWSTR type, MSXML6StoreBSTR& output) -> BSTR {
      askedSource = sourceId;
      askedType = type;
      // A threshold of 0 would be added as well; a negative one means that the stream is not
      // black-and-white and leaves the output untouched.
      if (bwThreshold >= 0) {  // as the model does for black-and-white streams
        output.CreateNode(u"ConvertToBWThreshold");
        output.SetCurrentNodeInt(bwThreshold);
        // CreateNode moved the position to the new element, so it is set back to the root for
        // whoever uses the output next.
        output.SeekRootNode();
      }
      // An empty currentText gives a null answer, which is how the tests express that there are no
      // current settings. Otherwise each call allocates a new string, and the fixture keeps no
      // pointer to it, so the receiver has to release it.
      return currentText.empty() ? nullptr : SysAllocString(currentText.c_str());
    };
    return in;
  }

  // The document's values by path below /Result; "" when generation failed.
  bool Generate(const Window& w, const Block& b, MetadataInputs& in, bool interleavedForm = false) {
    // A new generator serves each call, so nothing can pass from one block to the next except
    // through the inputs and the cache they may point to. The inputs are taken by reference
    // because the generator can write bytesPerLine back into them.
    CImageMetadata generator(log);
    const WindowDescription window = MakeWindow(w);
    // Starts as a pointer that is not null, so the failure check below passes only if the
    // generator itself sets the result to null; leaving it unwritten would not go unnoticed.
    BSTR text = reinterpret_cast<BSTR>(1);
    const bool ok = interleavedForm
                        ? generator.GenerateMetaDataInterleaved(window, b.lines, b.bytes, b.end, &text, u"ADF",
                                                                b.engineWidth, b.engineLength, 0, b.blank, b.mcu, in)
                        : generator.GenerateMetaData(window, b.lines, b.bytes, b.end, &text, u"ADF", b.engineWidth,
                                                     b.engineLength, 0, b.blank, b.mcu, in);
    // Taken over before the outcome is looked at, so a failed call also replaces the result of the
    // call before it.
    result = BStr::Attach(text);
    if (!ok) {
      EXPECT_TRUE(result.IsNull()) << "no document after a failure";
      return false;
    }
    EXPECT_FALSE(result.IsNull());
    // The document is parsed here once so that At() can read it. After a failure this point is not
    // reached, and doc still holds whatever an earlier successful call left, so values may be read
    // only after Generate() returned true.
    EXPECT_TRUE(doc.Initialize());
    EXPECT_TRUE(doc.ParseXML(result));
    return true;
  }

  // Tells an element that is absent, "<missing>", from one that is there but empty, "". Tests rely
  // on the difference: PageWasBlank is an empty element whose mere presence is the message. The
  // position goes back to the root first, so lookups do not depend on their order.
  std::u16string At(const std::u16string& path) {
    BStr value;
    doc.SeekRootNode();
    if (!doc.GetString((u"/Result/" + path).c_str(), value)) return u"<missing>";
    return value.Str();
  }

  // Checks the named paths and no others, so an unexpected extra element passes unless the map
  // lists it as "<missing>". The checks are not fatal, and one run therefore reports every wrong
  // value together with its path.
  void ExpectValues(const std::map<std::u16string, std::u16string>& expected) {
    for (const auto& [path, value] : expected) {
      EXPECT_EQ(At(path), value) << std::string(path.begin(), path.end());
    }
  }

  CLogClient log{u"MetadataTest"};
  std::u16string currentText = kCurrent;
  // Negative means that currentForSource adds no threshold to its output.
  int bwThreshold = -1;
  std::u16string askedSource, askedType;
  BStr result;
  MSXML6StoreBSTR doc;
};

TEST_F(MetadataTest, SimplexColourRasterBlockInsideTheImage) {
  MetadataInputs in = Inputs();
  in.sideLines[0] = 400;  // 300 lines before this block of 100
  in.sideBytes[0] = 400 * 5100;
  ASSERT_TRUE(Generate({}, {100, 100 * 5100}, in));
  EXPECT_EQ(askedSource, u"ADF");
  EXPECT_EQ(askedType, u"Front");
  ExpectValues({
      {u"Address/Page", u"7"},
      {u"Address/Image", u"1"},
      {u"Address/Side", u"Front"},
      {u"Address/ScanMode", u"Simplex"},
      {u"Address/OverScan", u"Off"},
      {u"Address/Crop", u"Off"},
      {u"Address/LineOffset", u"300"},
      {u"Address/NumberOfLines", u"100"},
      {u"Address/ByteOffset", u"1530000"},
      {u"Address/NumberOfBytes", u"510000"},
      {u"Address/DocumentSource", u"ADF"},
      {u"Address/ImageSource", u"Front1"},
      {u"Address/Stream", u"Color1"},
      {u"Address/ImageSourceFrontSide", u""},
      {u"Address/LinesPerSide", u"16"},
      {u"Address/ImageFromTheStream", u"1"},
      {u"Address/USB_VID", u"1E7A"},
      {u"Address/USB_PID", u"0351"},
      {u"Format/Pixels", u"RGB"},
      {u"Format/Interleave", u"Plane"},
      {u"Format/Alignment", u"1"},
      {u"Format/Compression", u"None"},
      {u"Format/LineOrder", u"TopDown"},
      {u"Format/PixelGender", u"WhiteIsZero"},
      {u"Format/BitOrder", u"LSBFirst"},
      {u"Format/BytesPerLine", u"5100"},
      {u"Format/BitsPerPixel", u"24"},
      {u"Format/JPG_MCU", u"0"},
      {u"ImageDimensions/Top", u"100"},
      {u"ImageDimensions/Left", u"200"},
      {u"ImageDimensions/Width", u"1700"},
      {u"ImageDimensions/Length", u"0"},
      {u"ImageDimensions/AddLines", u"0"},
      {u"Resolutions/X", u"200"},
      {u"Resolutions/Y", u"200"},
      {u"EstimateLength", u"2200"},
      {u"EstimateImageSize", u"11220000"},
      {u"ImageSize", u"0"},
      {u"GammaApplied", u"1"},
      {u"PageWasBlank", u"<missing>"},
      {u"ErrorCode", u"<missing>"},
  });
}

// One row of the table below. The counts sideLines and sideBytes are the totals of that side up to
// and including the block, and expected names just the values that the case is about.
struct SideCase {
  const char* name;
  Window window;
  Block block;
  DWORD side;
  DWORD sideLines;
  ULONGLONG sideBytes;
  std::map<std::u16string, std::u16string> expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SideCase. Without it a failing case would be printed as the raw bytes of the structure.
void PrintTo(const SideCase& c, std::ostream* os) { *os << c.name; }

// Adds the parameter to the shared fixture, while the TEST_F tests keep using MetadataTest without
// one.
class MetadataSides : public MetadataTest, public ::testing::WithParamInterface<SideCase> {};

TEST_P(MetadataSides, ValuesOfTheBlock) {
  const SideCase& c = GetParam();
  MetadataInputs in = Inputs(c.side);
  // The running value starts as the window's own, since Inputs() assumes 5100 whatever the window
  // says.
  in.bytesPerLine = c.window.bytesPerLine;
  in.sideLines[c.side] = c.sideLines;
  in.sideBytes[c.side] = c.sideBytes;
  ASSERT_TRUE(Generate(c.window, c.block, in));
  ExpectValues(c.expected);
}

// The 4400 lines of a duplex window cover both sides, so one side is estimated at 2200 lines and
// 2200 * 1700 = 3740000 bytes.
const Window kDuplexGray{200, 4400, 1700, 2, 0, true};
const Window kJpegColour{300, 3300, 7650, 5, 2};
// Differs from kJpegColour in the compression type alone. With type 3 an end at 3000 of 3300 lines
// is reported as 300 AddLines, whereas type 2 reports 0 for an end at 3296.
const Window kJpegNoLengthDetection{300, 3300, 7650, 5, 3};

INSTANTIATE_TEST_SUITE_P(
    Blocks, MetadataSides,
    ::testing::Values(
        // The back side of a duplex page, last block: the side's own counts give length and size.
        SideCase{"DuplexBackEnd",
                 kDuplexGray,
                 {50, 50 * 1700, true},
                 1,
                 2150,
                 2150ull * 1700,
                 {{u"Address/Side", u"Back"},
                  {u"Address/ScanMode", u"Duplex"},
                  {u"Address/ImageSource", u"Back1"},
                  {u"Address/Stream", u"Gray2"},
                  {u"Address/LineOffset", u"2100"},
                  {u"Address/ByteOffset", u"3570000"},
                  {u"Format/Pixels", u"SingleChannel"},
                  {u"Format/Interleave", u"Pixel"},  // the template's, for single-channel streams
                  {u"Format/Alignment", u"2"},
                  {u"Format/PixelOrder", u"RightLeft"},
                  {u"Format/BitsPerPixel", u"8"},
                  {u"ImageDimensions/Width", u"1700"},
                  {u"ImageDimensions/Length", u"2150"},
                  {u"ImageDimensions/Top", u"0"},
                  {u"EstimateLength", u"2200"},
                  {u"EstimateImageSize", u"3740000"},
                  {u"ImageSize", u"3655000"},
                  {u"GammaApplied", u"0"}}},
        // The header-only first block of a driver-framed image.
        SideCase{"JpegHeaderOnly",
                 kJpegColour,
                 {0, 689},
                 0,
                 0,
                 689,
                 {{u"Address/NumberOfLines", u"0"},
                  {u"Address/LineOffset", u"0"},
                  {u"Address/ByteOffset", u"0"},
                  {u"Address/NumberOfBytes", u"689"},
                  {u"Format/Compression", u"JPG"},
                  {u"ImageDimensions/Width", u"0"},
                  {u"ImageDimensions/Length", u"0"},
                  {u"ImageSize", u"0"},
                  {u"Format/JPG_MCU", u"0"}}},
        // A later block starts where the framed stream before it ended.
        SideCase{"JpegMiddle",
                 kJpegColour,
                 {0, 65536 + 2},
                 0,
                 0,
                 689 + 65536 + 2,
                 {{u"Address/LineOffset", u"689"},
                  {u"Address/ByteOffset", u"689"},
                  {u"Address/NumberOfBytes", u"65538"},
                  {u"ImageSize", u"0"}}},
        // The last block: the engine's width and length, the framed size and the MCU count.
        SideCase{"JpegEnd",
                 kJpegColour,
                 {0, 30000, true, 2550, 3296, false, 65664},
                 0,
                 0,
                 100000,
                 {{u"Address/ByteOffset", u"70000"},
                  {u"Address/NumberOfBytes", u"30000"},
                  {u"ImageDimensions/Width", u"2550"},
                  {u"ImageDimensions/Length", u"3296"},
                  {u"ImageDimensions/AddLines", u"0"},
                  {u"ImageSize", u"100000"},
                  {u"Format/JPG_MCU", u"65664"},
                  {u"EstimateLength", u"3300"}}},
        // Without length detection the lines the engine did not send are named.
        SideCase{"JpegShortWithoutLengthDetection",
                 kJpegNoLengthDetection,
                 {0, 30000, true, 2550, 3000, false, 59760},
                 0,
                 0,
                 100000,
                 {{u"ImageDimensions/Length", u"3000"}, {u"ImageDimensions/AddLines", u"300"}}},
        // An automatic-size page: the engine's width (pixels) becomes the bytes per line.
        SideCase{"AutoSizeEnd",
                 {200, 2200, 5100, 5, 0, false, true},
                 {20, 20 * 4800, true, 1600, 1900},
                 0,
                 1900,
                 1900ull * 4800,
                 {{u"Address/Crop", u"On"},
                  {u"Format/BytesPerLine", u"4800"},
                  {u"ImageDimensions/Width", u"1600"},
                  {u"ImageDimensions/Length", u"1900"},
                  {u"Address/NumberOfBytes", u"96000"},
                  {u"Address/ByteOffset", u"9024000"},
                  {u"EstimateImageSize", u"11220000"}}},
        // Turned a quarter: the window's bytes per line give the length.
        SideCase{"RotatedColour",
                 {200, 1700, 6600, 5, 0, false, false, 1},
                 {10, 66000},
                 0,
                 10,
                 66000,
                 {{u"Address/Crop", u"On"}, {u"EstimateLength", u"2200"}}},
        SideCase{"RotatedLineArt",
                 {200, 1700, 275, 0, 0, false, false, 3},
                 {10, 2750},
                 0,
                 10,
                 2750,
                 {{u"EstimateLength", u"2200"}, {u"EstimateImageSize", u"605000"}}}),
    [](const ::testing::TestParamInfo<SideCase>& i) { return std::string(i.param.name); });

// On the last block of an automatic-size image the generator writes the real bytes per line into
// the inputs, where the caller can read it. The value depends on the composition: one bit per
// pixel rounds up to whole bytes, so 1601 pixels take 201 bytes and 1600 take 200; gray takes 1600
// and colour 1600 * 3 = 4800.
TEST_F(MetadataTest, AutoSizeEndHandsTheNewBytesPerLineBack) {
  struct Case {
    BYTE composition;
    DWORD engineWidth;
    DWORD bytesPerLine;
  } const cases[] = {{0, 1601, 201}, {1, 1600, 200}, {2, 1600, 1600}, {5, 1600, 4800}};
  for (const Case& c : cases) {
    // Fresh inputs for each case, because the call overwrites bytesPerLine.
    MetadataInputs in = Inputs();
    in.sideLines[0] = 10;
    ASSERT_TRUE(Generate({200, 2200, 5100, c.composition, 0, false, true}, {10, 0, true, c.engineWidth, 0}, in));
    EXPECT_EQ(in.bytesPerLine, c.bytesPerLine) << int{c.composition};
  }
  // Not at the end of the image, or without an engine width, it stays.
  MetadataInputs in = Inputs();
  in.sideLines[0] = 10;
  // The same inputs serve both calls: this one has a width but is not the end, the next is the end
  // but has no width. Each must leave 5100 standing, and the second check relies on the first.
  ASSERT_TRUE(Generate({200, 2200, 5100, 5, 0, false, true}, {10, 0, false, 1600, 0}, in));
  EXPECT_EQ(in.bytesPerLine, 5100u);
  ASSERT_TRUE(Generate({200, 2200, 5100, 5, 0, false, true}, {10, 0, true, 0, 0}, in));
  EXPECT_EQ(in.bytesPerLine, 5100u);
}

// Each group of rows starts from a case that triggers a rule and then removes one condition at a
// time. The side names swap only for the first image of a duplex job from the front feeder without
// a flatbed. OverScan needs truncation support, a top margin and the feeder bit together.
// ImageFromTheStream is the image's number in the job less the feeder switches, so image 3 after 1
// switch gives 2.
TEST_F(MetadataTest, SideAddressOverscanAndStreamCount) {
  struct Case {
    const char* name;
    DWORD side, imageInJob, feederSwitches;
    bool frontFeeder, flatbed, duplex, truncation, adf;
    LONG topMargin;
    const char16_t* sideText;
    const char16_t* overscan;
    const char16_t* fromStream;
  } const cases[] = {
      {"plain front", 0, 1, 0, false, false, true, false, true, 0, u"Front", u"Off", u"1"},
      {"first page from the front feeder", 0, 1, 0, true, false, true, false, true, 0, u"Back", u"Off", u"1"},
      {"its back side", 1, 1, 0, true, false, true, false, true, 0, u"Front", u"Off", u"1"},
      {"later pages", 0, 2, 1, true, false, true, false, true, 0, u"Front", u"Off", u"1"},
      {"feeder and flatbed", 0, 1, 0, true, true, true, false, true, 0, u"Front", u"Off", u"1"},
      {"simplex", 0, 1, 0, true, false, false, false, true, 0, u"Front", u"Off", u"1"},
      {"overscan", 0, 3, 1, false, false, false, true, true, 400, u"Front", u"On", u"2"},
      {"no margin", 0, 3, 0, false, false, false, true, true, 0, u"Front", u"Off", u"3"},
      {"not the feeder", 0, 3, 0, false, false, false, true, false, 400, u"Front", u"Off", u"3"},
      {"no truncation", 0, 3, 0, false, false, false, false, true, 400, u"Front", u"Off", u"3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MetadataInputs in = Inputs(c.side);
    in.imageInJob = c.imageInJob;
    in.feederSwitchCount = c.feederSwitches;
    in.frontFeederOrRearTray = c.frontFeeder;
    in.feederAndFlatbed = c.flatbed;
    in.truncationSupported = c.truncation;
    in.topOverscanMargin = c.topMargin;
    // Equal to the default block's 100 lines, which makes the block the first of its side.
    in.sideLines[c.side] = 100;
    Window w;
    w.duplex = c.duplex;
    w.adf = c.adf;
    ASSERT_TRUE(Generate(w, {}, in));
    EXPECT_EQ(At(u"Address/Side"), c.sideText);
    EXPECT_EQ(At(u"Address/OverScan"), c.overscan);
    EXPECT_EQ(At(u"Address/ImageFromTheStream"), c.fromStream);
    // The image source is that of the side being read, whatever the address says.
    EXPECT_EQ(At(u"Address/ImageSource"), c.side ? u"Back1" : u"Front1");
  }
}

TEST_F(MetadataTest, InterleavedDuplexBlockDescribesBothSides) {
  MetadataInputs in = Inputs();
  in.interleavedTransfer = true;
  in.truncationSupported = true;
  in.topOverscanMargin = 400;
  in.sideLines[0] = 64;
  in.sideBytes[0] = 64 * 5100;
  Window w;
  w.lines = 4400;
  w.duplex = true;
  w.adf = false;       // the interleaved form does not look at the feeder bit
  w.rotation = 1;      // nor at the rotation for Crop
  ASSERT_TRUE(Generate(w, {32, 32 * 5100}, in));
  EXPECT_EQ(askedType, u"Front");
  ExpectValues({{u"Address/Side", u"Both"},
                {u"Address/ScanMode", u"Duplex"},
                {u"Address/OverScan", u"On"},
                {u"Address/Crop", u"Off"},
                {u"Address/LineOffset", u"32"},
                {u"Address/ByteOffset", u"163200"},
                {u"Address/SideOrder", u"0"},
                {u"Address/LinesPerSide", u"16"},
                {u"Address/ImageSource", u""},
                {u"Address/Stream", u""},
                {u"Address/ImageSourceFrontSide", u"Front1"},
                {u"Address/ImageSourceBackSide", u"Back1"},
                {u"Address/StreamFrontSide", u"Color1"},
                {u"Address/StreamBackSide", u"Gray2"},
                {u"Format/Pixels", u"RGB"}});
  // Runs of another length than the template's are named as the engine reported them.
  in.linesPerSide = 40;
  ASSERT_TRUE(Generate(w, {32, 32 * 5100}, in));
  EXPECT_EQ(At(u"Address/LinesPerSide"), u"40");

  // JPEG windows are never described as interleaved.
  Window jpeg = w;
  // The inputs still say interleaved, with runs of 40 lines; the window's compression alone brings
  // back the single-sided form.
  jpeg.compressType = 2;
  ASSERT_TRUE(Generate(jpeg, {0, 689}, in));
  EXPECT_EQ(At(u"Address/Side"), u"Front");
  EXPECT_EQ(At(u"Address/ImageSource"), u"Front1");
}

// A waiting double feed, a blank page and a black-and-white threshold each add elements directly
// under Result. All three are set at once to show that they do not displace each other or the
// template's own elements.
TEST_F(MetadataTest, AdditionsUnderResult) {
  MetadataInputs in = Inputs();
  in.pendingDoubleFeed = 70;
  in.sideLines[0] = 100;
  // May be set after Inputs(), because the callback reads it when the generator asks for the
  // settings.
  bwThreshold = 140;
  ASSERT_TRUE(Generate({}, {100, 510000, true, 0, 0, true}, in));
  EXPECT_EQ(At(u"ErrorCode"), u"70");
  EXPECT_EQ(At(u"Description"), std::u16string(GetScannerErrorText(70)));
  EXPECT_EQ(At(u"PageWasBlank"), u"");
  EXPECT_EQ(At(u"ConvertToBWThreshold"), u"140");
  EXPECT_EQ(At(u"EstimateLength"), u"2200") << "the template's elements stay";
}

// The driver keeps what a block read of the settings, and the document text, per side: blocks
// generated that way are the documents generated afresh, byte for byte, through every change a
// job brings (counts, pages, sides, the end of an image, blank pages, double feeds, windows,
// settings, black and white).
TEST_F(MetadataTest, KeptBlocksAreTheDocumentsBuiltAfresh) {
  // Settings that differ from kCurrent only in which pixel order is marked as current. The text
  // keeps its length, so a cache that compared lengths would wrongly reuse the old values. If the
  // searched text is no longer found in kCurrent, find() gives npos and replace() throws, so a
  // change to kCurrent cannot silently turn this into an unchanged copy.
  const std::u16string bgr = [] {
    std::u16string t = kCurrent;
    const std::u16string from = u"<Value>BGR</Value><Value IsCurrent=\"true\">RGB</Value>";
    t.replace(t.find(from), from.size(), u"<Value IsCurrent=\"true\">BGR</Value><Value>RGB</Value>");
    return t;
  }();
  // What one block changes against the defaults. The current settings are held by pointer, so the
  // string must outlive the steps, as bgr does.
  struct Step {
    const char* name;
    Window window;
    Block block;
    DWORD side = 0;
    DWORD sideLines = 0;
    DWORD page = 7, imageInJob = 1, doubleFeed = 0;
    const std::u16string* current = nullptr;  // null: kCurrent
    int bwThreshold = -1;
    bool interleaved = false;
    DWORD linesPerSide = 16;
  };
  const Window raster;
  const Window duplexGray{200, 4400, 1700, 2, 0, true};
  const Window jpeg{300, 3300, 7650, 5, 2, true};
  const Window jpegNoLengthDetection{300, 3300, 7650, 5, 3};
  const Window autoSize{200, 2200, 5100, 5, 0, false, true};
  Window finer = raster;
  finer.res = 300;
  // The order matters, because the caches live through the whole list. Repeated steps give the
  // kept text a chance to be used, and the step after a change shows whether it was dropped or
  // adapted in time. For example, "after them" must carry neither the blank mark nor the error 70
  // of the two steps before it, and the duplex steps alternate sides to show that one side's text
  // does not reach the other.
  const Step steps[] = {
      {"first block", raster, {100, 510000}, 0, 100},
      {"second block", raster, {100, 510000}, 0, 200},
      {"third block", raster, {100, 510000}, 0, 300},
      {"last block", raster, {100, 510000, true}, 0, 2200},
      {"next page", raster, {100, 510000}, 0, 100, 8, 2},
      {"blank side", raster, {100, 510000, true, 0, 0, true}, 0, 200, 8, 2},
      {"double feed", raster, {100, 510000, true}, 0, 300, 8, 2, 70},
      {"after them", raster, {50, 255000}, 0, 350, 9, 3},
      {"settings changed", raster, {100, 510000}, 0, 100, 9, 3, 0, &bgr},
      {"with them again", raster, {100, 510000}, 0, 200, 9, 3, 0, &bgr},
      {"and again", raster, {100, 510000, true}, 0, 300, 9, 3, 0, &bgr},
      {"finer window", finer, {100, 510000}, 0, 100, 10, 4},
      {"duplex front", duplexGray, {100, 170000}, 0, 100},
      {"duplex back", duplexGray, {100, 170000}, 1, 100},
      {"duplex front again", duplexGray, {100, 170000}, 0, 200},
      {"duplex back again", duplexGray, {100, 170000}, 1, 200},
      {"duplex back end", duplexGray, {100, 170000, true}, 1, 2200},
      {"JPEG header", jpeg, {0, 689}, 0, 0},
      {"JPEG middle", jpeg, {0, 65538}, 0, 0},
      {"JPEG back", jpeg, {0, 65538}, 1, 0},
      {"JPEG end", jpeg, {0, 30000, true, 2550, 3296, false, 65664}, 0, 0},
      {"JPEG short end", jpegNoLengthDetection, {0, 30000, true, 2550, 3000, false, 59760}, 0, 0},
      {"automatic size", autoSize, {20, 96000}, 0, 20},
      {"automatic size end", autoSize, {20, 96000, true, 1600, 1900}, 0, 1900},
      {"interleaved", duplexGray, {32, 54400}, 0, 64, 7, 1, 0, nullptr, -1, true},
      {"interleaved again", duplexGray, {32, 54400}, 0, 96, 7, 1, 0, nullptr, -1, true},
      {"interleaved in other runs", duplexGray, {32, 54400}, 0, 128, 7, 1, 0, nullptr, -1, true, 8},
      {"black and white", raster, {100, 510000}, 0, 100, 11, 1, 0, nullptr, 140},
      {"black and white again", raster, {100, 510000}, 0, 200, 11, 1, 0, nullptr, 140},
  };
  // One cache for each side, chosen by step.side in the same way as the byte totals.
  MetadataCache kept[2];
  ULONGLONG bytesSoFar[2] = {};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    currentText = step.current != nullptr ? *step.current : std::u16string(kCurrent);
    bwThreshold = step.bwThreshold;
    // Added outside the lambda because that runs twice for each step; inside it, the second run
    // would see a larger total than the first and the documents would differ. The totals grow over
    // the whole list, so the second step starts at byte 1020000 - 510000 = 510000.
    bytesSoFar[step.side] += step.block.bytes;
    auto generate = [&](MetadataCache* cache) {
      MetadataInputs in = Inputs(step.side);
      in.bytesPerLine = step.window.bytesPerLine;
      in.pageCounter = step.page;
      in.imageInJob = step.imageInJob;
      in.pendingDoubleFeed = step.doubleFeed;
      in.interleavedTransfer = step.interleaved;
      in.linesPerSide = step.linesPerSide;
      in.sideLines[step.side] = step.sideLines;
      in.sideBytes[step.side] = bytesSoFar[step.side];
      in.cache = cache;
      EXPECT_TRUE(Generate(step.window, step.block, in));
      // Returns copies, since the next call replaces result. The bytes per line go along because
      // the end of an automatic-size image changes them, to 4800 in this list, and the cached path
      // has to hand back the same value.
      return std::make_pair(result.Str(), in.bytesPerLine);
    };
    const auto afresh = generate(nullptr);
    const auto fromKept = generate(&kept[step.side]);
    EXPECT_EQ(fromKept.first, afresh.first);
    EXPECT_EQ(fromKept.second, afresh.second);
  }
  // The steps went through the kept text, not only through documents built again.
  EXPECT_FALSE(kept[0].textPieces.empty());
  EXPECT_FALSE(kept[1].textPieces.empty());
}

// Whole documents of representative blocks, byte for byte, as recorded in fixtures/metadata: the
// element order, the additions under Result and every value at once, built afresh and from the
// text kept for the settings.
TEST_F(MetadataTest, DocumentsOfRepresentativeBlocksAreTheRecordedOnes) {
  // The name is also the name of the recorded file, without its extension, so the two have to be
  // renamed together. Members left out of a row keep the defaults given here.
  struct Case {
    const char* name;
    Window window;
    Block block;
    DWORD side = 0;
    DWORD sideLines = 0;
    ULONGLONG sideBytes = 0;
    bool interleaved = false;
    DWORD linesPerSide = 16;
    DWORD doubleFeed = 0;
    int bwThreshold = -1;
  } const cases[] = {
      {"simplex-raster", {}, {100, 510000}, 0, 400, 400ull * 5100},
      {"duplex-raster-back-end", {200, 4400, 1700, 2, 0, true}, {50, 50 * 1700, true}, 1, 2150, 2150ull * 1700},
      {"jpeg-end", {300, 3300, 7650, 5, 2, true}, {0, 30000, true, 2550, 3296, false, 65664}, 0, 0, 100000},
      {"jpeg-short-end", {300, 3300, 7650, 5, 3}, {0, 30000, true, 2550, 3000, false, 59760}, 0, 0, 100000},
      {"interleaved", {200, 4400, 5100, 5, 0, true}, {32, 32 * 5100}, 0, 64, 64ull * 5100, true, 40},
      {"rotated", {200, 1700, 6600, 5, 0, false, false, 1}, {10, 66000}, 0, 10, 66000},
      {"automatic-size-end", {200, 2200, 5100, 5, 0, false, true}, {20, 96000, true, 1600, 1900}, 0, 1900,
       1900ull * 4800},
      {"blank-double-feed", {}, {100, 510000, true, 0, 0, true}, 0, 2200, 2200ull * 5100, false, 16, 70, 140},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Opened as binary so that line ends are compared exactly as they were recorded.
    std::ifstream file(std::string(TT35_METADATA_FIXTURES) + "/" + c.name + ".xml", std::ios::binary);
    ASSERT_TRUE(file) << "no recorded document";
    std::ostringstream recorded;
    recorded << file.rdbuf();
    const std::string bytes = recorded.str();
    const std::u16string expected(bytes.begin(), bytes.end());  // the documents are ASCII
    bwThreshold = c.bwThreshold;
    // Declared inside the loop, so each case starts with an empty cache and cannot profit from the
    // case before it.
    MetadataCache kept;
    // Three passes over the same block: without a cache, with a cache that is still empty, and
    // with the one the second pass filled. The cast gives the list a single element type, which
    // nullptr beside a MetadataCache pointer would not allow.
    for (MetadataCache* cache : {static_cast<MetadataCache*>(nullptr), &kept, &kept}) {
      // Built again for each pass, because "automatic-size-end" changes bytesPerLine from 5100 to
      // 4800 and the next pass must start from the window's value.
      MetadataInputs in = Inputs(c.side);
      in.bytesPerLine = c.window.bytesPerLine;
      in.sideLines[c.side] = c.sideLines;
      in.sideBytes[c.side] = c.sideBytes;
      in.interleavedTransfer = c.interleaved;
      in.linesPerSide = c.linesPerSide;
      in.pendingDoubleFeed = c.doubleFeed;
      in.cache = cache;
      ASSERT_TRUE(Generate(c.window, c.block, in));
      EXPECT_EQ(result.Str(), expected) << (cache == nullptr ? "afresh" : "through the cache");
    }
    // The last of them came from the kept text, unless the block adds to the template.
    EXPECT_EQ(kept.textPieces.empty(), c.doubleFeed != 0 || c.block.blank);
  }
}

// Each case damages one thing the generator depends on and expects false with a null result, which
// Generate() checks itself. A part that is present but not marked does not count: the gray stream
// of Front1 does not replace the unmarked colour one, and RGB without IsCurrent is no answer. A
// bit depth of 0 is refused as well.
TEST_F(MetadataTest, FailuresGiveNoDocument) {
  // Changes the first occurrence only. A text that is not in kCurrent makes replace() throw, so a
  // case cannot quietly run on undamaged settings.
  auto replaced = [](std::u16string from, std::u16string to) {
    std::u16string t = kCurrent;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  struct Case {
    const char* name;
    std::u16string current;
  } const cases[] = {
      {"no current settings", u""},
      {"not XML", u"<Scanner><DocumentSources>"},
      {"another document source", replaced(u"ID=\"ADF\"", u"ID=\"Tray\"")},
      {"no set stream", replaced(u"ID=\"Color1\" BitDepth=\"24\" IsSet=\"true\"", u"ID=\"Color1\" BitDepth=\"24\"")},
      {"stream without a depth", replaced(u"BitDepth=\"24\"", u"BitDepth=\"0\"")},
      {"pixels without a current value", replaced(u"<Value IsCurrent=\"true\">RGB</Value>", u"<Value>RGB</Value>")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    currentText = c.current;
    MetadataInputs in = Inputs();
    // Matches the default block's 100 lines, so the line counts are consistent and the damaged
    // settings are what the case tests.
    in.sideLines[0] = 100;
    EXPECT_FALSE(Generate({}, {}, in));
  }
  MetadataInputs in = Inputs();
  // An empty callback leaves the generator no way to ask for the settings.
  in.currentForSource = nullptr;
  EXPECT_FALSE(Generate({}, {}, in));
  // Called directly because Generate() passes the address of its own string, and this call needs a
  // null result pointer.
  CImageMetadata generator(log);
  EXPECT_FALSE(generator.GenerateMetaData(MakeWindow({}), 1, 1, false, nullptr, u"ADF", 0, 0, 0, false, 0, in));
}

}  // namespace
