#include "deapodization/rolloff_maximum.h"

#include <cmath>

namespace kbgrid {
namespace {

// Largest |p[i]| that is neither NaN nor 0; 0 if there is none.
double largest_magnitude(const double* p, std::int32_t n) {
  double m = 0.0;
  for (std::int32_t i = 0; i < n; ++i)
    if (std::fabs(p[i]) > m) m = std::fabs(p[i]);
  return m;
}

}  // namespace

double largest_rolloff_product(const double* px, std::int32_t nx, const double* py,
                               std::int32_t ny, const double* pz, std::int32_t nz) {
  // Only cells whose three factors are all non-zero and not NaN can have a
  // product above 0; their products are never NaN (no 0 * inf among them),
  // and rounding is monotone and symmetric in sign, so the largest one is
  // the product of the three largest factors, rounded in the same order.
  const double x = largest_magnitude(px, nx), y = largest_magnitude(py, ny);
  const double z = largest_magnitude(pz, nz);
  if (x == 0.0 || y == 0.0 || z == 0.0) return 0.0;
  const double xy = x * y;
  // An underflowed x * y leaves every product at 0 (or NaN against inf).
  if (xy == 0.0) return 0.0;
  return xy * z;
}

}  // namespace kbgrid
