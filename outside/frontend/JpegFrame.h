// The frame header of a JPEG stream, made to tell the truth about the lines the stream carries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace frontend {

// Sets the size in the stream's frame header (SOFn, found by walking the markers before the first
// scan) to `width` pixels (0: kept) and `lines`. The scanner's streams declare the window's line
// count there, which is more than a side carries when the sheet ends early. False with `error`
// when the stream has no frame header in a well-formed marker sequence or a number does not fit.
bool SetJpegFrameSize(std::vector<std::uint8_t>* jpeg, long width, long lines, std::string* error);

// Whether the stream's coded data holds as many rows of blocks for a frame of `lines` lines as for
// the height its frame declares: only then may the frame declare `lines` and the stream still
// decode without data left over.
bool JpegCodesSameRows(const std::vector<std::uint8_t>& jpeg, long lines);

// The height and the width the frame header declares; 0 when there is none.
long JpegFrameHeight(const std::vector<std::uint8_t>& jpeg);
long JpegFrameWidth(const std::vector<std::uint8_t>& jpeg);

// Whether the stream carries coded data after its headers: a side the scanner stopped before its
// first line comes as headers and an end-of-image marker only, which no decoder takes.
bool JpegHasScanData(const std::vector<std::uint8_t>& jpeg);

}  // namespace frontend
