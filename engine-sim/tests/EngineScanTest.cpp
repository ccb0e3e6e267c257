// Scan jobs at the USB-socket level: page start, image reads in each transfer mode, side ends,
// JPEG that decodes once framed, and the conditions a sheet or the unit carries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "EngineHost.h"
#include "JpegFraming.h"
#include "enginesim/PageContent.h"

namespace enginesim::test {
namespace {

// Quantization tables shared by the JPEG tests. The tablesInit object fills them before main runs,
// so a test may read them at once. kLum climbs from 8 to 39 and kChrom from 10 to 41, so no entry
// is zero and each fits one byte. Tests must not change them, because the same arrays are both
// sent to the engine and used later to frame its output.
std::uint8_t kLum[64], kChrom[64];
struct TablesInit {
  TablesInit() {
    for (int i = 0; i < 64; ++i) {
      kLum[i] = static_cast<std::uint8_t>(8 + i / 2);
      kChrom[i] = static_cast<std::uint8_t>(10 + i / 2);
    }
  }
} tablesInit;

// Four header bytes and two tables of 64 make 4 + 128 = 132 bytes, the length PrepareJob announces
// in the command. Luminance goes first, the order in which the tables are also handed to
// FrameJpeg.
Bytes TablesSend() {
  Bytes d = {0, 0, 0x64, 0x84};
  d.insert(d.end(), kLum, kLum + 64);
  d.insert(d.end(), kChrom, kChrom + 64);
  return d;
}

// The host's job start and page preparation; returns the reported transfer mode.
int PrepareJob(EngineHost& h, const WindowSpec& w) {
  // Bit 0 of byte 4 tells whether paper is loaded, so sheets must be loaded before PrepareJob is
  // called. With an empty tray this first expectation already fails.
  Outcome media = h.New([] { Bytes b = Blk(0xE8, 10, 5); return b; }(), 5);
  EXPECT_EQ(media.data[4] & 1, 1);
  EXPECT_EQ(h.New(Typed(0xA8, 0xA0, 5), 5).data[4], 1);
  EXPECT_EQ(h.New(Blk(0xE6, 11, 2)).ss, 0);
  EXPECT_EQ(h.New(Blk(0xE4, 10, 0x60), 0, WindowBlock(w)).ss, 0);
  // A compressed window needs its tables before the page start at the end of this function, or
  // that start is refused. Raw windows skip the step.
  if (w.compression) {
    EXPECT_EQ(h.New(Typed(0xAA, 0x8B, 132), 0, TablesSend()).ss, 0);
  }
  // The mode is asked for after the window has been sent because the answer depends on it: an
  // engine left at its defaults reports 3 for a raw window and 6 for a JPEG one.
  Outcome mode = h.New(Typed(0xA8, 0xB2, 7), 7);
  EXPECT_EQ(h.New(Typed(0xA8, 0x60, 36), 36).ss, 0);
  // The identity matrix, as the host sends it.
  EXPECT_EQ(h.New(Typed(0xAA, 0x83, 22), 0, Bytes{0, 0, 2, 0x16, 0, 4, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 4}).ss, 0);
  std::uint32_t bpl = w.bytesPerLine;
  // Both background reads send the same command, and only their order tells the sides apart: the
  // first answers for the front, the second for the back. Each returns one line of bpl equal
  // bytes.
  Outcome bgFront = h.New(Typed(0xA8, 0x9B, bpl), bpl);
  Outcome bgBack = h.New(Typed(0xA8, 0x9B, bpl), bpl);
  EXPECT_EQ(bgFront.data, Bytes(bpl, kBackgroundFront));
  EXPECT_EQ(bgBack.data, Bytes(bpl, kBackgroundBack));
  // This starts the first page, so callers go straight to reading images after PrepareJob. For a
  // later sheet they send this block alone, since the window and the tables stay in force.
  EXPECT_EQ(h.New(Blk(0xE6, 11, 0)).ss, 0);
  return mode.data[4];
}

// Reads image blocks of L bytes until `ends` side ends (80/04 or 80/21) were reported.
std::vector<Outcome> ReadPage(EngineHost& h, std::uint32_t L, int ends) {
  // Collects the replies in arrival order, the one with the last side end included, so
  // reads.back() carries its sense data. The caller gives the number of ends to wait for: one for
  // a single side or for mode 3, where both sides end together, and two for the other duplex
  // modes.
  std::vector<Outcome> reads;
  // The cap of 20000 reads turns an engine that reports no side end into a failed test instead of
  // an endless loop.
  for (int i = 0; i < 20000 && ends > 0; ++i) {
    Outcome o = h.New(Typed(0xA8, 0x00, L), L);
    EXPECT_TRUE(o.transportOk);
    if (!o.transportOk) break;
    EXPECT_FALSE(o.data.empty());
    if (o.ss == 2) {
      EXPECT_EQ(o.Asc(), 0x80);
      EXPECT_EQ(o.Info(), o.data.size());  // the count delivered, not a residual
      // Codes 04 and 21 both finish a side and count down. Code 22 ends a transfer while its side
      // goes on, so reading continues. Any other code is a failure: that reply is stored here,
      // because the break skips the common push_back below, and the caller finds it last.
      if (o.Ascq() == 0x04 || o.Ascq() == 0x21) --ends;
      else if (o.Ascq() != 0x22) {
        reads.push_back(o);
        break;
      }
    } else {
      EXPECT_EQ(o.data.size(), L);  // good status always means the full request
    }
    reads.push_back(o);
  }
  return reads;
}

// Flattens the reads into one (side, line) pair per scan line, so the result does not depend on
// how lines were spread over transfers. Each read must hold whole lines of bpl bytes. A line
// without a readable stamp ends the list early, which also makes the caller's comparison with the
// full sequence fail.
std::vector<std::pair<char, std::uint32_t>> Stamps(const std::vector<Outcome>& reads, std::uint32_t bpl,
                                                   std::uint32_t sheet) {
  std::vector<std::pair<char, std::uint32_t>> seq;
  for (const Outcome& o : reads) {
    EXPECT_EQ(o.data.size() % bpl, 0u);
    for (std::size_t at = 0; at + bpl <= o.data.size(); at += bpl) {
      auto s = ReadStamp(&o.data[at], bpl);
      EXPECT_TRUE(s.has_value());
      if (!s) return seq;
      EXPECT_EQ(s->sheet, sheet);
      seq.emplace_back(SideLetter(s->side), s->line);
    }
  }
  return seq;
}

// Each mode gets its own EngineHost and scans two sheets, so the line order is checked on the
// first page and again on a page started without a new window.
TEST(EngineScan, RawDuplexSidesArriveInTheOrderOfEachTransferMode) {
  const std::uint32_t bpl = 200, lines = 40, readLines = 8;
  // Builds the expected line order independently of the engine. In mode 6 with 12-line chunks it
  // is F0-11, B0-11, F12-23, B12-23, F24-35, B24-35 and then F36-39, B36-39.
  auto expected = [&](int mode) {
    std::vector<std::pair<char, std::uint32_t>> e;
    auto run = [&](char s, std::uint32_t from, std::uint32_t n) {
      for (std::uint32_t l = from; l < from + n && l < lines; ++l) e.emplace_back(s, l);
    };
    // Mode 0 changes sides with each read, so its chunk is the 8 lines one read asks for. Modes 3
    // and 6 switch after a fixed number of lines, 16 and 12, whatever the read size.
    std::uint32_t chunk = mode == 3 ? 16 : mode == 6 ? 12 : readLines;
    if (mode == 5) {
      run('F', 0, lines);
      run('B', 0, lines);
    } else {
      for (std::uint32_t l = 0; l < lines; l += chunk) {
        run('F', l, chunk);
        run('B', l, chunk);
      }
    }
    return e;
  };
  // lastB depends on what the last end covers: both sides in mode 3, 2 * 40 = 80, one whole side
  // in modes 0 and 5, 40, and just the final chunk in mode 6, 40 % 12 = 4.
  struct Case {
    int mode;
    int ends;
    std::uint32_t lastB;  // B of the last end
  } cases[] = {{3, 1, 2 * lines}, {0, 2, lines}, {5, 2, lines}, {6, 2, lines % 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    EngineHost h;
    // Mode 3 is left unset on purpose of the check in PrepareJob, which then confirms that it is
    // the engine's default for a raw window. For mode 6 the second argument must match the 12-line
    // chunk used in expected().
    if (c.mode != 3) h.engine().SetTransferMode(c.mode, c.mode == 6 ? 12 : 16);
    h.engine().LoadSheets({Sheet{}, Sheet{}});
    WindowSpec w;
    w.bytesPerLine = bpl;
    w.linesPerSide = lines;
    for (std::uint32_t sheet = 1; sheet <= 2; ++sheet) {
      if (sheet == 1) {
        EXPECT_EQ(PrepareJob(h, w), c.mode);
      } else {
        EXPECT_EQ(h.New(Blk(0xE6, 11, 0)).ss, 0);
      }
      std::vector<Outcome> reads = ReadPage(h, bpl * readLines, c.ends);
      ASSERT_FALSE(reads.empty());
      EXPECT_EQ(Stamps(reads, bpl, sheet), expected(c.mode));
      const Outcome& last = reads.back();
      EXPECT_EQ(last.B(), c.lastB);
      EXPECT_EQ(last.A(), bpl);
      EXPECT_EQ(last.AsByte(), bpl);
      EXPECT_EQ(h.New(Blk(0xE7, 11, 0)).ss, 0);
      // Nothing of the page is left to read.
      EXPECT_EQ(h.New(Typed(0xA8, 0x00, 512), 512).Asc(), 0x2C);
    }
    EXPECT_EQ(h.New([] { Bytes b = Blk(0xE8, 10, 5); return b; }(), 5).data[4], 0);  // tray empty
    EXPECT_EQ(h.New(Blk(0xE7, 11, 2)).ss, 0);
    EXPECT_EQ(h.New(Blk(0xE7, 11, 2)).ss, 0);  // idempotent
    // The counters are big-endian 32-bit values. This engine has scanned just the two sheets of
    // the current case, hence 2.
    Bytes nvm = h.engine().Nvm();
    EXPECT_EQ(GetBe32(&nvm[8]), 2u);   // duplex sheets
    EXPECT_EQ(GetBe32(&nvm[73]), 2u);  // rollers
  }
}

// One line is 3 * 100 = 300 bytes and the side has 10 lines, so a single read of 3000 bytes brings
// all of it together with its end. Only the first line is taken apart.
TEST(EngineScan, ColourRawCarriesTheStampInEveryPlaneOrPixel) {
  for (ColourOrder order : {ColourOrder::kPlanes, ColourOrder::kPixels}) {
    EngineHost h;
    h.engine().SetColourOrder(order);
    h.engine().LoadSheets({Sheet{}});
    WindowSpec w;
    w.composition = 128;
    w.bytesPerLine = 3 * 100;
    w.feeder = 1;
    w.linesPerSide = 10;
    PrepareJob(h, w);
    std::vector<Outcome> reads = ReadPage(h, 300 * 10, 1);
    ASSERT_EQ(reads.size(), 1u);
    const Bytes& line = reads[0].data;
    for (int c = 0; c < 3; ++c) {
      Bytes plane(16);
      // Gathers the first 16 samples of component c. With planes they lie side by side from offset
      // c * 100, so plane 2 starts at 200; with pixels they lie three bytes apart, so component 2
      // is at 2, 5, 8 and so on.
      for (int i = 0; i < 16; ++i) plane[i] = order == ColourOrder::kPlanes ? line[c * 100 + i] : line[i * 3 + c];
      auto s = ReadStamp(plane.data(), 16);
      ASSERT_TRUE(s);
      EXPECT_EQ(s->line, 0u);
    }
  }
}

// The code goes both into the window's compressArg and into FrameJpeg, so the header built by the
// host matches the sampling the engine used. readSize is just the transfer length and need not
// line up with chunks.
struct JpegCase {
  const char* what;
  std::uint32_t composition;
  std::uint8_t code;
  std::uint32_t width, lines;
  std::uint32_t readSize;
};

// Collects each side's chunks as the host does (mode 6: chunks alternate while both sides run).
std::map<char, std::vector<Bytes>> ReadJpegPage(EngineHost& h, std::uint32_t L) {
  std::map<char, std::vector<Bytes>> sides;
  // The replies do not say which side they belong to. It is inferred from the alternation,
  // starting with the front, so one missed chunk end would file later data under the wrong side.
  char cur = 'F';
  bool ended[2] = {false, false};
  Bytes chunk;
  for (int i = 0; i < 100000 && !(ended[0] && ended[1]); ++i) {
    Outcome o = h.New(Typed(0xA8, 0x00, L), L);
    EXPECT_TRUE(o.transportOk);
    if (!o.transportOk) break;
    chunk.insert(chunk.end(), o.data.begin(), o.data.end());
    // Good status means the chunk continues in the next read. Only a reply with ss 2 closes it,
    // and its own data still belongs to that chunk, which is why the bytes are appended first.
    if (o.ss != 2) continue;
    EXPECT_EQ(o.Info(), o.data.size());
    sides[cur].push_back(chunk);
    chunk.clear();
    if (o.Ascq() == 0x04) ended[cur == 'B'] = true;
    else EXPECT_EQ(o.Ascq(), 0x22);
    char other = cur == 'F' ? 'B' : 'F';
    // The turn passes to the other side unless that side has ended. If the front ends while the
    // back has two chunks left, both are read as B without switching back.
    if (!ended[other == 'B']) cur = other;
  }
  return sides;
}

TEST(EngineScan, JpegDuplexSidesDecodeOnceFramedAndCarryTheirSheetAndSide) {
  // Read sizes run from 64 bytes to 0x20000, so a chunk arrives in many pieces or few. The 197 by
  // 50 case ends inside an 8 by 8 block in both directions: 197 = 24 * 8 + 5 and 50 = 6 * 8 + 2.
  const JpegCase cases[] = {
      {"colour H2V2", 128, 1, 240, 96, 4096},
      {"colour H2V1", 128, 2, 200, 64, 64 * 10},
      {"colour H1V1", 128, 3, 208, 48, 64},
      {"gray", 16, 4, 197, 50, 1024},
      {"gray, several chunks", 16, 4, 2048, 2056, 0x20000},
  };
  for (const JpegCase& c : cases) {
    SCOPED_TRACE(c.what);
    EngineHost h;
    h.engine().LoadSheets({Sheet{}, Sheet{}});
    WindowSpec w;
    w.composition = c.composition;
    // bytesPerLine describes the uncompressed line, so a colour window needs three bytes per pixel
    // even though JPEG data is sent.
    w.bytesPerLine = c.composition == 128 ? 3 * c.width : c.width;
    w.linesPerSide = c.lines;
    w.compression = 3;
    w.compressArg = c.code;
    for (std::uint32_t sheet = 1; sheet <= 2; ++sheet) {
      if (sheet == 1) {
        EXPECT_EQ(PrepareJob(h, w), 6);
      } else {
        ASSERT_EQ(h.New(Blk(0xE6, 11, 0)).ss, 0);
      }
      auto sides = ReadJpegPage(h, c.readSize);
      ASSERT_EQ(sides.size(), 2u);
      for (auto& [letter, chunks] : sides) {
        // At 2056 lines a side must come in more than one chunk. Without this check the case could
        // pass without testing how FrameJpeg joins them.
        if (c.lines > 2000) {
          EXPECT_GT(chunks.size(), 1u);
        }
        Bytes file = FrameJpeg(chunks, c.composition == 128, c.code, c.width, c.lines, kLum, kChrom, true);
        auto img = DecodeJpeg(file);
        ASSERT_TRUE(img) << letter;
        EXPECT_EQ(img->warnings, 0);
        EXPECT_EQ(img->height, c.lines);
        // The band read back from the decoded pixels names the sheet and side, which proves that
        // ReadJpegPage sorted the chunks correctly and that the second page is not the first one
        // again.
        auto band = ReadJpegBand(img->pixels.data(), img->width, img->height, img->components);
        ASSERT_TRUE(band) << letter;
        EXPECT_EQ(band->sheet, sheet);
        EXPECT_EQ(SideLetter(band->side), letter);
      }
      EXPECT_EQ(h.New(Blk(0xE7, 11, 0)).ss, 0);
    }
  }
}

// The rows the encoder takes are the JPEG source samples, in and below the code band, at widths
// that end inside a cell and a run, gray and colour, blank or not.
TEST(EngineScan, JpegSourceRowsAreTheSourceSamples) {
  for (std::uint32_t sheet : {1u, 7u, 300u})
    for (Side side : {Side::kFront, Side::kBack})
      for (std::uint32_t width : {1u, 13u, 197u, 2552u})
        for (int components : {1, 3})
          for (bool blank : {false, true})
            for (std::uint32_t y : {0u, 7u, 8u, 15u, 16u, 17u, 63u, 64u, 71u, 200u, 3311u}) {
              // The row is filled with 0x5A first so that samples JpegSampleRow leaves unwritten
              // do not pass as zeros.
              std::vector<std::uint8_t> row(std::size_t{width} * components, 0x5A);
              JpegSampleRow(sheet, side, y, width, components, blank, row.data());
              for (std::uint32_t x = 0; x < width; ++x)
                for (int k = 0; k < components; ++k)
                  ASSERT_EQ(row[std::size_t{x} * components + k], JpegSample(sheet, side, x, y, blank))
                      << sheet << " " << SideLetter(side) << " w" << width << " c" << components << " b" << blank
                      << " (" << x << ", " << y << ")";
            }
}

// The engine encodes the next sheets' JPEG sides while the host reads the current page; a window
// or tables sent between pages must still shape the next page, and every sheet comes in its turn.
TEST(EngineScan, JpegPagesAheadFollowAWindowOrTablesChangedBetweenPages) {
  EngineHost h;
  h.engine().LoadSheets({Sheet{}, Sheet{}, Sheet{}, Sheet{}});
  WindowSpec w;
  w.composition = 128;
  w.bytesPerLine = 3 * 240;
  w.linesPerSide = 96;
  w.compression = 3;
  w.compressArg = 1;
  EXPECT_EQ(PrepareJob(h, w), 6);
  // The flags say what is sent before the sheet's page, while width, lines and colour describe the
  // result expected for it. A window or tables stay in force until replaced, so sheet 4 sends
  // nothing and still expects what sheets 2 and 3 set.
  struct Step {
    std::uint32_t width, lines;
    bool colour, newWindow, newTables;
  };
  const Step steps[] = {
      {240, 96, true, false, false},   // sheet 1
      {160, 64, false, true, false},   // sheet 2: gray, narrower, shorter
      {160, 64, false, false, true},   // sheet 3: other tables
      {160, 64, false, false, false},  // sheet 4: as sheet 3
  };
  // Local copies track the tables sent last. The global ones must keep their values for the other
  // tests.
  std::uint8_t lum[64], chrom[64];
  std::copy(kLum, kLum + 64, lum);
  std::copy(kChrom, kChrom + 64, chrom);
  for (std::uint32_t sheet = 1; sheet <= 4; ++sheet) {
    SCOPED_TRACE(sheet);
    const Step& s = steps[sheet - 1];
    if (s.newWindow) {
      // Starts from the first window so that the compression setting carries over, and changes the
      // four fields that make the page gray and smaller. It is sent after the previous page's end
      // and before the next start.
      WindowSpec g = w;
      g.composition = 16;
      g.bytesPerLine = s.width;
      g.linesPerSide = s.lines;
      g.compressArg = 4;
      ASSERT_EQ(h.New(Blk(0xE4, 10, 0x60), 0, WindowBlock(g)).ss, 0);
    }
    if (s.newTables) {
      // The new values run from 40 to 103 and from 50 to 113, well above the first set, so a side
      // encoded ahead with the old tables would decode to clearly wrong brightness.
      for (int i = 0; i < 64; ++i) {
        lum[i] = static_cast<std::uint8_t>(40 + i);
        chrom[i] = static_cast<std::uint8_t>(50 + i);
      }
      Bytes d = {0, 0, 0x64, 0x84};
      d.insert(d.end(), lum, lum + 64);
      d.insert(d.end(), chrom, chrom + 64);
      ASSERT_EQ(h.New(Typed(0xAA, 0x8B, 132), 0, d).ss, 0);
    }
    if (sheet > 1) {
      ASSERT_EQ(h.New(Blk(0xE6, 11, 0)).ss, 0);
    }
    auto sides = ReadJpegPage(h, 4096);
    ASSERT_EQ(sides.size(), 2u);
    for (auto& [letter, chunks] : sides) {
      Bytes file = FrameJpeg(chunks, s.colour, s.colour ? 1 : 4, s.width, s.lines, lum, chrom, true);
      auto img = DecodeJpeg(file);
      ASSERT_TRUE(img) << letter;
      EXPECT_EQ(img->warnings, 0);
      EXPECT_EQ(img->width, s.width);
      EXPECT_EQ(img->height, s.lines);
      auto band = ReadJpegBand(img->pixels.data(), img->width, img->height, img->components);
      ASSERT_TRUE(band) << letter;
      EXPECT_EQ(band->sheet, sheet);
      EXPECT_EQ(SideLetter(band->side), letter);
      // Decoded with the tables the host sent last, the side is its source within JPEG losses
      // (encoded with other tables, every coefficient would come back scaled).
      double error = 0;
      // Sums the absolute difference between the first component of each pixel and its source
      // sample. One component is enough, since the source has the same value in all of them.
      for (std::uint32_t y = 0; y < img->height; ++y)
        for (std::uint32_t x = 0; x < img->width; ++x)
          error += std::abs(int{img->pixels[(std::size_t{y} * img->width + x) * img->components]} -
                            int{JpegSample(sheet, band->side, x, y, false)});
      // This is the mean error per pixel. Converting to double before multiplying gives a
      // fractional average instead of an integer division.
      EXPECT_LT(error / (static_cast<double>(img->width) * img->height), 12.0);
    }
    EXPECT_EQ(h.New(Blk(0xE7, 11, 0)).ss, 0);
  }
}

TEST(EngineScan, EngineFramedJpegIsACompleteFileWithMakeAndModelInItsExif) {
  Profile p;
  // This profile bit makes the engine deliver a finished JPEG file, so the replies are simply
  // joined below and FrameJpeg is not used.
  p.b96 |= 0x01;
  EngineHost h(p);
  h.engine().LoadSheets({Sheet{}});
  WindowSpec w;
  w.feeder = 1;
  w.compression = 3;
  w.bytesPerLine = 256;
  w.linesPerSide = 64;
  PrepareJob(h, w);
  Bytes file;
  for (int i = 0; i < 100; ++i) {
    Outcome o = h.New(Typed(0xA8, 0x00, 1024), 1024);
    ASSERT_TRUE(o.transportOk);
    file.insert(file.end(), o.data.begin(), o.data.end());
    if (o.ss == 2) {
      EXPECT_EQ(o.Ascq(), 0x04);
      break;
    }
  }
  ASSERT_GT(file.size(), 64u);
  EXPECT_EQ((Bytes{file[0], file[1], file[2], file[3]}), (Bytes{0xFF, 0xD8, 0xFF, 0xE1}));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&file[6]), 4), "Exif");
  // The APP1 length at offset 4 is big-endian and counts its own two bytes, so the segment ends at
  // 4 + app1.
  std::size_t app1 = GetBe16(&file[4]);
  // No 0xFF from the TIFF header to the end of the APP1 value area.
  for (std::size_t i = 12; i < 4 + app1; ++i) EXPECT_NE(file[i], 0xFF) << i;
  // The TIFF header follows 2 bytes of SOI, 2 of marker, 2 of length and the 6 of the Exif
  // identifier: 12 in all. Offsets inside the directory count from here, not from the start of the
  // file.
  const std::uint8_t* tiff = &file[12];
  // The directory starts at 8 with a two-byte count, and its entries are 12 bytes long, at 10 and
  // 22. In an entry the tag is at +0, the type at +2 and the value offset at +8, hence the reads
  // at 18 and 30. Type 2 is ASCII, whose closing zero byte ends the strings built below.
  EXPECT_EQ(GetBe16(tiff + 8), 2);  // entries in the first IFD
  EXPECT_EQ(GetBe16(tiff + 10), 0x010F);
  EXPECT_EQ(GetBe16(tiff + 12), 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(tiff + GetBe32(tiff + 18))), "Zendrel");
  EXPECT_EQ(GetBe16(tiff + 22), 0x0110);
  EXPECT_EQ(GetBe16(tiff + 24), 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(tiff + GetBe32(tiff + 30))), "TT35 Duplex");
  auto img = DecodeJpeg(file);
  ASSERT_TRUE(img);
  auto band = ReadJpegBand(img->pixels.data(), img->width, img->height, img->components);
  ASSERT_TRUE(band);
  EXPECT_EQ(band->sheet, 1u);
}

TEST(EngineScan, JpegWindowWithoutTablesCannotStartAPage) {
  EngineHost h;
  h.engine().LoadSheets({Sheet{}});
  WindowSpec w;
  w.compression = 3;
  EXPECT_EQ(h.New(Blk(0xE4, 10, 0x60), 0, WindowBlock(w)).ss, 0);
  // The window alone is accepted; the lack of tables shows up at the page start, with the same
  // 0x2C that a start without a window gives.
  Outcome o = h.New(Blk(0xE6, 11, 0));
  EXPECT_EQ(o.ss, 2);
  EXPECT_EQ(o.Asc(), 0x2C);
}

// Ten polls back to back, as the host's unit-ready wait makes them.
std::vector<Outcome> TenPolls(EngineHost& h) {
  std::vector<Outcome> v;
  for (int i = 0; i < 10; ++i) v.push_back(h.New(Poll(), 44));
  return v;
}

TEST(EngineScan, UnitConditionsHoldForEveryPollUntilCleared) {
  // set changes the unit's state through SetUnit, and the three numbers are expected in bytes 5, 7
  // and 8 of each poll's data.
  struct Case {
    const char* what;
    std::function<void(UnitState&)> set;
    std::uint8_t key, asc, ascq;
  } cases[] = {
      {"cover open", [](UnitState& u) { u.coverOpen = true; }, 2, 0x80, 0x02},
      {"locked", [](UnitState& u) { u.locked = true; }, 2, 0x15, 0x04},
      {"not ready", [](UnitState& u) { u.notReady = true; }, 2, 0, 0},
      {"jammed", [](UnitState& u) { u.jammed = true; }, 3, 0x80, 0x01},
      {"double feed at job start", [](UnitState& u) { u.doubleFeedAtPolls = true; }, 3, 0x80, 0x05},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EngineHost h;
    h.engine().SetUnit(c.set);
    for (const Outcome& p : TenPolls(h)) {
      EXPECT_EQ(p.ss, 0);  // conditions travel in the poll's data, never in the status
      EXPECT_EQ(p.data[5], c.key);
      EXPECT_EQ(p.data[7], c.asc);
      EXPECT_EQ(p.data[8], c.ascq);
    }
    // Polling does not use these conditions up, so the state is reset to its defaults before the
    // final poll can report key 0.
    h.engine().SetUnit([](UnitState& u) { u = UnitState{}; });
    EXPECT_EQ(h.New(Poll(), 44).data[5], 0);
  }
  EngineHost busy;
  busy.engine().SetUnit([](UnitState& u) { u.busyPolls = 3; });
  // Unlike the conditions above, busyPolls runs down as the host polls: with 3, polls 0 to 2
  // report key 2 and polls 3 to 9 report 0.
  auto polls = TenPolls(busy);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(polls[i].data[5], i < 3 ? 2 : 0) << i;
  EXPECT_EQ(polls[0].data[7], 0x80);
}

TEST(EngineScan, PaperOutAtJobStartAndWhenTheTrayRunsEmpty) {
  EngineHost h;
  Outcome media = h.New([] { Bytes b = Blk(0xE8, 10, 5); return b; }(), 5);
  EXPECT_EQ(media.data[4], 0);
  EXPECT_EQ(h.New(Poll(), 44).data[5], 0);  // "no paper" is not a poll condition
  // PrepareJob cannot be used here because it expects paper. Reserving and sending the window
  // succeed with an empty tray, and the page start is the first step to report 80/03.
  WindowSpec w;
  EXPECT_EQ(h.New(Blk(0xE6, 11, 2)).ss, 0);
  EXPECT_EQ(h.New(Blk(0xE4, 10, 0x60), 0, WindowBlock(w)).ss, 0);
  Outcome start = h.New(Blk(0xE6, 11, 0));
  EXPECT_EQ(start.ss, 2);
  EXPECT_EQ(start.Key(), 2);
  EXPECT_EQ(start.Asc(), 0x80);
  EXPECT_EQ(start.Ascq(), 0x03);
}

struct SheetCase {
  const char* what;
  Sheet sheet;
  std::uint8_t doubleFeedByte;
  std::uint8_t key, asc, ascq;
  std::uint64_t bytesBefore;  // image bytes delivered before the failing transfer ends
};

TEST(EngineScan, SheetConditionsFailTheImageReadAtTheirOffset) {
  // A side is 200 * 40 = 8000 bytes and a read 1600, so the offsets in the cases fall before the
  // side end, in the first or second read.
  const std::uint32_t bpl = 200, lines = 40, L = bpl * 8;
  // Sets one offset field of an otherwise default sheet through a member pointer. The double-feed
  // cases need two fields and are built separately.
  auto at = [](std::int64_t Sheet::*field, std::int64_t v) {
    Sheet s;
    s.*field = v;
    return s;
  };
  Sheet dfRead;
  dfRead.doubleFeed = DoubleFeed::kOnRead;
  dfRead.doubleFeedAt = 2000;
  // An offset of 2000 means one full read of 1600 and a failing one that still delivers 400. A
  // stop at 0 delivers one byte. The double feed byte decides between ending at the offset, 0x18,
  // and finishing the read first, 0x1C, which gives 2 * 1600 = 3200.
  SheetCase cases[] = {
      {"jam", at(&Sheet::jamAt, 2000), 0, 3, 0x80, 0x01, 2000},
      {"misfeed", at(&Sheet::misfeedAt, 100), 0, 3, 0x80, 0x1D, 100},
      {"staple", at(&Sheet::stapleAt, 2000), 0x12, 3, 0x80, 0x25, 2000},
      {"stop pressed", at(&Sheet::stopAt, 0), 0, 0x0B, 0, 0, 1},
      {"double feed, stop", dfRead, 0x18, 3, 0x80, 0x05, 2000},
      {"double feed, continue: rest of the read", dfRead, 0x1C, 3, 0x80, 0x05, 2 * L},
  };
  for (const SheetCase& c : cases) {
    SCOPED_TRACE(c.what);
    EngineHost h;
    h.engine().LoadSheets({c.sheet, Sheet{}});
    WindowSpec w;
    w.bytesPerLine = bpl;
    w.linesPerSide = lines;
    w.feeder = 1;
    w.doubleFeed = c.doubleFeedByte;
    PrepareJob(h, w);
    std::uint64_t delivered = 0;
    Outcome fail;
    for (int i = 0; i < 100; ++i) {
      Outcome o = h.New(Typed(0xA8, 0x00, L), L);
      ASSERT_TRUE(o.transportOk);
      delivered += o.data.size();
      if (o.ss == 2) {
        fail = o;
        break;
      }
    }
    EXPECT_EQ(fail.Key(), c.key);
    EXPECT_EQ(fail.Asc(), c.asc);
    EXPECT_EQ(fail.Ascq(), c.ascq);
    EXPECT_EQ(delivered, c.bytesBefore);
    EXPECT_EQ(fail.Info(), fail.data.size());
    // The result of ending the failed page is left open; what must work is the release that
    // follows.
    h.New(Blk(0xE7, 11, 0));
    EXPECT_EQ(h.New(Blk(0xE7, 11, 2)).ss, 0);
  }
}

TEST(EngineScan, DoubleFeedAtPageEndDeferredConditionsAndBlankSides) {
  {
    // With a double feed at page end the image arrives whole and the condition is reported by the
    // page-end command instead of a read.
    Sheet s;
    s.doubleFeed = DoubleFeed::kAtPageEnd;
    EngineHost h;
    h.engine().LoadSheets({s, Sheet{}});
    WindowSpec w;
    w.feeder = 1;
    w.doubleFeed = 0x1C;
    PrepareJob(h, w);
    ReadPage(h, 200 * 40, 1);
    Outcome end = h.New(Blk(0xE7, 11, 0));
    EXPECT_EQ(end.ss, 2);
    EXPECT_EQ(end.Key(), 3);
    EXPECT_EQ(end.Ascq(), 0x05);
    EXPECT_EQ(GetBe32(&h.engine().Nvm()[77]), 1u);
    // The continuation: release, re-reserve without polls, next page starts.
    EXPECT_EQ(h.New(Blk(0xE7, 11, 2)).ss, 0);
    EXPECT_EQ(h.New(Blk(0xE6, 11, 2)).ss, 0);
    EXPECT_EQ(h.New(Blk(0xE6, 11, 2)).ss, 0);
    // No window is sent again, so this also shows that the first one outlives the release and the
    // new reservation.
    EXPECT_EQ(h.New(Blk(0xE6, 11, 0)).ss, 0);
  }
  for (Deferred d : {Deferred::kDoubleFeed, Deferred::kKey3, Deferred::kJam, Deferred::kMisfeed}) {
    SCOPED_TRACE(static_cast<int>(d));
    Sheet s;
    // A deferred condition leaves its own page alone and appears in the polls after it. It stays
    // through ten polls, and here the release clears it without a change to the unit state.
    s.deferred = d;
    EngineHost h;
    h.engine().LoadSheets({s, Sheet{}});
    WindowSpec w;
    w.feeder = 1;
    PrepareJob(h, w);
    ReadPage(h, 200 * 40, 1);
    EXPECT_EQ(h.New(Blk(0xE7, 11, 0)).ss, 0);  // this page still ends well
    for (const Outcome& p : TenPolls(h)) {
      EXPECT_EQ(p.data[5], 3);
      std::uint8_t ascq = d == Deferred::kDoubleFeed ? 0x05 : d == Deferred::kJam ? 0x01 : d == Deferred::kMisfeed ? 0x1D : 0;
      EXPECT_EQ(p.data[8], ascq);
    }
    EXPECT_EQ(h.New(Blk(0xE7, 11, 2)).ss, 0);
    EXPECT_EQ(h.New(Poll(), 44).data[5], 0);
  }
  {
    Sheet s;
    s.blankBack = true;
    EngineHost h;
    // Mode 5 sends the whole front and then the whole back, so reads of 8000 bytes give exactly
    // one reply per side. The blank back is still delivered in full, all 0xFF, and differs by
    // ending with 21 instead of 04.
    h.engine().SetTransferMode(5, 16);
    h.engine().LoadSheets({s});
    WindowSpec w;
    PrepareJob(h, w);
    std::vector<Outcome> reads = ReadPage(h, 200 * 40, 2);
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0].Ascq(), 0x04);
    EXPECT_EQ(reads[1].Ascq(), 0x21);
    EXPECT_EQ(reads[1].data, Bytes(200 * 40, 0xFF));
  }
}

TEST(EngineScan, AutomaticSizeSideNarrowsAfterItsFirstLine) {
  EngineHost h;
  Sheet s;
  s.cropBytesPerLine = 120;
  h.engine().LoadSheets({s});
  WindowSpec w;
  w.feeder = 1;
  PrepareJob(h, w);
  // The first line comes at the window's full 200 bytes. The cropped width applies from the second
  // line on, so a host must learn it before sizing its next read.
  Outcome first = h.New(Typed(0xA8, 0x00, 200), 200);
  EXPECT_EQ(first.ss, 0);
  ASSERT_EQ(first.data.size(), 200u);
  ASSERT_TRUE(ReadStamp(first.data.data(), 200));
  // Both commands report the new width in the four bytes at 33, so either can serve as the host's
  // question.
  for (const Bytes& blk : {Poll(), Collect()}) EXPECT_EQ(GetBe32(&h.New(blk, 44).data[33]), 120u);
  // The 39 remaining lines at 120 bytes make 4680. Asking for exactly that reaches the side end in
  // the same reply.
  Outcome rest = h.New(Typed(0xA8, 0x00, 120 * 39), 120 * 39);
  EXPECT_EQ(rest.ss, 2);
  EXPECT_EQ(rest.Ascq(), 0x04);
  EXPECT_EQ(rest.A(), 120u);
  EXPECT_EQ(rest.Info(), 120u * 39);
  for (std::uint32_t l = 0; l < 39; ++l) {
    auto st = ReadStamp(&rest.data[l * 120], 120);
    ASSERT_TRUE(st) << l;
    EXPECT_EQ(st->line, l + 1);
  }
}

TEST(EngineScan, CancelledImageReadConsumesNoPageData) {
  EngineHost h;
  h.engine().LoadSheets({Sheet{}});
  h.engine().SetFeedDelay(300);
  WindowSpec w;
  w.feeder = 1;
  PrepareJob(h, w);
  // Command and bulk read are issued by hand instead of through New, which leaves the test a read
  // in flight that it can cancel.
  ASSERT_EQ(h.host->Control({0x40, 4, 0, 0, 12}, Typed(0xA8, 0x00, 1600), 2000)->status, 0u);
  std::uint32_t id = h.host->SendBulkIn(1600);
  EXPECT_FALSE(h.host->Arrived(id, 50));  // waits for the feed
  h.host->Cancel(usbdev::kCancelAll, 0);
  EXPECT_EQ(h.host->Wait(id, 1000)->status, usbdev::kStatusAborted);
  // Both bulk pipes are reset after the abort and before ReadPage sends the next command.
  for (std::uint32_t pipe : {usbdev::kPipeBulkIn, usbdev::kPipeBulkOut}) h.host->ResetPipe(pipe);
  h.engine().SetFeedDelay(0);
  std::vector<Outcome> reads = ReadPage(h, 1600, 1);
  ASSERT_FALSE(reads.empty());
  auto first = ReadStamp(reads[0].data.data(), 200);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->line, 0u);
  EXPECT_EQ(reads.size(), 5u);
}

TEST(EngineScan, UnplugMidJobFailsTheReadWithDeviceGone) {
  EngineHost h;
  h.engine().LoadSheets({Sheet{}});
  std::string why;
  // The rule counts only image reads, opcode a8 with type 0. PrepareJob's a8 commands have other
  // types, so the first read below succeeds and the second one triggers the unplug.
  h.engine().Faults().Add(*FaultRules::Parse("phase=command action=unplug opcode=a8 type=0 nth=2", &why));
  WindowSpec w;
  PrepareJob(h, w);
  EXPECT_EQ(h.New(Typed(0xA8, 0x00, 1600), 1600).ss, 0);
  Outcome o = h.New(Typed(0xA8, 0x00, 1600), 1600);
  EXPECT_FALSE(o.transportOk);
  EXPECT_EQ(o.failedStatus, usbdev::kStatusDeviceGone);
  // The failed read can be reported before the scanner has finished unplugging, so this waits up
  // to 200 * 5 ms = 1 s.
  for (int i = 0; i < 200 && h.scanner->Plugged(); ++i) usleep(5000);
  EXPECT_FALSE(h.scanner->Plugged());
  usbdev::UsbHostClient again;
  EXPECT_FALSE(again.Connect(h.socket, 200));
}

// The host reads an automatic-size side's first block as one line, a sense request and the rest:
// in the alternating modes the rest comes from the same side, and both sides arrive whole.
TEST(EngineScan, AlternatingModesServeTheRestOfAFirstBlockFromTheSameSide) {
  const std::uint32_t bpl = 200, lines = 40, block = 6;
  for (int mode : {0, 7})
    for (std::uint32_t crop : {0u, 120u}) {
      SCOPED_TRACE("mode " + std::to_string(mode) + " crop " + std::to_string(crop));
      EngineHost h;
      h.engine().SetTransferMode(mode, 16);
      Sheet s;
      s.cropBytesPerLine = crop;
      h.engine().LoadSheets({s, s});
      WindowSpec w;
      w.bytesPerLine = bpl;
      w.linesPerSide = lines;
      for (std::uint32_t sheet = 1; sheet <= 2; ++sheet) {
        if (sheet == 1) {
          EXPECT_EQ(PrepareJob(h, w), mode);
        } else {
          ASSERT_EQ(h.New(Blk(0xE6, 11, 0)).ss, 0);
        }
        std::uint32_t width[2] = {bpl, bpl}, got[2] = {0, 0};
        bool ended[2] = {false, false};
        for (int turn = 0; turn < 200 && !(ended[0] && ended[1]); ++turn) {
          // Front and back take turns, as the host reads them. A side's first turn brings 1 + 6 =
          // 7 lines and later ones up to 6, so 40 lines take seven turns, the last with 3 lines.
          const int side = turn % 2;
          if (ended[side]) continue;
          std::vector<Outcome> reads;
          if (got[side] == 0) {
            reads.push_back(h.New(Typed(0xA8, 0x00, bpl), bpl));
            // The width is asked for between the two reads of one block. Neither the one-line read
            // nor this poll may pass the turn to the other side.
            width[side] = GetBe32(&h.New(Poll(), 44).data[33]);
          }
          // On the first turn got is still 0 although one line has been read, so that line is
          // subtracted here. The minimum keeps the last request within the side.
          const std::uint32_t rest = std::min(block, lines - got[side] - (got[side] == 0 ? 1 : 0));
          if (rest > 0) reads.push_back(h.New(Typed(0xA8, 0x00, rest * width[side]), rest * width[side]));
          for (const Outcome& o : reads) {
            ASSERT_TRUE(o.transportOk);
            // Fixed per read before got is advanced: the one-line read is split at full width, the
            // reads after it at the reported width.
            const std::uint32_t w0 = got[side] == 0 ? bpl : width[side];
            ASSERT_EQ(o.data.size() % w0, 0u);
            for (std::size_t at = 0; at < o.data.size(); at += w0) {
              auto st = ReadStamp(&o.data[at], w0);
              ASSERT_TRUE(st) << "side " << side << " line " << got[side];
              EXPECT_EQ(st->side, side ? Side::kBack : Side::kFront);
              EXPECT_EQ(st->sheet, sheet);
              EXPECT_EQ(st->line, got[side]);
              Bytes expect(w0);
              Window lw = *h.engine().CurrentWindow();
              // From the second line on, a cropped side is compared with a line generated for a
              // window of the cropped width. Bytes and pixels are equal because this window has
              // one byte per pixel.
              if (got[side] > 0 && crop) {
                lw.bytesPerLine = crop;
                lw.pixelsPerLine = crop;
              }
              RawLine(lw, ColourOrder::kPlanes, st->side, sheet, st->line, false, expect.data());
              EXPECT_TRUE(std::equal(expect.begin(), expect.end(), o.data.begin() + static_cast<std::ptrdiff_t>(at)));
              ++got[side];
            }
            if (o.ss == 2) {
              EXPECT_EQ(o.Ascq(), 0x04);
              ended[side] = true;
            }
          }
        }
        EXPECT_EQ(got[0], lines);
        EXPECT_EQ(got[1], lines);
        EXPECT_TRUE(ended[0] && ended[1]);
        EXPECT_EQ(h.New(Blk(0xE7, 11, 0)).ss, 0);
      }
    }
}

// Unplugging is a power cycle: after the replug the unit is idle, a new job starts its page.
TEST(EngineScan, ReplugMidPageLeavesTheUnitIdle) {
  EngineHost h;
  h.engine().LoadSheets({Sheet{}, Sheet{}});
  WindowSpec w;
  PrepareJob(h, w);
  EXPECT_EQ(h.New(Typed(0xA8, 0x00, 1600), 1600).ss, 0);
  h.scanner->Unplug();
  std::string why;
  ASSERT_TRUE(h.scanner->Plug(&why)) << why;
  // The old connection ended with the unplug, so a new client has to connect before any command.
  h.host = std::make_unique<usbdev::UsbHostClient>();
  ASSERT_TRUE(h.host->Connect(h.socket));
  EXPECT_FALSE(h.engine().CurrentWindow().has_value());
  // The window of the dead job is gone, so a page cannot start without a new one.
  EXPECT_EQ(h.New(Blk(0xE6, 11, 0)).Asc(), 0x2C);
  EXPECT_EQ(PrepareJob(h, w), 3);
  // One side end is enough here, because mode 3 ends both sides together.
  std::vector<Outcome> reads = ReadPage(h, 1600, 1);
  ASSERT_FALSE(reads.empty());
  auto first = ReadStamp(reads[0].data.data(), 200);
  ASSERT_TRUE(first);
  // The dead job had already drawn sheet 1. The replug does not put it back, so the new job gets
  // sheet 2 from its first line and the tray is then empty.
  EXPECT_EQ(first->sheet, 2u);
  EXPECT_EQ(first->line, 0u);
  EXPECT_EQ(h.engine().SheetsLeft(), 0u);
}

}  // namespace
}  // namespace enginesim::test
