// Recognisable page content: from any raw line a test can read sheet, side and line number; from
// a decoded JPEG side, sheet and side. Deterministic, so a test can compute the expected bytes.
#pragma once

#include <cstdint>
#include <optional>

#include "enginesim/Be.h"
#include "enginesim/Window.h"

namespace enginesim {

enum class Side : std::uint8_t { kFront = 0, kBack = 1 };
inline char SideLetter(Side s) { return s == Side::kFront ? 'F' : 'B'; }

enum class ColourOrder { kPlanes, kPixels };  // R, G, B runs per line, or R, G, B per pixel

constexpr std::size_t kStampSize = 16;
constexpr std::uint8_t kBackgroundFront = 0xE8;
constexpr std::uint8_t kBackgroundBack = 0xD8;

struct Stamp {
  Side side = Side::kFront;
  std::uint32_t sheet = 0;
  std::uint32_t line = 0;
};

std::uint32_t StampCheck(Side side, std::uint32_t sheet, std::uint32_t line);

class PreparedTone;

// One raw line of bytesPerLine bytes into out. A blank side is flat white. With a tone, the line
// is toned as PreparedTone::Apply tones it (the stamp left as it is); the content repeats along
// the line, so one period is toned and copied along.
void RawLine(const Window& w, ColourOrder order, Side side, std::uint32_t sheet, std::uint32_t line,
             bool blank, std::uint8_t* out, const PreparedTone* tone = nullptr);
// The raw lines of test content in one window form, made by copying. The fill of a line steps
// by 13 a byte from a start its sheet, side and line give, and 13 is invertible modulo 256: every
// line is one fixed sequence (per composition, sample order and tone) begun at its own place, so
// the sequence is made and toned once and a line is a copy of it with its stamp.
class RawLineMaker {
 public:
  // w: the widest form the lines will have.
  RawLineMaker(const Window& w, ColourOrder order, const PreparedTone* tone);
  // What RawLine(lw, order, side, sheet, line, false, out, tone) makes, for lw of the same
  // composition and no wider than w.
  void Make(const Window& lw, Side side, std::uint32_t sheet, std::uint32_t line, std::uint8_t* out) const;

 private:
  std::uint32_t composition_;
  ColourOrder order_;
  Bytes run_[3];  // the sequence repeated a line's length and one period more: one, or one per plane
};

// Reads the stamp at the start of a raw line (or of the red plane); nullopt when there is none.
std::optional<Stamp> ReadStamp(const std::uint8_t* line, std::size_t n);

// Gray sample of a JPEG side's source image at (x, y); the same value goes into R, G and B.
std::uint8_t JpegSample(std::uint32_t sheet, Side side, std::uint32_t x, std::uint32_t y, bool blank);
// Row y of those samples, x = 0 .. width-1, each repeated `components` times (a whole side's rows
// are made beside the encoder, so cell by cell rather than sample by sample).
void JpegSampleRow(std::uint32_t sheet, Side side, std::uint32_t y, std::uint32_t width, int components, bool blank,
                   std::uint8_t* out);
// Whether row y of those samples belongs to the code band (kept as printed, like a raw line's stamp).
bool JpegBandRow(std::uint32_t y);
// Decodes the code band from a decoded image (one component, or the first of interleaved RGB).
std::optional<Stamp> ReadJpegBand(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                                  std::uint32_t components);

}  // namespace enginesim
