#include "BrightnessContrastCurve.h"

#include <cmath>
#include <limits>

int BrightnessContrastCurve(platform::BYTE value, platform::BYTE brightness, platform::BYTE contrast,
                            double gamma) {
  double e = value / 255.0;
  const double d = (brightness - 128) * 0.0078125;
  if (d < 0)
    e = e * (d + 1);
  else
    e = e + (1 - e) * d;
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
