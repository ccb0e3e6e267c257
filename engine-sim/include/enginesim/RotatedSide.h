// Hardware rotation as the image-processing block asks for it (its byte 25): 0 none, 1 = 90°,
// 2 = 180°, 3 = 270°, each clockwise. A side turned by 90° or 270° leaves the engine with pixels and
// lines swapped: its lines are the columns of the scanned side.
#pragma once

#include <cstdint>
#include <functional>

#include "enginesim/Be.h"
#include "enginesim/PageContent.h"
#include "enginesim/Window.h"

namespace enginesim {

inline bool Sideways(int rotation) { return rotation == 1 || rotation == 3; }

// The window of the delivered sides: for 90° and 270° the pixels per line are the scanned side's
// lines (bytes per line as the host computes them: x 3 colour, / 8 rounded up for 1-bit) and the
// line count is the scanned side's pixels per line (for both sides of a two-sided window).
Window RotatedWindow(const Window& w, int rotation);

// The scanned pixel (sx, sy) that becomes delivered pixel (x, y) of a side scanned width x height.
void SourcePixel(int rotation, std::uint32_t width, std::uint32_t height, std::uint32_t x, std::uint32_t y,
                 std::uint32_t* sx, std::uint32_t* sy);

// One sample of a raw line: a 1-bit pixel (MSB first) as 0 or 1, a gray byte, or channel c of a
// colour pixel in the given order.
std::uint8_t GetSample(const Window& w, ColourOrder order, const std::uint8_t* line, std::uint32_t x, int c);
void PutSample(const Window& w, ColourOrder order, std::uint8_t* line, std::uint32_t x, int c, std::uint8_t v);

// A whole side, turned: `sourceLine` renders scanned line l (of `scanned`'s bytes per line) into
// its buffer; the result holds the delivered lines one after the other.
Bytes RotateRawSide(const Window& scanned, ColourOrder order, std::uint32_t lines, int rotation,
                    const std::function<void(std::uint32_t, std::uint8_t*)>& sourceLine);

}  // namespace enginesim
