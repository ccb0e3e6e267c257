// The tone curve that folds brightness, contrast and gamma correction into a table entry.
#pragma once

#include "platform/base.h"

// Brightness 128, contrast 128 and gamma 1.0 give every entry back unchanged. The result is the
// curve's value times 255 truncated toward zero; callers keep its low eight bits.
int BrightnessContrastCurve(platform::BYTE value, platform::BYTE brightness, platform::BYTE contrast,
                            double gamma);
