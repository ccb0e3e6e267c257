// A scanner's JPEG stream claims the window's lines in its frame header; the front end's file
// claims the lines the side carries, and decodes without a warning at that size.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ImageAssembler.h"
#include "JpegFrame.h"
#include "RoadImages.h"

namespace frontend {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A baseline JPEG of `width` x `rows`, gray (`components` 1: sample x of row y is x * 4 + y) or
// colour (3, at libjpeg's default sampling: luma 2 x 2, rows of blocks 16 lines high), with an APP1
// segment whose bytes look like a frame header, as a camera's Exif block may.
Bytes Encode(std::uint32_t width, std::uint32_t rows, int components) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = width;
  c.image_height = rows;
  c.input_components = components;
  c.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_start_compress(&c, TRUE);
  const std::uint8_t decoy[] = {'E', 'x', 'i', 'f', 0, 0, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x12, 0x34};
  jpeg_write_marker(&c, JPEG_APP0 + 1, decoy, sizeof decoy);
  std::vector<std::uint8_t> row(width * static_cast<std::uint32_t>(components));
  for (std::uint32_t y = 0; y < rows; ++y) {
    for (std::uint32_t x = 0; x < row.size(); ++x)
      row[x] = static_cast<std::uint8_t>(components == 1 ? x * 4 + y : x * 3 + y * 5);
    JSAMPROW p = row.data();
    jpeg_write_scanlines(&c, &p, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  Bytes jpeg(out, out + size);
  std::free(out);
  return jpeg;
}

Bytes EncodeGray(std::uint32_t width, std::uint32_t rows) { return Encode(width, rows, 1); }
Bytes EncodeColour(std::uint32_t width, std::uint32_t rows) { return Encode(width, rows, 3); }

// A frame may declare fewer lines than its stream codes only within the stream's last row of
// blocks: it then decodes cleanly at those lines; a row fewer leaves coded data over.
TEST(JpegFrame, AFrameEndsEarlierOnlyWithinItsLastRowOfBlocks) {
  struct Case {
    bool colour;
    std::uint32_t rows;
    long lines;
    bool same;
  };
  const Case cases[] = {
      {false, 40, 40, true}, {false, 40, 33, true},  {false, 40, 32, false}, {false, 36, 33, true},
      {true, 56, 49, true},  {true, 56, 48, false},  {true, 64, 57, true},   {false, 40, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.colour ? "colour " : "gray ") + std::to_string(c.rows) + " rows as " + std::to_string(c.lines));
    Bytes jpeg = c.colour ? EncodeColour(48, c.rows) : EncodeGray(48, c.rows);
    EXPECT_EQ(JpegCodesSameRows(jpeg, c.lines), c.same);
    if (c.lines < 1) continue;
    std::string why;
    ASSERT_TRUE(SetJpegFrameSize(&jpeg, 0, c.lines, &why)) << why;
    const auto image = roadimages::DecodeJpeg(jpeg, &why);
    ASSERT_TRUE(image.has_value()) << why;
    EXPECT_EQ(image->height, std::size_t(c.lines));
    EXPECT_EQ(image->warnings == 0, c.same);
  }
  EXPECT_FALSE(JpegCodesSameRows(Bytes{0xFF, 0xD8, 0xFF, 0xD9}, 8));
}

TEST(JpegFrame, TheHeightIsSetInTheFrameHeaderNotInAnotherSegment) {
  Bytes jpeg = EncodeGray(64, 40);
  const Bytes original = jpeg;
  ASSERT_EQ(JpegFrameHeight(jpeg), 40);
  std::string why;
  ASSERT_TRUE(SetJpegFrameSize(&jpeg, 0, 300, &why)) << why;
  EXPECT_EQ(JpegFrameHeight(jpeg), 300);
  EXPECT_EQ(JpegFrameWidth(jpeg), 64);
  // 40 = 0x0028 and 300 = 0x012C: the two bytes of the height changed, nothing else (the
  // look-alike in the APP1 segment among them).
  std::size_t changed = 0;
  for (std::size_t i = 0; i < jpeg.size(); ++i) changed += jpeg[i] != original[i];
  EXPECT_EQ(changed, 2u);
  const Bytes decoy = {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x12, 0x34};
  EXPECT_NE(std::search(jpeg.begin(), jpeg.end(), decoy.begin(), decoy.end()), jpeg.end());
}

TEST(JpegFrame, StreamsWithoutAFrameHeaderOrHeightsOutOfRangeAreRefused) {
  const Bytes good = EncodeGray(16, 16);
  const struct {
    const char* name;
    Bytes stream;
    long lines;
  } cases[] = {
      {"no start of image", Bytes(good.begin() + 2, good.end()), 16},
      {"markers only", {0xFF, 0xD8, 0xFF, 0xD9}, 16},
      {"cut in a segment", Bytes(good.begin(), good.begin() + 30), 16},
      {"garbage after the start", {0xFF, 0xD8, 0x12, 0x34, 0x56, 0x78}, 16},
      {"zero lines", good, 0},
      {"more lines than a frame holds", good, 65536},
  };
  {
    Bytes stream = good;
    std::string why;
    EXPECT_FALSE(SetJpegFrameSize(&stream, 70000, 16, &why));
    EXPECT_EQ(stream, good);
  }
  for (const auto& c : cases) {
    Bytes stream = c.stream;
    std::string why;
    EXPECT_FALSE(SetJpegFrameSize(&stream, 0, c.lines, &why)) << c.name;
    EXPECT_FALSE(why.empty()) << c.name;
    EXPECT_EQ(stream, c.stream) << c.name;
  }
}

// The scanner's stream declares more lines than the side has: the file the front end writes
// declares the side's lines, and decodes at that size without a warning.
TEST(JpegFrame, TheFrontEndWritesTheSidesLinesIntoItsFile) {
  char tmpl[] = "/tmp/tt35-jpegframe-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  Bytes stream = EncodeGray(64, 48);
  std::string why;
  ASSERT_TRUE(SetJpegFrameSize(&stream, 0, 200, &why));
  {
    const auto claimed = roadimages::DecodeJpeg(stream, &why);
    ASSERT_TRUE(claimed.has_value());
    EXPECT_GT(claimed->warnings, 0) << "the test stream should claim more lines than it has";
  }
  ImageAssembler assembler(dir);
  BlockLayout layout;
  layout.compression = 1;
  layout.page = 1;
  layout.boundary = 1;
  const std::size_t half = stream.size() / 2;
  ASSERT_TRUE(assembler.Add(layout, stream.data(), half));
  layout.boundary = 3;
  layout.length = 48;
  layout.width = 64;
  ASSERT_TRUE(assembler.Add(layout, stream.data() + half, stream.size() - half)) << assembler.Error();
  ASSERT_EQ(assembler.Files().size(), 1u);
  why.clear();
  const auto image = roadimages::DecodeJpeg(roadimages::ReadFile(assembler.Files()[0]), &why);
  ASSERT_TRUE(image.has_value()) << why;
  EXPECT_EQ(image->warnings, 0) << why;
  EXPECT_EQ(image->height, 48u);
  EXPECT_EQ(image->width, 64u);
  ASSERT_EQ(assembler.Sides().size(), 1u);
  EXPECT_EQ(assembler.Sides()[0].height, 48);
  EXPECT_EQ(assembler.Sides()[0].bytes, stream.size());
  std::filesystem::remove_all(dir);
}

// A double feed stopped the sheet before any line of its back: the back comes as the stream's
// headers and an end marker only (JPEG) or as no bytes (raster). Neither is written as a file, both
// are told as ended sides of the page; the front is written whole.
TEST(JpegFrame, ASideThatGotNoLinesIsEndedWithoutAFile) {
  char tmpl[] = "/tmp/tt35-jpegframe-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  const Bytes stream = EncodeGray(64, 48);
  std::size_t scan = 0;
  for (std::size_t i = 2; i + 3 < stream.size(); ++i)
    if (stream[i] == 0xFF && stream[i + 1] == 0xDA) {
      scan = i + 2 + (std::size_t{stream[i + 2]} << 8 | stream[i + 3]);
      break;
    }
  ASSERT_NE(scan, 0u);
  Bytes headers(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(scan));
  headers.push_back(0xFF);
  headers.push_back(0xD9);
  EXPECT_TRUE(JpegHasScanData(stream));
  EXPECT_FALSE(JpegHasScanData(headers));

  for (const long compression : {1L, 0L}) {
    SCOPED_TRACE(compression);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directory(dir);
    ImageAssembler assembler(dir);
    BlockLayout layout;
    layout.compression = compression;
    layout.pixels = 2;
    layout.bitsPerPixel = 8;
    layout.width = layout.bytesPerLine = 64;
    layout.length = 48;
    layout.xResolution = 100;
    layout.page = 3;
    layout.side = 0;
    layout.boundary = 2;
    const Bytes raster(64 * 48, 0x80);
    const Bytes& front = compression == 1 ? stream : raster;
    ASSERT_TRUE(assembler.Add(layout, front.data(), front.size())) << assembler.Error();
    layout.side = 1;
    layout.length = 0;
    layout.boundary = 6;
    if (compression == 1)
      ASSERT_TRUE(assembler.Add(layout, headers.data(), headers.size())) << assembler.Error();
    else
      ASSERT_TRUE(assembler.Add(layout, nullptr, 0)) << assembler.Error();
    ASSERT_EQ(assembler.Files().size(), 1u);
    EXPECT_NE(assembler.Files()[0].find("page-003-front"), std::string::npos);
    ASSERT_EQ(assembler.Sides().size(), 2u);
    EXPECT_FALSE(assembler.Sides()[0].empty);
    EXPECT_TRUE(assembler.Sides()[1].empty);
    EXPECT_EQ(assembler.Sides()[1].page, 3);
    EXPECT_EQ(assembler.Sides()[1].side, 1);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
  }
  std::filesystem::remove_all(dir);
}

// A side the scanner turned comes with the window's width in the stream's header: the file takes
// the width of the side's metadata too.
TEST(JpegFrame, TheWidthOfATurnedSideComesFromItsMetadata) {
  char tmpl[] = "/tmp/tt35-jpegframe-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  Bytes stream = EncodeGray(48, 64);
  std::string why;
  ASSERT_TRUE(SetJpegFrameSize(&stream, 64, 48, &why));  // the header as an unturned window gives it
  ImageAssembler assembler(dir);
  BlockLayout layout;
  layout.compression = 1;
  layout.page = 2;
  layout.side = 1;
  layout.boundary = 3;
  layout.width = 48;
  layout.length = 64;
  ASSERT_TRUE(assembler.Add(layout, stream.data(), stream.size())) << assembler.Error();
  ASSERT_EQ(assembler.Files(), std::vector<std::string>{dir + "/page-002-back.jpg"});
  const auto image = roadimages::DecodeJpeg(roadimages::ReadFile(assembler.Files()[0]), &why);
  ASSERT_TRUE(image.has_value()) << why;
  EXPECT_EQ(image->warnings, 0) << why;
  EXPECT_EQ(image->width, 48u);
  EXPECT_EQ(image->height, 64u);
  // The pixels are the encoded ones: row y, column x holds x * 4 + y (within JPEG's error).
  EXPECT_NEAR(image->Row(10)[20], 20 * 4 + 10, 8);
  std::filesystem::remove_all(dir);
}

// Black and white sent as a gray JPEG side with a threshold: the file is a 1-bit image, black
// where the gray sample is below the threshold.
TEST(JpegFrame, AGraySideWithAThresholdIsWrittenInBlackAndWhite) {
  char tmpl[] = "/tmp/tt35-jpegbw-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  const Bytes stream = EncodeGray(64, 16);  // row y, column x: x * 4 + y
  ImageAssembler assembler(dir);
  assembler.SetBlackAndWhiteThreshold(128);
  BlockLayout layout;
  layout.compression = 1;
  layout.page = 1;
  layout.boundary = 3;
  layout.width = 64;
  layout.length = 16;
  ASSERT_TRUE(assembler.Add(layout, stream.data(), stream.size())) << assembler.Error();
  ASSERT_EQ(assembler.Files(), std::vector<std::string>{dir + "/page-001-front.pnm"});
  std::string why;
  const auto image = roadimages::ReadPnm(assembler.Files()[0], &why);
  ASSERT_TRUE(image.has_value()) << why;
  EXPECT_EQ(image->bits, 1);
  EXPECT_EQ(image->width, 64u);
  EXPECT_EQ(image->height, 16u);
  // Well away from the threshold (x * 4 + 8 against 128) the JPEG error cannot flip a pixel.
  for (const std::size_t x : {0u, 10u, 20u, 40u, 50u, 60u}) {
    const bool black = (image->Row(8)[x / 8] >> (7 - x % 8)) & 1;
    EXPECT_EQ(black, x * 4 + 8 < 128) << x;
  }
  std::filesystem::remove_all(dir);
}

TEST(RasterFiles, PngHoldsTheSamePixelsAsPnm) {
  char tmpl[] = "/tmp/tt35-png-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  const struct {
    const char* name;
    long bpp, pixels, bpl, width;
    Bytes lines;
  } cases[] = {
      {"colour", 24, 0, 6, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
      {"gray", 8, 2, 3, 3, {10, 20, 30, 40, 50, 60}},
      {"line art", 1, 2, 2, 10, {0xB0, 0xC0, 0x0F, 0x40}},
  };
  for (const auto& c : cases) {
    BlockLayout l;
    l.bitsPerPixel = c.bpp;
    l.pixels = c.pixels;
    l.bytesPerLine = c.bpl;
    l.width = c.width;
    l.page = 1;
    l.boundary = 3;
    // A folder of each case's own: a file name already taken is never written again.
    const std::string caseDir = dir + "/" + c.name;
    std::filesystem::create_directory(caseDir);
    ImageAssembler png(caseDir, RasterFileFormat::kPng), pnm(caseDir, RasterFileFormat::kPnm);
    ASSERT_TRUE(png.Add(l, c.lines.data(), c.lines.size())) << c.name << png.Error();
    ASSERT_TRUE(pnm.Add(l, c.lines.data(), c.lines.size())) << c.name << pnm.Error();
    std::string why;
    const auto a = roadimages::ReadPng(png.Files()[0], &why);
    ASSERT_TRUE(a.has_value()) << c.name << why;
    const auto b = roadimages::ReadPnm(pnm.Files()[0], &why);
    ASSERT_TRUE(b.has_value()) << c.name << why;
    EXPECT_EQ(a->width, b->width) << c.name;
    EXPECT_EQ(a->height, b->height) << c.name;
    EXPECT_EQ(a->channels, b->channels) << c.name;
    // Bits past the width in a 1-bit row are padding, left out of the comparison.
    for (std::size_t r = 0; r < a->height; ++r)
      for (std::size_t x = 0; x < a->width; ++x) {
        if (a->bits == 1) {
          EXPECT_EQ((a->Row(r)[x / 8] >> (7 - x % 8)) & 1, (b->Row(r)[x / 8] >> (7 - x % 8)) & 1) << c.name;
        } else {
          for (int ch = 0; ch < a->channels; ++ch)
            EXPECT_EQ(a->Row(r)[x * a->channels + ch], b->Row(r)[x * b->channels + ch]) << c.name;
        }
      }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace frontend
