// One JPEG side encoded as horizontal strips on several threads, joined into the very file a single
// EncodeJpeg call makes. A strip is encoded on its own (its DC predictions start from zero and it
// has no restarts); joining copies each strip's entropy-coded bits and rewrites only the DC codes
// that differ in the whole stream: the first MCU of a strip and the MCUs that follow a restart.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "enginesim/JpegProducer.h"

namespace enginesim {

// The first row of each strip for at most `strips` strips of whole MCU rows (one strip when the
// image is too small to be worth splitting).
std::vector<std::uint32_t> JpegStripStarts(const JpegParams& p, std::uint32_t strips);

// A strip's file (rows [first, first + rows) of the image) read back to what joining needs.
struct JpegStrip {
  std::uint32_t firstRow = 0, rows = 0;
  Bytes header;                // the strip file up to its entropy-coded data (strip 0's becomes the file's)
  Bytes bits;                  // the entropy-coded data, unstuffed, padded for reading
  std::uint64_t endBit = 0;    // where its last MCU ends
  struct DcCode {
    std::uint64_t mcu = 0;     // in the whole image
    int component = 0;
    std::uint64_t bit = 0;     // where the code starts in bits
    std::uint32_t length = 0;  // Huffman code and extra bits
    int value = 0;             // the block's DC
  };
  std::vector<DcCode> dcCodes;  // the first block of each component in the MCUs joining rewrites
  int lastDc[4] = {};           // of each component at the strip's end
};

// Encodes rows [first, first + rows) as a strip and reads it back. False (with why) when the
// encode fails or the stream is not the baseline layout joining expects.
bool EncodeJpegStrip(const JpegParams& p, const RowFn& fill, std::uint32_t first, std::uint32_t rows, JpegStrip* out,
                     std::string* why);

// The whole file from its strips, in row order. Empty (with why) when they do not fit together.
Bytes JoinJpegStrips(const JpegParams& p, const std::vector<JpegStrip>& strips, std::string* why);

}  // namespace enginesim
