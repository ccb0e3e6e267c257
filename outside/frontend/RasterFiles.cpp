/*
 * Turns scanner lines of several layouts into top-down rows of RGB, gray or 1-bit black and white,
 * and puts PNM headers before them. A LineToRow is set up once from a block's layout, which picks
 * one conversion, and then converts line by line without keeping anything between lines.
 * RasterToPixels runs it over a whole image and alone deals with the line order; RasterToPnm adds
 * the header to that result. Runs of separate colours are woven together sixteen pixels at a time
 * where the processor has SSSE3, otherwise one by one.
 */
#include "RasterFiles.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace frontend {
namespace {

// Returns false so that a check can refuse in a single return statement; a null `error` is
// allowed.
bool Refuse(std::string* error, const std::string& why) {
  if (error != nullptr) *error = why;
  return false;
}

// Each byte with its bits in the other order.
constexpr std::array<std::uint8_t, 256> kReversed = [] {
  // Bit `i` moves to bit 7 - `i`, so 0x16 (00010110) becomes 0x68 (01101000).
  std::array<std::uint8_t, 256> t{};
  for (int b = 0; b < 256; ++b) {
    int r = 0;
    for (int i = 0; i < 8; ++i)
      if (b & (1 << i)) r |= 0x80 >> i;
    t[b] = static_cast<std::uint8_t>(r);
  }
  return t;
}();

// Three runs of a line (each `width` samples) into RGB pixels; `a`, `b` and `c` are the runs of
// red, green and blue.
void RunsToPixelsPlain(const std::uint8_t* a, const std::uint8_t* b, const std::uint8_t* c, long width,
                       std::uint8_t flip, std::uint8_t* row) {
  // XOR with 0xFF equals 255 minus the sample, and XOR with 0 keeps it, so one loop serves both
  // polarities.
  for (long x = 0; x < width; ++x) {
    row[3 * x] = a[x] ^ flip;
    row[3 * x + 1] = b[x] ^ flip;
    row[3 * x + 2] = c[x] ^ flip;
  }
}

#if defined(__x86_64__)
// Where each of the 48 bytes of 16 pixels takes its sample from: for run `run`, the shuffle mask
// of output vector `part` (a sample's index in the run's 16, or 0x80 for none).
constexpr std::array<std::array<std::array<std::uint8_t, 16>, 3>, 3> kShuffles = [] {
  std::array<std::array<std::array<std::uint8_t, 16>, 3>, 3> m{};
  for (int run = 0; run < 3; ++run)
    for (int part = 0; part < 3; ++part)
      for (int i = 0; i < 16; ++i) {
        // Output byte 16 (part 1, `i` 0) has 16 % 3 = 1 and 16 / 3 = 5, so it takes green sample
        // 5. The masks of the other two runs hold 0x80 there, for which the shuffle gives zero, so
        // the three results can be joined with OR.
        const int byte = part * 16 + i;
        m[run][part][i] = byte % 3 == run ? static_cast<std::uint8_t>(byte / 3) : 0x80;
      }
  return m;
}();

// Sixteen pixels a step with byte shuffles, the rest one by one.
__attribute__((target("ssse3"))) void RunsToPixelsShuffled(const std::uint8_t* a, const std::uint8_t* b,
                                                           const std::uint8_t* c, long width, std::uint8_t flip,
                                                           std::uint8_t* row) {
  const __m128i flips = _mm_set1_epi8(static_cast<char>(flip));
  __m128i masks[3][3];
  for (int run = 0; run < 3; ++run)
    for (int part = 0; part < 3; ++part)
      masks[run][part] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kShuffles[run][part].data()));
  long x = 0;
  // A step reads 16 bytes of each run and writes 48, so it runs only while 16 whole pixels remain.
  // Of 40 pixels, 32 are done here and 8 are left to the plain loop, and nothing past the ends is
  // touched.
  for (; x + 16 <= width; x += 16) {
    const __m128i runs[3] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x)),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x)),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + x))};
    for (int part = 0; part < 3; ++part) {
      const __m128i v = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(runs[0], masks[0][part]),
                                                  _mm_shuffle_epi8(runs[1], masks[1][part])),
                                     _mm_shuffle_epi8(runs[2], masks[2][part]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 3 * x + 16 * part), _mm_xor_si128(v, flips));
    }
  }
  RunsToPixelsPlain(a + x, b + x, c + x, width - x, flip, row + 3 * x);
}

// SSSE3 is not part of the x86-64 baseline, so the shuffling function may be called only after
// this test.
const bool kHasShuffles = __builtin_cpu_supports("ssse3");
#endif

void RunsToPixels(const std::uint8_t* a, const std::uint8_t* b, const std::uint8_t* c, long width, bool invert,
                  std::uint8_t* row) {
  const std::uint8_t flip = invert ? 0xFF : 0x00;
#if defined(__x86_64__)
  if (kHasShuffles) return RunsToPixelsShuffled(a, b, c, width, flip, row);
#endif
  RunsToPixelsPlain(a, b, c, width, flip, row);
}

}  // namespace

// All refusals come before the first member is set, so a refused layout leaves the converter as it
// was. Convert relies on these checks and repeats none of them.
bool LineToRow::Setup(const BlockLayout& layout, int threshold, std::string* error) {
  const long bpl = layout.bytesPerLine;
  const long bpp = layout.bitsPerPixel;
  if (layout.compression != 0) return Refuse(error, "compressed data is not raster lines");
  if (bpl <= 0 || bpp <= 0) return Refuse(error, "the metadata gives no line size");
  if (layout.pixelOrder != 0) return Refuse(error, "right-to-left pixel order is not written");
  // Without a width, the line size gives it: 7650 bytes at 24 bits make 2550 pixels. Any padding
  // in the line then counts as pixels.
  const long width = layout.width > 0 ? layout.width : bpl * 8 / bpp;
  // This keeps Convert inside the line. For separate runs it also means that a third of the line
  // holds at least `width` samples.
  if (width <= 0 || width * bpp > bpl * 8) return Refuse(error, "the width does not fit the line size");
  if (!((bpp == 24 && (layout.pixels == 0 || layout.pixels == 1)) || (bpp == 8 && layout.pixels == 2) ||
        (bpp == 1 && layout.pixels == 2)))
    return Refuse(error, "a layout of " + std::to_string(bpp) + " bits per pixel is not written");
  first_ = layout;
  width_ = width;
  lineBytes_ = static_cast<std::size_t>(bpl);
  invert_ = layout.pixelGender == 1;
  lsbFirst_ = layout.bitOrder == 1;
  threshold_ = threshold;
  if (bpp == 24) {
    const bool bgr = layout.pixels == 1;
    // Any interleave other than 0 is taken as three runs a line.
    kind_ = layout.interleave != 0 ? (bgr ? Kind::kBgrRuns : Kind::kRgbRuns) : (bgr ? Kind::kBgrPixels : Kind::kRgbPixels);
    rowBits_ = 24;
  } else if (bpp == 8) {
    kind_ = threshold > 0 ? Kind::kGrayToBits : Kind::kGray;
    rowBits_ = threshold > 0 ? 1 : 8;
  } else {
    kind_ = Kind::kBits;
    rowBits_ = 1;
  }
  // 1-bit rows round up to whole bytes, so 2550 pixels take 319. Such a row ends in spare bits
  // that Convert must clear, which is why 1-bit lines count as verbatim only when the width is a
  // multiple of 8.
  rowBytes_ = rowBits_ == 24 ? std::size_t(width) * 3 : rowBits_ == 8 ? std::size_t(width) : (std::size_t(width) + 7) / 8;
  // A set bit is black in the rows: so it is in the lines where white is zero.
  verbatim_ = rowBytes_ == lineBytes_ &&
              ((kind_ == Kind::kRgbPixels && !invert_) || (kind_ == Kind::kGray && !invert_) ||
               (kind_ == Kind::kBits && invert_ && !lsbFirst_ && width % 8 == 0));
  return true;
}

// Side, page, length and boundary are left out, as they do not affect how a line is converted. If
// the first block gave no width, a later one has to equal the width derived from the line size.
bool LineToRow::Fits(const BlockLayout& l) const {
  return l.compression == first_.compression && l.bytesPerLine == first_.bytesPerLine &&
         l.bitsPerPixel == first_.bitsPerPixel && l.pixels == first_.pixels && l.interleave == first_.interleave &&
         l.lineOrder == first_.lineOrder && l.pixelOrder == first_.pixelOrder &&
         l.pixelGender == first_.pixelGender && l.bitOrder == first_.bitOrder &&
         (l.width <= 0 || l.width == width_);
}

// Needs a successful Setup, LineBytes() readable bytes at `line` and RowBytes() writable ones at
// `row`, and the two must not overlap.
void LineToRow::Convert(const std::uint8_t* line, std::uint8_t* row) const {
  const long width = width_;
  switch (kind_) {
    case Kind::kRgbPixels:
    case Kind::kGray:
      if (!invert_) {
        // Copies the row's size and not the line's, so padding at the end of a line is dropped.
        std::memcpy(row, line, rowBytes_);
      } else {
        for (std::size_t i = 0; i < rowBytes_; ++i) row[i] = std::uint8_t(255 - line[i]);
      }
      return;
    case Kind::kBgrPixels: {
      const std::uint8_t flip = invert_ ? 0xFF : 0x00;
      for (long x = 0; x < width; ++x) {
        row[3 * x] = line[3 * x + 2] ^ flip;
        row[3 * x + 1] = line[3 * x + 1] ^ flip;
        row[3 * x + 2] = line[3 * x] ^ flip;
      }
      return;
    }
    case Kind::kRgbRuns:
    case Kind::kBgrRuns: {
      // The scanner's "Line" and "Plane" layouts both come as whole lines, each holding three
      // runs of a third of it.
      const std::size_t plane = lineBytes_ / 3;
      const std::uint8_t* first = line;
      const std::uint8_t* third = line + 2 * plane;
      // Green is in the middle either way, so only the outer runs change places.
      if (kind_ == Kind::kBgrRuns) std::swap(first, third);
      RunsToPixels(first, line + plane, third, width, invert_, row);
      return;
    }
    case Kind::kGrayToBits: {
      // The loop below only sets bits, so the row has to start all white.
      std::memset(row, 0, rowBytes_);
      const int threshold = threshold_;
      for (long x = 0; x < width; ++x) {
        // Inverting first keeps the threshold on a scale where black is zero. With a threshold of
        // 128, a sample of 100 is black, but inverted it is 155 and stays white.
        const int v = invert_ ? 255 - line[x] : line[x];
        // Pixel 10 is bit 0x20 of byte 1, as the leftmost pixel is the highest bit.
        if (v < threshold) row[x / 8] |= std::uint8_t(0x80 >> (x % 8));
      }
      return;
    }
    case Kind::kBits: {
      // With black as zero the source's zero bits are the black ones.
      for (std::size_t i = 0; i < rowBytes_; ++i) {
        const std::uint8_t b = lsbFirst_ ? kReversed[line[i]] : line[i];
        row[i] = invert_ ? b : std::uint8_t(~b);
      }
      // Clears the spare bits, which inversion could have turned black. With 3 pixels in the last
      // byte the mask is 0xE0, the low byte of 0xFF00 >> 3.
      if (width % 8 != 0) row[rowBytes_ - 1] &= std::uint8_t(0xFF00 >> (width % 8));
      return;
    }
  }
}

// Passes a threshold of 0, so gray stays at 8 bits. `pixels` is changed only once the layout and
// the data size have passed.
bool RasterToPixels(const BlockLayout& layout, const std::vector<std::uint8_t>& lines, Pixels* pixels,
                    std::string* error) {
  LineToRow convert;
  if (!convert.Setup(layout, 0, error)) return false;
  const std::size_t bpl = convert.LineBytes();
  if (lines.empty() || lines.size() % bpl != 0) return Refuse(error, "the data is not a whole number of lines");
  const long height = static_cast<long>(lines.size() / bpl);
  pixels->width = convert.Width();
  pixels->height = height;
  pixels->bitsPerPixel = convert.RowBitsPerPixel();
  pixels->rowBytes = convert.RowBytes();
  pixels->rows.resize(pixels->rowBytes * std::size_t(height));
  for (long r = 0; r < height; ++r) {
    const long source = layout.lineOrder == 1 ? height - 1 - r : r;
    convert.Convert(lines.data() + std::size_t(source) * bpl, pixels->rows.data() + std::size_t(r) * pixels->rowBytes);
  }
  return true;
}

// Rows that are not 8-bit are left alone, so a second call changes nothing. The smaller rows are
// built in a new buffer, and the size and depth are switched only after the loop has used the old
// ones.
void ThresholdPixels(Pixels* pixels, int threshold) {
  if (pixels->bitsPerPixel != 8) return;
  const std::size_t rowBytes = (std::size_t(pixels->width) + 7) / 8;
  std::vector<std::uint8_t> rows(rowBytes * std::size_t(pixels->height), 0);
  for (long r = 0; r < pixels->height; ++r) {
    const std::uint8_t* in = pixels->rows.data() + std::size_t(r) * pixels->rowBytes;
    std::uint8_t* out = rows.data() + std::size_t(r) * rowBytes;
    for (long x = 0; x < pixels->width; ++x)
      if (in[x] < threshold) out[x / 8] |= std::uint8_t(0x80 >> (x % 8));
  }
  pixels->rows = std::move(rows);
  pixels->rowBytes = rowBytes;
  pixels->bitsPerPixel = 1;
}

// P4 has no line for the largest sample value, while the others need "255". Gray of 2550 by 3300
// gives "P5", "2550 3300" and "255" on three lines. Two 64-bit numbers at their longest still fit
// the buffer.
std::string PnmHeader(long width, long height, int bitsPerPixel) {
  const char* magic = bitsPerPixel == 24 ? "P6" : bitsPerPixel == 8 ? "P5" : "P4";
  char header[64];
  const int n = bitsPerPixel == 1 ? std::snprintf(header, sizeof header, "%s\n%ld %ld\n", magic, width, height)
                                  : std::snprintf(header, sizeof header, "%s\n%ld %ld\n255\n", magic, width, height);
  return std::string(header, static_cast<std::size_t>(n));
}

// The rows need no conversion: RGB order, byte-padded 1-bit rows and a set bit for black are what
// PNM itself uses. What `pnm` held before is replaced.
void PixelsToPnm(const Pixels& pixels, std::vector<std::uint8_t>* pnm) {
  const std::string header = PnmHeader(pixels.width, pixels.height, pixels.bitsPerPixel);
  pnm->assign(header.begin(), header.end());
  pnm->insert(pnm->end(), pixels.rows.begin(), pixels.rows.end());
}

// On failure `pnm` keeps what it held.
bool RasterToPnm(const BlockLayout& layout, const std::vector<std::uint8_t>& lines, std::vector<std::uint8_t>* pnm,
                 std::string* error) {
  Pixels pixels;
  if (!RasterToPixels(layout, lines, &pixels, error)) return false;
  PixelsToPnm(pixels, pnm);
  return true;
}

}  // namespace frontend
