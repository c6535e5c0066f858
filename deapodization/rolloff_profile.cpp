#include "kbgrid/deapodize.h"

#include <math.h>

namespace kbgrid {

void rolloff_profile(double* profile, std::int32_t n, double width, double beta) {
  if (n <= 0) return;
  constexpr double kPiSquared = 9.869604401089358;
  const double a = (width * kPiSquared) * width;
  const double b2 = beta * beta;
  // Positions are formed with the reciprocal, never by dividing by n: the
  // middle cell of some odd n then lands at -2^-54 rather than exactly 0.
  const double r = 1.0 / static_cast<double>(n);
  for (std::int32_t i = 0; i < n; ++i) {
    const double x = (static_cast<double>(i) + 0.5) * r - 0.5;
    const double h = ((a * x) * x) - b2;
    if (h > 0.0) {
      const double s = sqrt(h);
      profile[i] = sin(s) / s;
    } else {
      // sinh from its two exponentials, so that tiny arguments give exactly 0.
      const double l = sqrt(-h);
      profile[i] = ((exp(l) - exp(-l)) * 0.5) / l;
    }
  }
}

}  // namespace kbgrid
