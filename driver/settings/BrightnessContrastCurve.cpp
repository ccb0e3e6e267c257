/*
 * Computes one tone value from brightness, contrast and gamma, and keeps whole 256-entry tables of
 * such values for reuse. The curve applies brightness first, then contrast around the midpoint,
 * then gamma. The table function looks for the settings among the calling thread's kept tables and
 * computes the curve only when they are not there.
 */
#include "BrightnessContrastCurve.h"

#include <cmath>
#include <cstring>
#include <limits>

int BrightnessContrastCurve(platform::BYTE value, platform::BYTE brightness, platform::BYTE contrast,
                            double gamma) {
  double e = value / 255.0;
  const double d = (brightness - 128) * 0.0078125;
  if (d < 0)
    e = e * (d + 1);
  else
    e = e + (1 - e) * d;
  // Contrast 0 gives p = -1 and k = 0, so g is 1 and w is 0.5 for every entry: with gamma 1.0 each
  // result is 127.
  const double p = (contrast - 128) * 0.0078125;
  double f = e > 0.5 ? 1 - e : e;
  if (f < 0) f = 0;
  const double k = p < 0 ? p + 1 : 1 / (1 - p);
  const double g = std::pow(2 * f, k);
  const double w = e > 0.5 ? 1 - g * 0.5 : g * 0.5;
  const double result = std::pow(w, 1 / gamma) * 255;
  // A gamma outside the description's range must not make the conversion undefined.
  if (std::isnan(result)) return 0;
  if (result <= std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  if (result >= std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  return static_cast<int>(result);
}

const std::array<platform::BYTE, 256>& BrightnessContrastTable(platform::BYTE brightness, platform::BYTE contrast,
                                                               double gamma) {
  struct Kept {
    bool made = false;
    platform::BYTE brightness = 0, contrast = 0;
    double gamma = 0;
    std::array<platform::BYTE, 256> table{};
  };
  static constexpr int kKept = 8;
  thread_local Kept kept[kKept];
  thread_local int next = 0;
  for (const Kept& k : kept) {
    // The gamma by its bits: a NaN is the same setting as itself.
    if (k.made && k.brightness == brightness && k.contrast == contrast &&
        std::memcmp(&k.gamma, &gamma, sizeof gamma) == 0)
      return k.table;
  }
  // Slots are refilled in turn, so a returned reference keeps its contents until the eighth
  // further new setting on the same thread.
  Kept& k = kept[next];
  next = (next + 1) % kKept;
  k.made = true;
  k.brightness = brightness;
  k.contrast = contrast;
  k.gamma = gamma;
  for (int v = 0; v < 256; ++v)
    k.table[v] = static_cast<platform::BYTE>(BrightnessContrastCurve(static_cast<platform::BYTE>(v), brightness, contrast, gamma));
  return k.table;
}
