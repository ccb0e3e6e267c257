#include "enginesim/PageContent.h"

#include <algorithm>
#include <cstring>

#include "enginesim/RawTone.h"

namespace enginesim {

namespace {
const std::uint8_t kMagic[3] = {'T', 'P', '3'};
constexpr std::uint32_t kBandCell = 8;     // one cell per 8 x 8 block of the MCU grid
constexpr std::uint32_t kBandPeriod = 64;  // the band repeats every 64 lines
constexpr std::uint32_t kMagicBits = 0xA;  // 1010

std::uint8_t Fill(std::uint32_t sheet, Side side, std::uint32_t line, std::uint32_t i) {
  std::uint32_t v = sheet * 31u + line * 7u + i * 13u + (side == Side::kBack ? 101u : 0u);
  // Keep clear of the background constants so padding is never mistaken for content.
  std::uint8_t b = static_cast<std::uint8_t>(v);
  if (b == kBackgroundFront || b == kBackgroundBack) b ^= 0x01;
  return b;
}

void WriteStamp(std::uint8_t* p, std::size_t room, Side side, std::uint32_t sheet, std::uint32_t line) {
  std::uint8_t s[kStampSize];
  std::memcpy(s, kMagic, 3);
  s[3] = static_cast<std::uint8_t>(SideLetter(side));
  PutBe32(s + 4, sheet);
  PutBe32(s + 8, line);
  PutBe32(s + 12, StampCheck(side, sheet, line));
  std::memcpy(p, s, room < kStampSize ? room : kStampSize);
}

// Band bit b of cell row r: row 0 = magic + 16 sheet bits, row 1 = magic + side + parity.
int BandBit(std::uint32_t sheet, Side side, std::uint32_t row, std::uint32_t cell) {
  if (cell < 4) return (kMagicBits >> (3 - cell)) & 1;
  if (row == 0) return cell < 20 ? (sheet >> (19 - cell)) & 1 : -1;
  if (cell == 4) return side == Side::kBack;
  if (cell == 5) return (__builtin_popcount(sheet & 0xFFFF) + (side == Side::kBack)) & 1;
  return -1;
}
}  // namespace

std::uint32_t StampCheck(Side side, std::uint32_t sheet, std::uint32_t line) {
  return (sheet * 0x9E3779B1u) ^ (line * 0x85EBCA6Bu) ^ (side == Side::kBack ? 0x5A5A5A5Au : 0x3C3C3C3Cu);
}

void RawLine(const Window& w, ColourOrder order, Side side, std::uint32_t sheet, std::uint32_t line,
             bool blank, std::uint8_t* out, const PreparedTone* tone) {
  std::size_t n = w.bytesPerLine;
  bool oneBit = w.composition == kLineArt || w.composition == kHalftone || w.composition == kErrorDiffusion;
  if (blank) {
    std::uint8_t white = oneBit ? ((w.flags55 & 0x01) ? 0xFF : 0x00) : 0xFF;
    std::memset(out, white, n);
    return;
  }
  // The fill of byte i depends on i modulo 256 only: one period is made (and toned: toning
  // depends on a pixel's own samples), then copied along; the stamp goes over its start.
  auto repeat = [](const std::uint8_t* period, std::size_t size, std::uint8_t* to, std::size_t count) {
    for (std::size_t i = 0; i < count; i += size) std::memcpy(to + i, period, count - i < size ? count - i : size);
  };
  if (w.composition != kColour) {
    std::uint8_t period[256];
    for (std::uint32_t i = 0; i < 256; ++i) period[i] = Fill(sheet, side, line, i);
    if (tone) tone->Apply(w.composition, sizeof period, order, period, 0);
    repeat(period, sizeof period, out, n);
    WriteStamp(out, n, side, sheet, line);
    return;
  }
  std::size_t px = n / 3;
  std::uint8_t stamp[kStampSize] = {};
  WriteStamp(stamp, kStampSize, side, sheet, line);
  const std::size_t stamped = px < kStampSize ? px : kStampSize;
  // 256 pixels: three planes of 256, or 768 interleaved samples (256 of them repeat every 256 bytes).
  std::uint8_t period[3 * 256];
  if (order == ColourOrder::kPlanes) {
    // Plane c holds the fill of bytes 3p + c, again a period of 256 pixels.
    for (std::uint32_t c = 0; c < 3; ++c)
      for (std::uint32_t k = 0; k < 256; ++k) period[c * 256 + k] = Fill(sheet, side, line, k * 3 + c);
    if (tone) tone->Apply(w.composition, sizeof period, order, period, 0);
    for (std::uint32_t c = 0; c < 3; ++c) {
      repeat(period + c * 256, 256, out + c * px, px);
      std::memcpy(out + c * px, stamp, stamped);
    }
    return;
  }
  for (std::uint32_t i = 0; i < sizeof period; ++i) period[i] = Fill(sheet, side, line, i % 256);
  if (tone) tone->Apply(w.composition, sizeof period, order, period, 0);
  repeat(period, sizeof period, out, px * 3);
  for (std::size_t p = 0; p < stamped; ++p) out[p * 3] = out[p * 3 + 1] = out[p * 3 + 2] = stamp[p];
}

namespace {
// Where a line's fill starts in the sequence of sheet 0, front, line 0: the fill of byte i is
// that of byte i + k there, with 13 k = the line's own start (197 = 1 / 13 modulo 256).
std::uint32_t SequenceStart(Side side, std::uint32_t sheet, std::uint32_t line) {
  const std::uint32_t start = (sheet * 31u + line * 7u + (side == Side::kBack ? 101u : 0u)) & 0xFF;
  return (start * 197u) & 0xFF;
}
}  // namespace

RawLineMaker::RawLineMaker(const Window& w, ColourOrder order, const PreparedTone* tone)
    : composition_(w.composition), order_(order) {
  auto repeat = [](const std::uint8_t* period, std::size_t size, std::size_t length) {
    Bytes run(length);
    for (std::size_t i = 0; i < length; ++i) run[i] = period[i % size];
    return run;
  };
  const std::size_t n = w.bytesPerLine, px = n / 3;
  if (composition_ != kColour) {
    std::uint8_t period[256];
    for (std::uint32_t i = 0; i < 256; ++i) period[i] = Fill(0, Side::kFront, 0, i);
    if (tone) tone->Apply(composition_, sizeof period, order, period, 0);
    run_[0] = repeat(period, sizeof period, n + 256);
    return;
  }
  // Pixel p of a line is pixel p + t of the sequence, 3 t = k (171 = 1 / 3 modulo 256): toning
  // acts on whole pixels, so the toned sequence holds every line's toned pixels too.
  std::uint8_t period[3 * 256];
  if (order == ColourOrder::kPlanes) {
    for (std::uint32_t c = 0; c < 3; ++c)
      for (std::uint32_t q = 0; q < 256; ++q) period[c * 256 + q] = Fill(0, Side::kFront, 0, q * 3 + c);
    if (tone) tone->Apply(composition_, sizeof period, order, period, 0);
    for (std::uint32_t c = 0; c < 3; ++c) run_[c] = repeat(period + c * 256, 256, px + 256);
    return;
  }
  for (std::uint32_t i = 0; i < sizeof period; ++i) period[i] = Fill(0, Side::kFront, 0, i % 256);
  if (tone) tone->Apply(composition_, sizeof period, order, period, 0);
  run_[0] = repeat(period, sizeof period, 3 * px + sizeof period);
}

void RawLineMaker::Make(const Window& lw, Side side, std::uint32_t sheet, std::uint32_t line,
                        std::uint8_t* out) const {
  const std::size_t n = lw.bytesPerLine;
  const std::uint32_t k = SequenceStart(side, sheet, line);
  if (composition_ != kColour) {
    std::memcpy(out, run_[0].data() + k, n);
    WriteStamp(out, n, side, sheet, line);
    return;
  }
  const std::size_t px = n / 3, t = (k * 171u) & 0xFF;
  std::uint8_t stamp[kStampSize];
  WriteStamp(stamp, kStampSize, side, sheet, line);
  const std::size_t stamped = px < kStampSize ? px : kStampSize;
  if (order_ == ColourOrder::kPlanes) {
    for (std::uint32_t c = 0; c < 3; ++c) {
      std::memcpy(out + c * px, run_[c].data() + t, px);
      std::memcpy(out + c * px, stamp, stamped);
    }
    return;
  }
  std::memcpy(out, run_[0].data() + 3 * t, 3 * px);
  for (std::size_t p = 0; p < stamped; ++p) out[p * 3] = out[p * 3 + 1] = out[p * 3 + 2] = stamp[p];
}

std::optional<Stamp> ReadStamp(const std::uint8_t* line, std::size_t n) {
  if (n < kStampSize || std::memcmp(line, kMagic, 3) != 0) return std::nullopt;
  if (line[3] != 'F' && line[3] != 'B') return std::nullopt;
  Stamp s;
  s.side = line[3] == 'F' ? Side::kFront : Side::kBack;
  s.sheet = GetBe32(line + 4);
  s.line = GetBe32(line + 8);
  if (GetBe32(line + 12) != StampCheck(s.side, s.sheet, s.line)) return std::nullopt;
  return s;
}

std::uint8_t JpegSample(std::uint32_t sheet, Side side, std::uint32_t x, std::uint32_t y, bool blank) {
  if (blank) return 0xFF;
  std::uint32_t yy = y % kBandPeriod;
  if (yy < 2 * kBandCell) {
    int bit = BandBit(sheet, side, yy / kBandCell, x / kBandCell);
    if (bit >= 0) return bit ? 0x10 : 0xF0;
    return 0xF0;
  }
  // Coarse and smooth, well away from the band's two levels.
  return static_cast<std::uint8_t>(64 + ((x / 4 + y / 4 + sheet * 17 + (side == Side::kBack ? 40 : 0)) % 128));
}

bool JpegBandRow(std::uint32_t y) { return y % kBandPeriod < 2 * kBandCell; }

void JpegSampleRow(std::uint32_t sheet, Side side, std::uint32_t y, std::uint32_t width, int components, bool blank,
                   std::uint8_t* out) {
  const std::size_t k = components > 0 ? static_cast<std::size_t>(components) : 1;
  const std::size_t n = std::size_t{width} * k;
  if (blank) return static_cast<void>(std::memset(out, 0xFF, n));
  const std::uint32_t yy = y % kBandPeriod;
  if (yy < 2 * kBandCell) {
    // Only the first 20 cells carry bits; the rest of the band row is light.
    std::memset(out, 0xF0, n);
    const std::uint32_t cells = std::min<std::uint32_t>(20, (width + kBandCell - 1) / kBandCell);
    for (std::uint32_t c = 0; c < cells; ++c)
      if (BandBit(sheet, side, yy / kBandCell, c) > 0) {
        const std::uint32_t to = std::min(width, (c + 1) * kBandCell);
        std::memset(out + std::size_t{c} * kBandCell * k, 0x10, (to - c * kBandCell) * k);
      }
    return;
  }
  // Runs of four samples, as JpegSample's x / 4: the row repeats every 128 runs, so one period is
  // made sample by sample and then copied along, doubling.
  const std::uint32_t base = y / 4 + sheet * 17 + (side == Side::kBack ? 40 : 0);
  const std::size_t run = 4 * k, period = std::min<std::size_t>(n, 128 * run);
  for (std::size_t r = 0, at = 0; at < period; ++r, at += run) {
    const std::uint8_t v = static_cast<std::uint8_t>(64 + ((r + base) % 128));
    for (std::size_t i = at; i < at + run && i < period; ++i) out[i] = v;
  }
  for (std::size_t done = period; done < n;) {
    const std::size_t step = std::min(done, n - done);
    std::memcpy(out + done, out, step);
    done += step;
  }
}

std::optional<Stamp> ReadJpegBand(const std::uint8_t* px, std::uint32_t width, std::uint32_t height,
                                  std::uint32_t components) {
  if (width < 20 * kBandCell || height < 2 * kBandCell) return std::nullopt;
  auto bit = [&](std::uint32_t row, std::uint32_t cell) {
    unsigned sum = 0;
    for (std::uint32_t dy = 2; dy < 6; ++dy)
      for (std::uint32_t dx = 2; dx < 6; ++dx)
        sum += px[((row * kBandCell + dy) * width + cell * kBandCell + dx) * components];
    return sum / 16 < 128;
  };
  for (std::uint32_t row = 0; row < 2; ++row)
    for (std::uint32_t c = 0; c < 4; ++c)
      if (bit(row, c) != (((kMagicBits >> (3 - c)) & 1) != 0)) return std::nullopt;
  Stamp s;
  for (std::uint32_t c = 4; c < 20; ++c) s.sheet = (s.sheet << 1) | (bit(0, c) ? 1 : 0);
  s.side = bit(1, 4) ? Side::kBack : Side::kFront;
  bool parity = bit(1, 5);
  if (parity != (((__builtin_popcount(s.sheet) + (s.side == Side::kBack)) & 1) != 0)) return std::nullopt;
  return s;
}

}  // namespace enginesim
