// Rotation asked for in the image-processing block and the host's gamma tables and matrix, at the
// USB-socket level: each delivered side is the scanned side turned, byte for byte (raw) or within
// the error of the quantisation (JPEG), and toned raw samples follow the tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>

#include "EngineHost.h"
#include "JpegFraming.h"
#include "enginesim/PageContent.h"
#include "enginesim/RawTone.h"

namespace enginesim::test {
namespace {

// Checks that sides come back turned and toned as the host asked, by comparing them with source
// content made again through RawLine or JpegSample. A Job gathers the settings, Start sends them
// in a fixed order, and ReadSides collects the bytes of a side until its end sense. Scanned maps a
// delivered pixel to the scanned one, which serves both the comparison and turning an image back
// to read its stamp or code band. Raw sides must match exactly, while JPEG sides are framed,
// decoded and given a tolerance. The last test uses no engine and compares two ways of toning a
// line.
Bytes Tables() {
  Bytes d = {0, 0, 0x64, 0x84};
  for (int i = 0; i < 128; ++i) d.push_back(2);
  return d;
}

// Rotation counts clockwise quarter turns, 0 to 3, the same numbering that Scanned uses. The block
// length of 68 must match the length Start declares for it.
Bytes ImageProcessing(std::uint8_t rotation) {
  Bytes d(68, 0);
  d[2] = 0x02;
  d[3] = 0x44;
  d[25] = rotation;
  return d;
}

// Eight header bytes and 256 table entries make the 264 bytes that Start declares. The curve is
// sampled once for each input value, so the table is indexed by the untoned sample.
Bytes GammaSend(int channel, const std::function<std::uint8_t(int)>& curve) {
  Bytes d = {0, 0, 0, 0x01, 0x08, 0, static_cast<std::uint8_t>(channel), 0x10};
  for (int v = 0; v < 256; ++v) d.push_back(curve(v));
  return d;
}

// One scan's settings. The defaults ask for no rotation and send no gamma or matrix, so a test
// sets only what it is about.
struct Job {
  WindowSpec window;
  std::uint8_t rotation = 0;
  int mode = 5;  // two-sided: all of the front, then all of the back
  std::map<int, std::function<std::uint8_t(int)>> gamma;
  Bytes matrix;  // 18 bytes, host order; empty: none sent
};

// Sends the settings between the two E6 commands, so the image reads that follow find them in
// place. The ASSERT macros return from the function they stand in, which is why this one returns
// void.
void Start(EngineHost& h, const Job& j) {
  // The transfer mode only matters for two sides, so a one-sided job sets 0 and expects 0 back
  // below, whatever its mode field says.
  h.engine().SetTransferMode(j.window.feeder == 4 ? j.mode : 0, 16);
  ASSERT_EQ(h.New(Blk(0xE6, 11, 2)).ss, 0);
  ASSERT_EQ(h.New(Typed(0xAA, 0x98, 68), 0, ImageProcessing(j.rotation)).ss, 0);
  ASSERT_EQ(h.New(Blk(0xE4, 10, 0x60), 0, WindowBlock(j.window)).ss, 0);
  // Quantisation tables go out only for a compressed window: 4 header bytes and 128 entries, 132
  // in all.
  if (j.window.compression) {
    ASSERT_EQ(h.New(Typed(0xAA, 0x8B, 132), 0, Tables()).ss, 0);
  }
  for (const auto& [channel, curve] : j.gamma) ASSERT_EQ(h.New(Typed(0xAA, 0x81, 264), 0, GammaSend(channel, curve)).ss, 0);
  ASSERT_EQ(h.New(Typed(0xA8, 0xB2, 7), 7).data[4], j.window.feeder == 4 ? j.mode : 0);
  // Four header bytes and nine 2-byte coefficients make the 22 bytes declared.
  if (!j.matrix.empty()) {
    Bytes d = {0, 0, 2, 0x16};
    d.insert(d.end(), j.matrix.begin(), j.matrix.end());
    ASSERT_EQ(h.New(Typed(0xAA, 0x83, 22), 0, d).ss, 0);
  }
  ASSERT_EQ(h.New(Blk(0xE6, 11, 0)).ss, 0);
}

// Each side's bytes, read in blocks of L until the side ends; the last end's sense is kept.
struct Side_ {
  Bytes data;
  Outcome end;
};
// Alternating (modes 0, 7): one read from each side in turn while both run.
std::map<char, Side_> ReadSides(EngineHost& h, std::uint32_t L, int sides, bool alternate = false) {
  // Keyed by 'F' and 'B'. An entry appears with the first read of a side, so the callers' size
  // checks also show whether the back was read at all.
  std::map<char, Side_> out;
  char cur = 'F';
  // With one side the back counts as ended from the start, so the loop stops after the front and
  // never switches.
  bool ended[2] = {false, sides < 2};
  // The large bound only keeps a side that never reports its end from looping forever.
  for (int i = 0; i < 100000 && !(ended[0] && ended[1]); ++i) {
    Outcome o = h.New(Typed(0xA8, 0x00, L), L);
    EXPECT_TRUE(o.transportOk);
    if (!o.transportOk) break;
    // Data is added before the status is looked at, because the read that ends a side can still
    // carry its last bytes.
    out[cur].data.insert(out[cur].data.end(), o.data.begin(), o.data.end());
    if (o.ss == 2) {
      EXPECT_EQ(o.Ascq(), 0x04);
      out[cur].end = o;
      ended[cur == 'B'] = true;
    }
    const char other = cur == 'F' ? 'B' : 'F';
    // Without alternation the switch waits for the current side to end. With it the sides swap
    // after each read until one has ended, and the rest of the reads go to the other.
    if ((alternate || ended[cur == 'B']) && !ended[other == 'B']) cur = other;
  }
  return out;
}

// The scanned pixel behind delivered pixel (x, y), turned clockwise.
void Scanned(int rotation, std::uint32_t w, std::uint32_t h, std::uint32_t x, std::uint32_t y, std::uint32_t& sx,
             std::uint32_t& sy) {
  // For a 60 by 37 scan turned once, delivered pixel (0, 0) comes from scanned (0, 36): the bottom
  // left corner becomes the top left. Here w and h are the scanned size, not the delivered one.
  if (rotation == 1) sx = y, sy = h - 1 - x;
  else if (rotation == 2) sx = w - 1 - x, sy = h - 1 - y;
  else if (rotation == 3) sx = w - 1 - y, sy = x;
  else sx = x, sy = y;
}

// A colour line holds three planes one after another, so channel c starts at c thirds of the line.
// Line art packs eight pixels to a byte with the leftmost in the high bit: pixel 10 is bit 5 of
// byte 1.
std::uint8_t Sample(std::uint32_t composition, std::uint32_t bpl, const std::uint8_t* line, std::uint32_t x, int c) {
  if (composition == kColour) return line[c * (bpl / 3) + x];
  if (composition == kGray) return line[x];
  return (line[x / 8] >> (7 - x % 8)) & 1;
}

// Pixels and lines describe the scanned side, before the turn.
struct RawCase {
  const char* what;
  std::uint32_t composition;
  std::uint32_t pixels, lines;
  std::uint16_t feeder;
  std::uint8_t rotation;
  int mode;
};

// Compares in both directions: delivered samples against their source, then the side turned back
// so that the stamps can be read from whole scanned lines.
TEST(EngineRotation, RawSidesAreTheScannedSidesTurned) {
  const RawCase cases[] = {
      {"colour 90 simplex", kColour, 60, 37, 1, 1, 0},   {"colour 180 duplex", kColour, 60, 37, 4, 2, 5},
      {"colour 270 duplex mode 3", kColour, 48, 40, 4, 3, 3},
      {"gray 90 duplex mode 0", kGray, 50, 33, 4, 1, 0}, {"gray 270 simplex", kGray, 50, 33, 1, 3, 0},
      {"gray 180 simplex", kGray, 50, 33, 1, 2, 0},      {"line art 90 simplex", kLineArt, 160, 21, 1, 1, 0},
      {"line art 270 duplex", kLineArt, 160, 21, 4, 3, 5}, {"line art 180 duplex", kLineArt, 160, 21, 4, 2, 5},
  };
  for (const RawCase& c : cases) {
    SCOPED_TRACE(c.what);
    EngineHost h;
    h.engine().LoadSheets({Sheet{}});
    Job j;
    j.window.composition = c.composition;
    j.window.bytesPerLine = c.composition == kColour ? 3 * c.pixels : c.composition == kGray ? c.pixels : c.pixels / 8;
    j.window.linesPerSide = c.lines;
    j.window.feeder = c.feeder;
    j.rotation = c.rotation;
    j.mode = c.mode;
    Start(h, j);
    // No case here uses rotation 0, so anything but 2 is a quarter turn that swaps width and
    // height.
    const bool sideways = c.rotation != 2;
    const std::uint32_t outWidth = sideways ? c.lines : c.pixels, outLines = sideways ? c.pixels : c.lines;
    // Turned line art has to round up: 21 scanned lines become 21 pixels across, which take 3
    // bytes. The 3 spare bits are not compared, since the loops stop at outWidth.
    const std::uint32_t outBpl = c.composition == kColour ? 3 * outWidth
                                 : c.composition == kGray ? outWidth
                                                          : (outWidth + 7) / 8;
    const int sides = c.feeder == 4 ? 2 : 1;
    std::map<char, Side_> got;
    if (c.mode == 3) {
      // One stream, lines-per-side (16) lines of each side in turn: split it back.
      Outcome o = h.New(Typed(0xA8, 0x00, 2 * outBpl * outLines), 2 * outBpl * outLines);
      ASSERT_EQ(o.data.size(), 2u * outBpl * outLines);
      // The 48 delivered lines split into three chunks of 16 for each side, front first. The
      // minimum would shorten a last chunk if the line count were not a multiple of 16.
      for (std::uint32_t l = 0, at = 0; l < outLines; l += 16)
        for (char s : {'F', 'B'}) {
          const std::uint32_t n = std::min<std::uint32_t>(16, outLines - l) * outBpl;
          got[s].data.insert(got[s].data.end(), o.data.begin() + at, o.data.begin() + at + n);
          // One stream has one end, so both sides share its sense. That is why the line count in B
          // is left unchecked for mode 3 below.
          got[s].end = o;
          at += n;
        }
    } else {
      // Reads of whole delivered lines, as the host sizes them.
      got = ReadSides(h, outBpl * 5, sides, c.mode == 0);
    }
    ASSERT_EQ(got.size(), static_cast<std::size_t>(sides));
    Window scanned = *h.engine().CurrentWindow();
    for (auto& [letter, side] : got) {
      SCOPED_TRACE(letter);
      ASSERT_EQ(side.data.size(), std::size_t{outBpl} * outLines);
      // The end sense reports the size after the turn, not the size in the window that was sent.
      EXPECT_EQ(side.end.A(), outWidth);
      EXPECT_EQ(side.end.AsByte(), outBpl);
      if (c.mode != 3) {
        EXPECT_EQ(side.end.B(), outLines);
      }
      const Side s = letter == 'F' ? Side::kFront : Side::kBack;
      // The source lines are made from the engine's current window in the scanned orientation,
      // without rotation, so they do not depend on the code that turns the image.
      std::vector<Bytes> source(c.lines, Bytes(scanned.bytesPerLine));
      for (std::uint32_t l = 0; l < c.lines; ++l) RawLine(scanned, ColourOrder::kPlanes, s, 1, l, false, source[l].data());
      // Every delivered sample against the scanned one it comes from.
      int wrong = 0;
      // Stopping after a handful of wrong samples keeps a wrong rotation from printing thousands
      // of failures.
      for (std::uint32_t y = 0; y < outLines && wrong < 5; ++y)
        for (std::uint32_t x = 0; x < outWidth && wrong < 5; ++x) {
          std::uint32_t sx = 0, sy = 0;
          Scanned(c.rotation, c.pixels, c.lines, x, y, sx, sy);
          for (int ch = 0; ch < (c.composition == kColour ? 3 : 1); ++ch) {
            const std::uint8_t want = Sample(c.composition, scanned.bytesPerLine, source[sy].data(), sx, ch);
            const std::uint8_t have = Sample(c.composition, outBpl, &side.data[std::size_t{y} * outBpl], x, ch);
            if (want != have) {
              ADD_FAILURE() << "pixel " << x << "," << y << " channel " << ch;
              ++wrong;
            }
          }
        }
      // Turned back, every scanned line carries its stamp.
      for (std::uint32_t sy = 0; sy < c.lines; ++sy) {
        // The line has to start as zeros because line art pixels are put in with OR, one bit at a
        // time.
        Bytes line(scanned.bytesPerLine, 0);
        for (std::uint32_t y = 0; y < outLines; ++y)
          for (std::uint32_t x = 0; x < outWidth; ++x) {
            std::uint32_t px = 0, py = 0;
            Scanned(c.rotation, c.pixels, c.lines, x, y, px, py);
            // Scanned only leads from delivered to scanned pixels, so the whole side is walked and
            // the pixels of other lines are passed over.
            if (py != sy) continue;
            for (int ch = 0; ch < (c.composition == kColour ? 3 : 1); ++ch) {
              const std::uint8_t v = Sample(c.composition, outBpl, &side.data[std::size_t{y} * outBpl], x, ch);
              if (c.composition == kColour) line[ch * c.pixels + px] = v;
              else if (c.composition == kGray) line[px] = v;
              else line[px / 8] |= static_cast<std::uint8_t>(v << (7 - px % 8));
            }
          }
        auto st = ReadStamp(line.data(), line.size());
        ASSERT_TRUE(st) << "scanned line " << sy;
        EXPECT_EQ(st->line, sy);
        EXPECT_EQ(st->side, s);
      }
    }
  }
}

// The engine turns the image before encoding it, so the decoded picture must have the turned size
// and its pixels must lie near the source pixels.
TEST(EngineRotation, JpegSidesEncodeTheTurnedImage) {
  for (std::uint8_t rotation : {1, 2, 3})
    for (std::uint32_t composition : {kColour, kGray}) {
      SCOPED_TRACE(std::to_string(rotation) + " " + std::to_string(composition));
      EngineHost h;
      h.engine().LoadSheets({Sheet{}});
      Job j;
      // Width and length differ, so a side that was not turned fails the size checks after a
      // quarter turn.
      const std::uint32_t pixels = 200, lines = 168;
      j.window.composition = composition;
      j.window.bytesPerLine = composition == kColour ? 3 * pixels : pixels;
      j.window.linesPerSide = lines;
      j.window.feeder = 4;
      j.window.compression = 3;
      j.window.compressArg = composition == kColour ? 3 : 4;
      j.rotation = rotation;
      j.mode = 5;
      Start(h, j);
      // Reads of 1024 bytes cut the compressed data at arbitrary places. In mode 5 the front runs
      // to its end before the back begins.
      auto got = ReadSides(h, 64 * 16, 2);
      ASSERT_EQ(got.size(), 2u);
      const bool sideways = rotation != 2;
      const std::uint32_t outWidth = sideways ? lines : pixels, outLines = sideways ? pixels : lines;
      // These must be the values that Tables sends, because the decoder multiplies the
      // coefficients by them; other values would shift the decoded samples.
      const std::uint8_t q[64] = {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
                                  2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
                                  2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
      for (auto& [letter, side] : got) {
        SCOPED_TRACE(letter);
        EXPECT_EQ(side.end.A(), outWidth);
        EXPECT_EQ(side.end.B(), outLines);
        const Bytes file = FrameJpeg({side.data}, composition == kColour, j.window.compressArg, outWidth, outLines, q, q,
                                     false);
        auto img = DecodeJpeg(file);
        ASSERT_TRUE(img);
        EXPECT_EQ(img->warnings, 0);
        ASSERT_EQ(img->width, outWidth);
        ASSERT_EQ(img->height, outLines);
        const Side s = letter == 'F' ? Side::kFront : Side::kBack;
        // Turned back, the image shows the sheet's code band; every pixel is near its source.
        Bytes back(std::size_t{pixels} * lines);
        int far = 0;
        for (std::uint32_t y = 0; y < outLines; ++y)
          for (std::uint32_t x = 0; x < outWidth; ++x) {
            std::uint32_t sx = 0, sy = 0;
            Scanned(rotation, pixels, lines, x, y, sx, sy);
            // Only the first component is taken, which gives the band reader one sample per pixel
            // for colour and gray alike.
            const std::uint8_t v = img->pixels[(std::size_t{y} * outWidth + x) * img->components];
            back[std::size_t{sy} * pixels + sx] = v;
            // JPEG is lossy, so a sample may be up to 24 off before it counts as far.
            if (std::abs(int{v} - int{JpegSample(1, s, sx, sy, false)}) > 24) ++far;
          }
        EXPECT_EQ(far, 0);
        auto st = ReadJpegBand(back.data(), pixels, lines, 1);
        ASSERT_TRUE(st);
        EXPECT_EQ(st->side, s);
        EXPECT_EQ(st->sheet, 1u);
      }
    }
}

// A ramp page through a curve per channel, and through a matrix first (red halved, blue 1.5 times as
// twice red and green less half of blue); the stamp stays.
TEST(EngineTone, RawRampFollowsTheMatrixAndTheTablesPerChannel) {
  // Three different curves make swapped channels show up: 100 becomes 155 in the first, 50 in the
  // second and 39 in the third.
  auto curve = [](int c) { return [c](int v) { return static_cast<std::uint8_t>(c == 0 ? 255 - v : c == 1 ? v / 2 : v * v / 255); }; };
  struct Case {
    std::uint32_t composition;
    bool matrix;
  } cases[] = {{kColour, false}, {kColour, true}, {kGray, false}};
  // Coefficients have ten fraction bits, so 0x400 is 1.0 and -0x200 is minus a half. Each row of
  // three makes one output channel.
  const int m[9] = {0x200, 0, 0, 0, 0x400, 0, 0x400, 0x400, -0x200};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.composition) + (c.matrix ? " matrix" : ""));
    EngineHost h;
    Sheet ramp;
    ramp.ramp = true;
    h.engine().LoadSheets({ramp});
    Job j;
    const std::uint32_t pixels = 300;
    j.window.composition = c.composition;
    j.window.bytesPerLine = c.composition == kColour ? 3 * pixels : pixels;
    j.window.linesPerSide = 4;
    j.window.feeder = 1;
    for (int ch = 0; ch < 3; ++ch) j.gamma[ch] = curve(ch);
    if (c.matrix)
      for (int i = 0; i < 9; ++i) {
        // Masking turns -0x200 into 0xE00, sent as the bytes 00 0E.
        const int v = m[i] & 0xFFF;  // 12-bit two's complement, sent little-endian
        j.matrix.push_back(static_cast<std::uint8_t>(v));
        j.matrix.push_back(static_cast<std::uint8_t>(v >> 8));
      }
    Start(h, j);
    auto got = ReadSides(h, j.window.bytesPerLine * 4, 1);
    const Bytes& data = got['F'].data;
    ASSERT_EQ(data.size(), j.window.bytesPerLine * 4u);
    for (std::uint32_t l = 0; l < 4; ++l) {
      const std::uint8_t* line = &data[l * j.window.bytesPerLine];
      // The stamp lies in the first samples of the first plane and is read from there, so the
      // comparison below starts after it.
      Bytes red(line, line + kStampSize);
      auto st = ReadStamp(red.data(), red.size());
      ASSERT_TRUE(st);
      EXPECT_EQ(st->line, l);
      for (std::uint32_t x = kStampSize; x < pixels; ++x) {
        const int ramp = static_cast<int>(x % 256);
        if (c.composition == kGray) {
          // Gray goes through the table of channel 0, although tables for three channels were
          // sent.
          ASSERT_EQ(line[x], curve(0)(ramp)) << x;
          continue;
        }
        for (int ch = 0; ch < 3; ++ch) {
          int v = ramp;
          // The ramp has the same value in the three channels, so a row acts as the sum of its
          // coefficients, and 512 rounds to nearest. For 200 the blue row gives (200 * 1536 + 512)
          // >> 10 = 300, clamped to 255. The curve comes after the matrix.
          if (c.matrix) v = std::clamp((ramp * (m[3 * ch] + m[3 * ch + 1] + m[3 * ch + 2]) + 512) >> 10, 0, 255);
          ASSERT_EQ(line[ch * pixels + x], curve(ch)(v)) << x << " " << ch;
        }
      }
    }
  }
}

// A JPEG side is toned before it is encoded: each decoded sample is its source sample through the
// channel's curve, within the losses of the quantisation, turned or not; the code band stays as
// printed, so the side still names its sheet.
TEST(EngineTone, JpegSidesAreTonedBeforeTheyAreEncoded) {
  // Ignores the channel and inverts all three alike, unlike perChannel.
  auto flat = [](int) { return [](int v) { return static_cast<std::uint8_t>(255 - v); }; };
  auto perChannel = [](int c) {
    return [c](int v) { return static_cast<std::uint8_t>(c == 0 ? 255 - v : c == 1 ? v / 2 : v * v / 255); };
  };
  struct Case {
    const char* what;
    std::uint32_t composition;
    std::function<std::function<std::uint8_t(int)>(int)> curve;
    std::uint8_t rotation;
  } const cases[] = {
      {"colour, one curve", kColour, flat, 0},
      {"colour, a curve per channel", kColour, perChannel, 0},
      {"colour, a curve per channel, turned", kColour, perChannel, 1},
      {"gray", kGray, flat, 0},
      {"gray, turned", kGray, flat, 3},
  };
  const std::uint8_t q[64] = {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
                              2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
                              2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EngineHost h;
    h.engine().LoadSheets({Sheet{}});
    Job j;
    const std::uint32_t pixels = 200, lines = 160;
    j.window.composition = c.composition;
    j.window.bytesPerLine = c.composition == kColour ? 3 * pixels : pixels;
    j.window.linesPerSide = lines;
    j.window.feeder = 4;
    j.window.compression = 3;
    j.window.compressArg = c.composition == kColour ? 3 : 4;
    j.rotation = c.rotation;
    for (int ch = 0; ch < 3; ++ch) j.gamma[ch] = c.curve(ch);
    Start(h, j);
    auto got = ReadSides(h, 64 * 16, 2);
    ASSERT_EQ(got.size(), 2u);
    const bool sideways = c.rotation == 1 || c.rotation == 3;
    const std::uint32_t outWidth = sideways ? lines : pixels, outLines = sideways ? pixels : lines;
    const int channels = c.composition == kColour ? 3 : 1;
    for (auto& [letter, side] : got) {
      SCOPED_TRACE(letter);
      const Side s = letter == 'F' ? Side::kFront : Side::kBack;
      auto img = DecodeJpeg(FrameJpeg({side.data}, channels == 3, j.window.compressArg, outWidth, outLines, q, q, false));
      ASSERT_TRUE(img);
      EXPECT_EQ(img->warnings, 0);
      ASSERT_EQ(img->width, outWidth);
      ASSERT_EQ(img->height, outLines);
      ASSERT_EQ(img->components, static_cast<std::uint32_t>(channels));
      Bytes back(std::size_t{pixels} * lines);
      int far = 0;
      for (std::uint32_t y = 0; y < outLines; ++y)
        for (std::uint32_t x = 0; x < outWidth; ++x) {
          std::uint32_t sx = 0, sy = 0;
          Scanned(c.rotation, pixels, lines, x, y, sx, sy);
          const std::uint8_t* px = &img->pixels[(std::size_t{y} * outWidth + x) * channels];
          back[std::size_t{sy} * pixels + sx] = px[0];
          const int source = JpegSample(1, s, sx, sy, false);
          for (int ch = 0; ch < channels; ++ch) {
            // Rows of the code band keep their source value. Elsewhere the curve applies: a source
            // sample of 200 is expected as 55 under the inverting curve.
            const int want = JpegBandRow(sy) ? source : c.curve(ch)(source);
            // Every component is checked, since a curve applied to the wrong channel might not
            // show in the first one.
            if (std::abs(int{px[ch]} - want) > 12) ++far;
          }
        }
      EXPECT_EQ(far, 0);
      // The band is read from the image turned back, which works for toned sides because its rows
      // were left untoned.
      auto st = ReadJpegBand(back.data(), pixels, lines, 1);
      ASSERT_TRUE(st);
      EXPECT_EQ(st->side, s);
      EXPECT_EQ(st->sheet, 1u);
    }
  }
}

// Test content is toned as it is made; every sample of it (the stamp aside) comes out as the
// tables tone that sample of the untoned line.
TEST(EngineTone, TestContentIsTonedSampleBySample) {
  RawTone curves;
  // The second and third curves wrap round, so neighbouring inputs can land far apart: 100 gives
  // 155, 144 and 244. A sample toned from a slightly wrong value is then hard to miss.
  for (int c = 0; c < 3; ++c)
    for (int v = 0; v < 256; ++v) curves.gamma[c].push_back(static_cast<std::uint8_t>(c == 0 ? 255 - v : (v * (c + 3)) % 256));
  // Takes coefficients as 12-bit values and stores them low byte first with the high four bits in
  // the second byte, so 0xE00, which stands for -0x200, becomes 00 0E.
  auto withMatrix = [&](std::initializer_list<int> m) {
    RawTone t = curves;
    for (int v : m) {
      t.matrix.push_back(static_cast<std::uint8_t>(v & 0xFF));
      t.matrix.push_back(static_cast<std::uint8_t>((v >> 8) & 0x0F));
    }
    return t;
  };
  struct Tone {
    const char* name;
    RawTone tone;
  } const tones[] = {
      {"tables", curves},
      {"scaled", withMatrix({0x300, 0, 0, 0, 0x400, 0, 0, 0, 0x500})},
      {"mixed", withMatrix({0x200, 0x100, 0, 0, 0x400, 0, 0x400, 0x400, 0xE00})},
  };
  // Wide and very narrow lines, in planes and in interleaved pixels. The line art width of 319 is
  // no multiple of 8 and leaves one spare bit in its 40 bytes.
  struct Shape {
    std::uint32_t composition;
    std::uint32_t pixels;
    ColourOrder order;
  } const shapes[] = {
      {kColour, 2552, ColourOrder::kPlanes}, {kColour, 2552, ColourOrder::kPixels}, {kColour, 300, ColourOrder::kPlanes},
      {kColour, 10, ColourOrder::kPlanes},   {kColour, 257, ColourOrder::kPixels},  {kGray, 2552, ColourOrder::kPlanes},
      {kGray, 12, ColourOrder::kPlanes},     {kLineArt, 319, ColourOrder::kPlanes},
  };
  for (const Tone& t : tones) {
    // Prepared once and used for all the shapes, so it must not depend on the width or composition
    // of a line.
    const PreparedTone prepared(t.tone);
    for (const Shape& shape : shapes) {
      SCOPED_TRACE(std::string(t.name) + " composition " + std::to_string(shape.composition) + " pixels " +
                   std::to_string(shape.pixels) + (shape.order == ColourOrder::kPixels ? " interleaved" : ""));
      Window w;
      w.composition = shape.composition;
      w.pixelsPerLine = shape.pixels;
      w.bytesPerLine = shape.composition == kColour ? 3 * shape.pixels
                       : shape.composition == kGray ? shape.pixels
                                                    : (shape.pixels + 7) / 8;
      for (Side side : {Side::kFront, Side::kBack})
        for (std::uint32_t line : {0u, 1u, 77u}) {
          Bytes expected(w.bytesPerLine), made(w.bytesPerLine);
          RawLine(w, shape.order, side, 3, line, false, expected.data());
          // The reference takes two steps, an untoned line and then Apply over it. The line made
          // with the prepared tone must equal it in every byte, the stamp included.
          t.tone.Apply(w, shape.order, expected.data());
          RawLine(w, shape.order, side, 3, line, false, made.data(), &prepared);
          ASSERT_EQ(made, expected) << "line " << line;
        }
    }
  }
}

}  // namespace
}  // namespace enginesim::test
