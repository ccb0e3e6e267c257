// The driver's frame around the engine's bare JPEG data: a stream of the simulated engine, framed
// here, must decode to the image the engine encoded; sizes, Exif bytes and refusals.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "CJpegFraming.h"
#include "enginesim/JpegProducer.h"
#include "testsupport/JpegDecoding.h"

using platform::BYTE;
using platform::DWORD;
using Bytes = std::vector<BYTE>;

namespace {

// The example tables of the JPEG standard in row order.
const BYTE kLuminance[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                             14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                             18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                             49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
// The engine and WriteJfifHeader both get the tables in this row order, while a JPEG table segment
// holds them in zigzag order. The round trip works only if both sides agree on the conversion.
const BYTE kChrominance[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                               24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                               99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                               99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// A page with a dark left half, a light right half and a block of fine stripes: a wrong table order
// or a wrong sampling declaration smears the stripes.
BYTE Page(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) {
  if (x >= width / 4 && x < width / 2 && y >= height / 4 && y < height / 2) {
    static const BYTE stripes[6] = {60, 110, 190, 200, 150, 70};
    // The pattern repeats every six pixels and shifts by one every three rows, so the stripes
    // slant and do not line up with the 8 x 8 blocks.
    return stripes[(x + y / 3) % 6];
  }
  return x < width / 2 ? 40 : 220;
}

// Asks for the size, then writes, as a caller of the two functions must, with the same code,
// depth, restart flag and texts in both calls. Width and height are cut to 16 bits, so they must
// stay below 65536.
Bytes Header(BYTE code, DWORD bpp, std::uint32_t width, std::uint32_t height, bool restart,
             const std::string& make = "Zendrel", const std::string& model = "Tolvin T35") {
  DWORD size = 0;
  EXPECT_TRUE(CJpegFraming::CXGetJFIFHeaderSize(code, bpp, &size, restart, make, model));
  // The 16 spare bytes let a writer that puts out more than announced show it in the written count
  // instead of running over the buffer.
  Bytes header(size + 16, 0xAA);
  DWORD written = 0;
  EXPECT_TRUE(CJpegFraming::WriteJfifHeader(header.data(), header.size(), code, bpp,
                                            static_cast<platform::WORD>(width), static_cast<platform::WORD>(height),
                                            200, 300, kLuminance, kChrominance, restart, make, model, &written));
  EXPECT_EQ(written, size);
  header.resize(written);
  return header;
}

// The side's stream as the read path builds it: header, chunks with restart markers between them,
// end of image.
Bytes Frame(const Bytes& header, const std::vector<enginesim::Bytes>& chunks) {
  Bytes out = header;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    // Markers stand between chunks, so a single chunk gets none and none follows the last one.
    if (i != 0) {
      BYTE marker[2];
      // The first marker, before chunk 1, has number 0 and becomes 0xD0. Narrowing to a byte wraps
      // at 256, a multiple of eight, so the cycle of eight markers runs on unbroken.
      CJpegFraming::WriteRestartMarker(static_cast<BYTE>(i - 1), marker);
      out.insert(out.end(), marker, marker + 2);
    }
    out.insert(out.end(), chunks[i].begin(), chunks[i].end());
  }
  BYTE eoi[2];
  CJpegFraming::WriteEndOfImage(eoi);
  out.insert(out.end(), eoi, eoi + 2);
  return out;
}

struct RoundTrip {
  const char* name;
  BYTE code;  // the window's sub-sampling code
  DWORD bpp;
  std::uint32_t width, height;
  bool restart;  // chunks of 65535 MCUs
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RoundTrip; without it a failing case would be printed as raw bytes.
void PrintTo(const RoundTrip& c, std::ostream* os) { *os << c.name; }

class JpegFramingRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(JpegFramingRoundTrip, EngineDataFramedByTheDriverDecodesToThePage) {
  const RoundTrip& c = GetParam();
  enginesim::JpegParams p;
  p.width = c.width;
  p.height = c.height;
  // The depth sets the component count here, while the code goes to the engine as its sampling.
  // Both must match what Header is given below, or the frame would describe other data than the
  // engine encoded.
  p.components = c.bpp == 24 ? 3 : 1;
  p.sampling = c.code;
  std::copy(std::begin(kLuminance), std::end(kLuminance), p.luminance);
  std::copy(std::begin(kChrominance), std::end(kChrominance), p.chrominance);
  p.restart65535 = c.restart;
  std::string why;
  const enginesim::Bytes file =
      enginesim::EncodeJpeg(p, [&](std::uint32_t x, std::uint32_t y) { return Page(x, y, c.width, c.height); }, &why);
  ASSERT_FALSE(file.empty()) << why;
  // Just the entropy-coded data is kept. The decoder therefore sees the driver's tables and frame,
  // and an error in them cannot be hidden by the engine's own header.
  const std::vector<enginesim::Bytes> chunks = enginesim::EntropyChunks(file);
  // With 8 x 8 MCUs, 2048 x 2100 gives 256 x 263 = 67328 and 2048 x 2056 gives 256 x 257 = 65792.
  // Both pass 65535 by less than a second interval, which makes two chunks.
  if (c.restart) {
    ASSERT_GT(chunks.size(), 1u) << "the case must cross a restart interval";
  }

  const Bytes stream = Frame(Header(c.code, c.bpp, c.width, c.height, c.restart), chunks);
  // The page is gray in every channel.
  const std::optional<testsupport::JpegImage> d = testsupport::DecodeJpeg(stream, {.gray = true, .keepApp1 = true});
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->warnings, 0);
  EXPECT_EQ(d->width, c.width);
  EXPECT_EQ(d->height, c.height);
  EXPECT_EQ(d->frameComponents, c.bpp == 24 ? 3 : 1);
  // The two resolutions differ on purpose: equal values would not show swapped axes.
  EXPECT_EQ(d->xDensity, 200u);
  EXPECT_EQ(d->yDensity, 300u);
  // Must stop the test when it fails, because the next line reads the first four bytes.
  ASSERT_GE(d->app1.size(), 6u);
  EXPECT_EQ(std::string(d->app1.begin(), d->app1.begin() + 4), "Exif");

  // Flat areas come back almost exactly; the stripes within what the tables allow.
  long worstFlat = 0;
  double stripesError = 0;
  std::size_t stripesCount = 0;
  for (std::uint32_t y = 0; y < c.height; ++y) {
    for (std::uint32_t x = 0; x < c.width; ++x) {
      const long diff = std::labs(long{d->pixels[std::size_t{y} * c.width + x]} - long{Page(x, y, c.width, c.height)});
      // Position within a cell of a quarter of the width and height. The tone changes and the
      // stripes' borders lie on cell borders, so a distance from the cell's edge is a distance
      // from them too.
      const std::uint32_t qx = x % (c.width / 4), qy = y % (c.height / 4);
      // An MCU is at most 16 pixels wide and high, so one that straddles a border spoils pixels
      // less than 16 away. At 320 x 256 the cells are 80 x 64, and columns 16 to 63 and rows 16 to
      // 47 of each are compared. A quarter must exceed 32 pixels in both directions to leave
      // anything.
      const bool nearEdge = qx < 16 || qx >= c.width / 4 - 16 || qy < 16 || qy >= c.height / 4 - 16;
      const bool stripes = x >= c.width / 4 && x < c.width / 2 && y >= c.height / 4 && y < c.height / 2;
      if (stripes && !nearEdge) {
        stripesError += static_cast<double>(diff);
        ++stripesCount;
      } else if (!stripes && !nearEdge && diff > worstFlat) {
        worstFlat = diff;
      }
    }
  }
  EXPECT_LE(worstFlat, 6);
  // Guards the division below and catches a page size too small to leave stripes inside the
  // margin.
  ASSERT_GT(stripesCount, 0u);
  EXPECT_LT(stripesError / static_cast<double>(stripesCount), 12.0);
}

// Codes 1, 2 and 3 stand for luminance sampling of 2 x 2, 2 x 1 and 1 x 1, so the MCUs are 16 x
// 16, 16 x 8 and 8 x 8 pixels. The name of a case becomes part of the test's name and must be
// unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Windows, JpegFramingRoundTrip,
    ::testing::Values(RoundTrip{"ColourCode1", 1, 24, 320, 256, false}, RoundTrip{"ColourCode2", 2, 24, 320, 256, false},
                      RoundTrip{"ColourCode3", 3, 24, 320, 256, false}, RoundTrip{"GrayCode4", 4, 8, 320, 256, false},
                      // 8 x 8 MCUs: more than 65535 of them, so one restart marker between two chunks.
                      RoundTrip{"GrayRestartChunks", 4, 8, 2048, 2100, true},
                      RoundTrip{"ColourRestartChunks", 3, 24, 2048, 2056, true}),
    [](const ::testing::TestParamInfo<RoundTrip>& i) { return std::string(i.param.name); });

struct SizeCase {
  BYTE code;
  DWORD bpp;
  bool restart;
  // Written as a sum of segments: 89 is the start marker (2), APP0 (18) and the first quantization
  // table (69). A second table adds 69, the restart interval 6, each pair of Huffman tables 216.
  // The frame header takes 19 bytes for three components or 13 for one, the scan header 14 or 10.
  DWORD withoutExif;  // the header less the APP1 segment
  BYTE sofComponents;
  BYTE firstSampling;
};

TEST(JpegFraming, HeaderSizeMatchesWhatTheWriterPutsOut) {
  const std::string make = "Kestu", model = "Kestu 700";  // 8 + 12 bytes of texts
  // Marker and length, the fixed part of the payload, then the storage of the two texts.
  const DWORD exif = 4 + 44 + 8 + 12;
  // Depth and code act separately: code 4 at 24 bits still carries both quantization tables and
  // all four Huffman tables, but declares one component. Code 0 at 8 bits gives the same header as
  // code 4.
  const SizeCase cases[] = {
      {2, 24, false, 89 + 69 + 19 + 432 + 14, 3, 0x21}, {1, 24, false, 89 + 69 + 19 + 432 + 14, 3, 0x22},
      {3, 24, true, 89 + 6 + 69 + 19 + 432 + 14, 3, 0x11}, {4, 24, false, 89 + 69 + 13 + 432 + 10, 1, 0x11},
      {4, 8, false, 89 + 13 + 216 + 10, 1, 0x11},          {4, 8, true, 89 + 6 + 13 + 216 + 10, 1, 0x11},
      {0, 8, false, 89 + 13 + 216 + 10, 1, 0x11},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << int{c.code} << " bpp " << c.bpp << " restart " << c.restart);
    DWORD size = 0;
    ASSERT_TRUE(CJpegFraming::CXGetJFIFHeaderSize(c.code, c.bpp, &size, c.restart, make, model));
    EXPECT_EQ(size, c.withoutExif + exif);
    Bytes header = Header(c.code, c.bpp, 1700, 2200, c.restart, make, model);
    ASSERT_EQ(header.size(), size);
    // Walk the segments: every length must land on the next marker, and SOF must say what the case says.
    std::size_t at = 2;
    bool sawSof = false, sawSos = false;
    while (at + 4 <= header.size()) {
      ASSERT_EQ(header[at], 0xFF) << "at " << at;
      const BYTE marker = header[at + 1];
      // Big-endian, and counts itself but not the marker, so the step to the next segment is 2 +
      // length.
      const std::size_t length = (std::size_t{header[at + 2]} << 8) | header[at + 3];
      // After marker and length come the precision, height, width, component count, and then the
      // first component's id and sampling byte. Height stands before width: 2200 is 08 98 at +5,
      // 1700 is 06 A4 at +7.
      if (marker == 0xC0) {
        sawSof = true;
        EXPECT_EQ(header[at + 5] << 8 | header[at + 6], 2200);
        EXPECT_EQ(header[at + 7] << 8 | header[at + 8], 1700);
        EXPECT_EQ(header[at + 9], c.sofComponents);
        EXPECT_EQ(header[at + 11], c.firstSampling);
      }
      if (marker == 0xDD) {
        // The interval must be the 65535 MCUs at which the engine's data is split, or the decoder
        // would look for markers in the wrong places.
        EXPECT_EQ(header[at + 4] << 8 | header[at + 5], 0xFFFF);
      }
      at += 2 + length;
      if (marker == 0xDA) {
        sawSos = true;
        // Entropy-coded data follows a scan header and has no segment lengths, so the walk has to
        // end here.
        break;
      }
    }
    EXPECT_TRUE(sawSof);
    EXPECT_TRUE(sawSos);
    EXPECT_EQ(at, header.size()) << "the scan header ends the header";
  }
}

TEST(JpegFraming, ExifPayloadCarriesMakeAndModelBytesAsGiven) {
  // Texts in the ANSI code page: 0xE9 is e with an acute accent.
  const std::string make = "Kestu";
  const std::string model = "T35 \xE9t\xE9s";  // 8 characters: 12 bytes in the value area
  const Bytes e = CJpegFraming::BuildExifSegment(make, model);
  // The result is the payload alone; marker and length account for the other 4 bytes in the header
  // size.
  ASSERT_EQ(e.size(), 44u + 8 + 12);
  // Offsets in the entries count from the "MM" six bytes in. The counts include the terminating
  // zero but not the padding: "Kestu" counts 6 and occupies 8.
  const Bytes fixed = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 0x2A, 0, 0, 0, 8, 0, 2,
                       // Make: tag, ASCII, count 6, value at 44 - 6
                       0x01, 0x0F, 0, 2, 0, 0, 0, 6, 0, 0, 0, 38,
                       // Model: count 9, value at 52 - 6
                       0x01, 0x10, 0, 2, 0, 0, 0, 9, 0, 0, 0, 46,
                       // no next IFD
                       0, 0, 0, 0};
  EXPECT_EQ(Bytes(e.begin(), e.begin() + 44), fixed);
  EXPECT_EQ(Bytes(e.begin() + 44, e.begin() + 52), (Bytes{'K', 'e', 's', 't', 'u', 0, 0, 0}));
  EXPECT_EQ(Bytes(e.begin() + 52, e.end()), (Bytes{'T', '3', '5', ' ', 0xE9, 't', 0xE9, 's', 0, 0, 0, 0}));

  struct Storage {
    const char* text;
    std::size_t bytes;
  };
  // Length plus the terminating zero, rounded up to a multiple of four: 7 + 1 stays 8, 8 + 1
  // becomes 12, and the empty text still takes 4.
  for (const Storage& s : {Storage{"", 4}, Storage{"Kestu", 8}, Storage{"Tolvin7", 8}, Storage{"Tolvin78", 12}}) {
    EXPECT_EQ(CJpegFraming::ExifTextStorage(s.text), s.bytes) << s.text;
  }
}

TEST(JpegFraming, TextsTooLongForOneSegmentLeaveOutTheExifAndKeepTheSizeExact) {
  // A segment length has 16 bits, so a payload of more than 65533 bytes cannot be declared.
  const std::string make = "Zendrel", model(70000, 'M');
  EXPECT_TRUE(CJpegFraming::BuildExifSegment(make, model).empty());
  DWORD size = 0;
  ASSERT_TRUE(CJpegFraming::CXGetJFIFHeaderSize(2, 24, &size, false, make, model));
  EXPECT_EQ(size, 89u + 69 + 19 + 432 + 14);
  const Bytes header = Header(2, 24, 64, 64, false, make, model);
  EXPECT_EQ(header.size(), size);
  EXPECT_EQ(header[2], 0xFF);
  EXPECT_EQ(header[3], 0xE0);
  // Start marker (2) and APP0 (18) end at 20, where APP1 would otherwise stand.
  EXPECT_EQ(header[20], 0xFF);
  EXPECT_EQ(header[21], 0xDB) << "no APP1 after APP0";
}

TEST(JpegFraming, WriterRefusesBadArgumentsAndWritesNothing) {
  DWORD size = 0;
  ASSERT_TRUE(CJpegFraming::CXGetJFIFHeaderSize(2, 24, &size, false, "Zendrel", "T35"));
  EXPECT_FALSE(CJpegFraming::CXGetJFIFHeaderSize(2, 24, nullptr, false, "Zendrel", "T35"));
  const Bytes shortTable(63, 1), longTable(65, 1);
  struct Refusal {
    const char* name;
    std::size_t bufferSize;
    DWORD bpp;
    std::span<const BYTE> luminance, chrominance;
    bool nullBuffer;
  };
  const Refusal cases[] = {
      {"null buffer", size, 24, kLuminance, kChrominance, true},
      {"one byte short", size - 1, 24, kLuminance, kChrominance, false},
      {"short luminance", size, 24, shortTable, kChrominance, false},
      {"long luminance", size, 24, longTable, kChrominance, false},
      {"short chrominance for colour", size, 24, kLuminance, shortTable, false},
      {"missing chrominance for colour", size, 24, kLuminance, {}, false},
  };
  for (const Refusal& r : cases) {
    // The real buffer is larger than the size passed in, so a write beyond the stated size stays
    // in owned memory and shows as a changed 0xAA.
    Bytes buffer(size + 8, 0xAA);
    // A nonzero start value proves that a refusal sets the count to 0 and does not just leave it
    // alone.
    DWORD written = 123;
    EXPECT_FALSE(CJpegFraming::WriteJfifHeader(r.nullBuffer ? nullptr : buffer.data(), r.bufferSize, 2, r.bpp, 64,
                                               64, 200, 200, r.luminance, r.chrominance, false, "Zendrel", "T35",
                                               &written))
        << r.name;
    EXPECT_EQ(written, 0u) << r.name;
    EXPECT_EQ(buffer, Bytes(size + 8, 0xAA)) << r.name;
  }
  // Gray windows have no chrominance table to give.
  DWORD graySize = 0;
  ASSERT_TRUE(CJpegFraming::CXGetJFIFHeaderSize(4, 8, &graySize, false, "Zendrel", "T35"));
  // Exactly the announced size is enough; one byte less is refused above.
  Bytes buffer(graySize);
  DWORD written = 0;
  EXPECT_TRUE(CJpegFraming::WriteJfifHeader(buffer.data(), buffer.size(), 4, 8, 64, 64, 200, 200, kLuminance, {},
                                            false, "Zendrel", "T35", &written));
  EXPECT_EQ(written, graySize);
}

TEST(JpegFraming, MarkersCountRestartsModuloEight) {
  // Ten values run past the wrap: number 8 gives 0xD0 again and 9 gives 0xD1.
  const BYTE expected[] = {0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD0, 0xD1};
  for (BYTE n = 0; n < 10; ++n) {
    BYTE out[2] = {};
    CJpegFraming::WriteRestartMarker(n, out);
    EXPECT_EQ(out[0], 0xFF);
    EXPECT_EQ(out[1], expected[n]);
  }
  BYTE eoi[2] = {};
  CJpegFraming::WriteEndOfImage(eoi);
  EXPECT_EQ(eoi[0], 0xFF);
  EXPECT_EQ(eoi[1], 0xD9);
}

}  // namespace
