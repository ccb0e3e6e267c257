// The tone curve that folds brightness, contrast and gamma correction into a table entry.
#pragma once

#include <array>

#include "platform/base.h"

// Brightness 128, contrast 128 and gamma 1.0 give every entry back unchanged. The result is the
// curve's value times 255 truncated toward zero; callers keep its low eight bits.
int BrightnessContrastCurve(platform::BYTE value, platform::BYTE brightness, platform::BYTE contrast,
                            double gamma);

// The low eight bits of the curve for every entry value 0-255 of one brightness, contrast and
// gamma. The tables of the last few settings asked for are kept (per thread), so a window made
// again with the same tone settings computes no curve.
const std::array<platform::BYTE, 256>& BrightnessContrastTable(platform::BYTE brightness, platform::BYTE contrast,
                                                               double gamma);
