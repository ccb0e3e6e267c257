// Numbers of settings ranges: decimal texts read in the "C" locale and compared as integers in
// millionths, with the adjustment of a value to the nearest allowed one below it.
#pragma once

#include <string>

#include "platform/base.h"

// Leading white space, an optional sign, digits with "." as the decimal point and an optional
// exponent; reading stops at the first other character; 0 without digits (and for null).
double ParseDoubleC(platform::LPCWSTR text);

// The text's number times 1,000,000, truncated toward zero; beyond the 64-bit range it saturates.
platform::LONGLONG ToMillionths(platform::LPCWSTR text);

// Whether v is an allowed value of the range (minimum + k * step up to maximum, step > 0); when not,
// `allowed` becomes the minimum below it, the maximum above it, else the step multiple below v.
bool IsAllowedRangeValue(platform::LONGLONG v, platform::LONGLONG minimum, platform::LONGLONG maximum,
                         platform::LONGLONG step, platform::LONGLONG& allowed);

// The text of an adjusted value (millionths): "%d" of the whole number when step and minimum are
// whole numbers, else fixed-point with as many decimals as step or minimum need (at least one).
std::u16string FormatRangeValue(platform::LONGLONG value, platform::LONGLONG step, platform::LONGLONG minimum);
