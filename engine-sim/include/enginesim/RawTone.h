// What the engine does to raw samples before they leave it: the host's colour matrix, then its
// gamma table per channel. The stamp at the start of a line is printed after toning, so it stays
// readable whatever the tables say.
#pragma once

#include <cstdint>
#include <vector>

#include "enginesim/Be.h"
#include "enginesim/PageContent.h"
#include "enginesim/Window.h"

namespace enginesim {

struct RawTone {
  Bytes gamma[3];              // red, green, blue as received: 256 entries, or 512 bytes of wide entries
  Bytes matrix;                // nine 12-bit signed coefficients, 0x400 = 1.0
  bool matrixBigEndian = false;  // the old set sends it big-endian, the new set in host order

  // Whether applying changes nothing (missing tables count as identity).
  bool Identity() const;
  // Tones one raw line in place: colour through the matrix and the three tables, gray through the
  // red table (the host sends the gray table in all three); 1-bit lines are left as they are. The
  // first `from` samples (the stamp of test content) are kept.
  void Apply(const Window& w, ColourOrder order, std::uint8_t* line, std::size_t from = kStampSize) const;
  // Entry v of channel c (v itself where the table is missing or short).
  std::uint8_t Gamma(int channel, std::uint8_t v) const;
  // Coefficient i (row-major: output channel i / 3, input channel i % 3) in 1/1024.
  int Coefficient(int i) const;
  bool operator==(const RawTone&) const = default;
};

// The tables of a RawTone worked out once, for the many lines a page tones with them.
class PreparedTone {
 public:
  explicit PreparedTone(const RawTone& tone);
  // RawTone::Apply for a line of `bytes` bytes of the given composition.
  void Apply(std::uint32_t composition, std::size_t bytes, ColourOrder order, std::uint8_t* line,
             std::size_t from = kStampSize) const;

 private:
  std::uint8_t table_[3][256];
  bool diagonal_ = true;
  std::uint8_t tone_[3][256] = {};  // diagonal: matrix, clamp and gamma in one
  std::vector<int> product_;       // otherwise: coefficient i times value v at i * 256 + v
};

// The same tables for the rows of a JPEG side, which the engine tones before it compresses them.
class RowTone {
 public:
  RowTone(const PreparedTone& tone, std::uint32_t composition);
  // Whether a row of one gray sample a pixel stays gray once toned; else a colour side's rows must
  // be made as colour.
  bool KeepsGray() const { return keepsGray_; }
  // Tones `pixels` pixels of `components` samples (1: gray, or the one sample of a gray row of a
  // colour side; 3: R, G, B).
  void Apply(std::uint8_t* row, std::size_t pixels, int components) const;

 private:
  PreparedTone tone_;
  bool keepsGray_ = true;
  std::uint8_t gray_[256];  // one gray sample's tone
};

// A sheet's ramp line: the stamp, then every sample = its pixel index modulo 256 (all channels).
void RampLine(const Window& w, ColourOrder order, Side side, std::uint32_t sheet, std::uint32_t line, std::uint8_t* out);

}  // namespace enginesim
